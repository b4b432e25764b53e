#pragma once
// One board's quotation without a window: its box texts in, under a price list, and the
// finished (or stopped) quotation out, with its JSON. The command-line tool, the batch and the
// coming front ends all price through it.

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>

#include "fabrication/board.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"
#include "pricing/pricelist.h"
#include "quoting/jsonwriter.h"

namespace varnock::quoting {

// Exit statuses of the tools that quote.
enum ExitStatus {
    kFinished = 0,     // every quotation finished (and its sheet was written)
    kStopped = 1,      // a quotation stopped, or its sheet was not written
    kUnusable = 2,     // unusable options, or a batch line that cannot be used
    kStreamFailed = 3  // standard input could not be read or standard output not written
};

// Box texts to set on a fresh form, in order.
using BoxTexts = QList<std::pair<int, QString>>;

// Where and when to write the quotation sheet of a finished quotation.
struct SheetRequest {
    QString path;
    QDateTime now;
};

// A board's quotation: the form with every box's text as the computation left it (the fields),
// its state and messages, and when it finished, its figures and lines.
struct Quotation {
    HeadlessForm form;
    QString state;
    QStringList messages;
    bool finished = false;
    QStringList lines;  // the nine quotation lines when finished and asked for
    QuoteTrace trace;   // the figures as the engine formed them, when finished
    bool sheetWritten = false;
    QByteArray sheetBytes;  // what the sheet file holds, when it was written
};

// Prices one board on a fresh form with the given texts, then writes its sheet if asked.
// `withLines` composes the quotation lines as texts (JSON answers compose their own).
Quotation QuoteBoard(const BoxTexts& texts, const PriceList& list = BuiltInPriceList(),
                     const std::optional<SheetRequest>& sheet = std::nullopt,
                     bool withLines = true);
// The same into a quotation that is reused from board to board (its form is reset first).
void QuoteBoardInto(Quotation& result, const BoxTexts& texts, const PriceList& list,
                    const std::optional<SheetRequest>& sheet, bool withLines);

// Whom an answer is for. The shop sees every figure; a customer sees the public shape, the
// same answer without the shop's cost and margin.
enum class Shape { Shop, Public };

// Whether a box holds the shop's own figure (a cost or the margin), never shown to a customer.
bool IsShopOnly(int control);

// Appends the quotation as one compact JSON object (no line break). `rawId`, when not empty,
// is the JSON text of an "id" member, copied as it is; `fabrication`, when given, is added as
// a "fabrication" member.
void AppendQuoteJson(std::string& out, const Quotation& result, QByteArrayView rawId = {},
                     const fab::BoardSummary* fabrication = nullptr, Shape shape = Shape::Shop);
// The same without a fabrication member, straight into `out` (a batch's answers).
void AppendQuoteJson(JsonAppender& out, const Quotation& result, QByteArrayView rawId = {},
                     Shape shape = Shape::Shop);

}  // namespace varnock::quoting

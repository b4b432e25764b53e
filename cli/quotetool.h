#pragma once
// varnock-quote: one board from options, or many boards as JSON Lines, priced by the same
// exchange, engine and composer as the window.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "fabrication/board.h"
#include "pricing/headlessform.h"

namespace varnock::cli {

// Exit statuses of the tool.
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

struct QuoteResult {
    HeadlessForm form;
    QString state;
    QStringList messages;
    bool finished = false;
    QStringList lines;  // the nine quotation lines when finished and asked for
    bool sheetWritten = false;
};

// Prices one board on a fresh form with the given texts, then writes its sheet if asked.
// `withLines` composes the quotation lines as texts (JSON answers compose their own).
QuoteResult QuoteBoard(const BoxTexts& texts, const std::optional<SheetRequest>& sheet,
                       bool withLines = true);
// The same into a result that is reused from board to board (its form is reset first).
void QuoteBoardInto(QuoteResult& result, const BoxTexts& texts,
                    const std::optional<SheetRequest>& sheet, bool withLines);

// Appends the quotation as one compact JSON object (no line break). `rawId`, when not empty,
// is the JSON text of an "id" member, copied as it is; `fabrication`, when given, is added as
// a "fabrication" member.
void AppendQuoteJson(std::string& out, const QuoteResult& result, QByteArrayView rawId = {},
                     const fab::BoardSummary* fabrication = nullptr);

// A --now text, YYYY-MM-DDTHH:MM:SS in local time, or what is wrong with it.
std::variant<QDateTime, QString> ReadLocalTime(QStringView text);

// The whole tool: arguments (without the program name), standard streams; returns the exit
// status.
int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err);

}  // namespace varnock::cli

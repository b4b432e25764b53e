#pragma once
// varnock-quote: one board from options, or many boards as JSON Lines, priced by the same
// exchange, engine and composer as the window.

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <optional>
#include <span>
#include <utility>

#include "pricing/headlessform.h"

namespace varnock::cli {

// A box the tool can fill or report: its JSON key, its command-line option (empty for the
// result boxes, which only a batch line may set) and its control number.
struct Field {
    QStringView key;
    QStringView option;
    int control;
};

std::span<const Field> Fields();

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
    QStringList lines;  // the nine quotation lines; empty when the quotation stopped
    bool sheetWritten = false;
};

// Prices one board on a fresh form with the given texts, then writes its sheet if asked.
QuoteResult QuoteBoard(const BoxTexts& texts, const std::optional<SheetRequest>& sheet);

// The quotation as one compact JSON object (no line break), with "id" when given.
QByteArray QuoteJson(const QuoteResult& result, const std::optional<QJsonValue>& id);

// Reads JSON Lines from `in` and writes one JSON object per line to `out`. Returns the exit
// status: 0 when every quotation finished, 1 when one stopped, 2 when a line was malformed.
int RunBatch(QIODevice& in, QIODevice& out);

// The whole tool: arguments (without the program name), standard streams; returns the exit
// status.
int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err);

}  // namespace varnock::cli

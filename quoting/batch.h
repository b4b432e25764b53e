#pragma once
// varnock-quote --batch: JSON Lines in, one JSON object per line out, in input order.

#include <QIODevice>
#include <functional>
#include <string>

#include "pricing/pricelist.h"
#include "quoting/jsonwriter.h"
#include "quoting/quotation.h"

namespace varnock::quoting {

// The longest batch line taken, without its line feed. A longer line is answered with an
// error and skipped without being held in memory.
inline constexpr qsizetype kMaxBatchLine = qsizetype(1) << 20;

// Reads JSON Lines from `in` and writes one JSON object per line to `out` as soon as it is
// ready, so that a caller may send a line and wait for its answer. Memory stays bounded
// whatever the input. Returns the exit status: 0 when every quotation finished, 1 when one
// stopped, 2 when a line was unusable, 3 when `in` could not be read or `out` not written
// (with a one-line message on `err`).
// `threads` is the number of threads that price (0: one per core).
// `keep`, when given, is called for each board's quotation in input order (on the calling
// thread); the JSON members it returns (each after a comma) are added to the board's answer,
// and a false `kept` makes the exit status at least 1.
struct Kept {
    std::string members;
    bool kept = true;
};
using KeepQuotation = std::function<Kept(const Quotation&)>;
// What one batch line's answer is made with, reused from line to line.
struct BatchScratch {
    Quotation quotation;
    BoxTexts texts;
    QByteArray rawId;
};

// Appends the answer to one batch line (`number` counts from 1), without a line feed: what
// RunBatch answers for it. Returns its exit status.
int AnswerBatchLine(QByteArrayView line, qsizetype number, const PriceList& list,
                    JsonAppender& output, BatchScratch& scratch, const KeepQuotation& keep = {},
                    Shape shape = Shape::Shop);

// Appends the answer for a board already read (its texts and the raw text of its id), as
// AnswerBatchLine does after reading its line. Returns its exit status.
int AnswerBoard(const PriceList& list, JsonAppender& output, BatchScratch& scratch,
                const KeepQuotation& keep = {}, Shape shape = Shape::Shop);

// `shape` says whom the answers are for.
int RunBatch(QIODevice& in, QIODevice& out, QIODevice& err,
             const PriceList& list = BuiltInPriceList(), int threads = 0,
             const KeepQuotation& keep = {}, Shape shape = Shape::Shop);

}  // namespace varnock::quoting

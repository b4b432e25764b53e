#pragma once
// Which won quotation a repeat order repeats: one of the same board. The file name, the size,
// the layer count and every other box that prices the board must be as they were; only the
// quantity and the order type may differ. A pure function over kept quotations.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <utility>
#include <vector>

#include "book/book.h"
#include "pricing/headlessform.h"

namespace varnock::book {

// The texts of `form`'s boxes by JSON key, as a board is kept and matched.
QList<std::pair<QString, QString>> BoardFields(const HeadlessForm& form);
// The text of box `control` in `board`, or empty.
QString BoardField(const QList<std::pair<QString, QString>>& board, int control);

// The boxes (by JSON key) a repeat order must share with the quotation it repeats.
std::vector<QStringView> RepeatKeys();

struct RepeatMatch {
    // The newest won quotation of the same board (its full number, revision included), or
    // empty when there is none.
    QString number;
    // The other won quotations of the same board, newest first.
    QStringList others;
    // Won quotations under the same file name of another board, newest first, each with the
    // first box that differs ("Q2026-000001：板层 4 层，此板 双面").
    QStringList differing;
};

// `board`: the boxes' texts by JSON key. `won`: won quotations in any order (their fields
// read; statuses as the book lists them). Sizes and lengths compare as numbers. `revised`:
// numbers known to have more than one revision; a revision of one of them, or of a number with
// several in `won`, is named exactly (Q2026-000001-r1), as the bare number means the newest.
RepeatMatch MatchRepeat(const QList<std::pair<QString, QString>>& board,
                        const std::vector<KeptQuotation>& won, const QSet<QString>& revised = {});

// Q2026-000001-r1: the full number, with the revision named even when it is the first.
QString ExactNumber(const KeptQuotation& kept);

// What a repeat order of `fileName` is said to repeat, one line: the match, or why there is
// none.
QString RepeatText(const RepeatMatch& match, const QString& fileName);

}  // namespace varnock::book

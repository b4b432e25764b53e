#pragma once
// The quotation lines and the texts of the list box: the notice board shown at start and the
// quotation summary that replaces it. The sheet file composes the same quotation lines.

#include <QString>
#include <QStringList>
#include <span>

#include "pricing/record.h"

namespace varnock {

// Tells the customer that the vendor will answer the order mail; the summary and the sheet
// both carry it.
inline constexpr QStringView kReplyNotice = u"****** 收到邮件后，会有相关人员与你联系订制事宜";

// The texts of the window that a quotation is composed from, as the boxes show them.
struct QuoteSnapshot {
    static constexpr size_t kFieldCount = 17;
    QString fileName, fileFormat, boardLength, boardWidth;
    QString material, thickness, layers, finish, maskInk, via, silkInk, outline;
    QString quantity, unitPrice, total, filmFee, orderType;

    static QuoteSnapshot Read(const FormView& form);

    // Each text and the box it is read from.
    struct Field {
        QString QuoteSnapshot::*member;
        int control;
    };
    static std::span<const Field, kFieldCount> Fields();
};

// The wording of the lines changes with three texts: whether the board is single-sided (no via
// part), its outline (the cutting mark, or none for an outline the list does not have) and
// whether the order type carries a film fee.
struct LineShape {
    enum class Outline { Rectangular, NonRectangular, Other };
    bool singleSided = false;
    Outline outline = Outline::Other;
    bool filmFee = false;
};
LineShape ShapeOfLines(QStringView layers, QStringView outline, QStringView orderType);

// The nine numbered quotation lines.
QStringList QuoteLines(const QuoteSnapshot& snapshot);

// The 26 list entries of the summary: each quotation and closing line ended by a carriage
// return, the separator, and a spacer entry after each.
QStringList SummaryEntries(const QStringList& quoteLines);

// The 28 entries of the notice board shown at start.
QStringList NoticeBoard();

}  // namespace varnock

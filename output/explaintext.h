#pragma once
// Why this price, in words: the breakdown's lines and each alternative choice's difference.

#include <QString>
#include <QStringList>
#include <vector>

#include "pricing/explain.h"

namespace varnock {

struct BreakdownLine {
    QString label;
    double amount;
    QStringView unit;
};

// The breakdown of a finished quotation: the rates per cm² and their sum, the board area, the
// charges per board and the price per board, the film fee and how it arose, the order type's
// rule and what it did, and the total. Amounts are rounded to two decimals where they are
// money that the total is made of.
std::vector<BreakdownLine> Breakdown(const Explanation& explanation, const HeadlessForm& board);

// "label：amount unit".
QString BreakdownText(const BreakdownLine& line);

// "抗氧化：电金手指/有铅喷锡 +30 ￥", "… 不变", or the reason the alternative stopped.
QString AlternativeText(const ChoiceCost& choice, const Alternative& alternative);

// "抗氧化：沉金 按 0 计价" for a typed text that its rate does not know.
QString UnpricedText(const ChoiceCost& choice);

// The whole explanation, one line each: the breakdown, then the alternatives.
QStringList ExplanationLines(const Explanation& explanation, const HeadlessForm& board);

}  // namespace varnock

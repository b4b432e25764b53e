#include "explaintext.h"

#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kPerCm2 = u"￥/cm²";
constexpr QStringView kCm2 = u"cm²";
constexpr QStringView kPerBoard = u"￥/pcs";
constexpr QStringView kYuan = u"￥";
constexpr QStringView kLayerRate = u"板层基价";
constexpr QStringView kRateSum = u"每 cm² 报价（以上合计）";
constexpr QStringView kBoardArea = u"单板面积";
constexpr QStringView kCncCharge = u"CNC 费";
constexpr QStringView kSlotCharge = u"槽孔费";
constexpr QStringView kUnitPrice = u"单价（面积 × 每 cm² 报价 + CNC 费 + 槽孔费）";
constexpr QStringView kFilmFee = u"菲林费";
constexpr QStringView kFilmDropped = u"后续订购不收菲林费";
constexpr QStringView kTotal = u"总额";
constexpr QStringView kMinimumRaised = u"，低于最低消费，按 ";
constexpr QStringView kAlternatives = u"—— 改选其它项时的总额 ——";
constexpr QStringView kUnchanged = u"不变";
constexpr QStringView kUnpriced = u"按 0 计价（这段文字没有对应的价格）";

QString Money(double value) {
    return FormatNumber(RoundHalfUp(value, 2).value_or(value));
}

// "10 pcs × 4 ￥"
QString Boards(double quantity, double unitPrice) {
    return Concat(FormatNumber(quantity), u" pcs × ", FormatNumber(unitPrice), u" ", kYuan);
}

}  // namespace

std::vector<BreakdownLine> Breakdown(const Explanation& e, const HeadlessForm& board) {
    const QuoteTrace& t = e.trace;
    const auto labelled = [&](QStringView label, int control) {
        return Concat(label, u"（", board.controlText(control), u"）");
    };
    std::vector<BreakdownLine> lines{
        {labelled(kLayerRate, ctl::Layers), t.layerRate, kPerCm2},
        {labelled(text::kLabelFinish, ctl::Finish), t.finishRate, kPerCm2},
        {labelled(text::kLabelSilkLayers, ctl::SilkLayers), t.silkscreenRate, kPerCm2},
        {labelled(text::kLabelLine, ctl::Line), t.lineWidthRate, kPerCm2},
        {labelled(text::kLabelHole, ctl::Hole), t.holeSizeRate, kPerCm2},
        {kRateSum.toString(), t.pricePerCm2, kPerCm2},
        {kBoardArea.toString(), t.boardArea, kCm2},
    };
    if (t.cncCharge != 0) {
        lines.push_back({kCncCharge.toString(), t.cncCharge, kPerBoard});
    }
    if (t.slotCharge != 0) {
        lines.push_back({kSlotCharge.toString(), t.slotCharge, kPerBoard});
    }
    lines.push_back({kUnitPrice.toString(), e.record.m_unitPrice, kPerBoard});

    if (t.filmDropped) {
        lines.push_back({kFilmDropped.toString(), 0, kYuan});
    } else {
        QString how = Concat(kFilmFee, u"（", FormatNumber(t.boardArea), u" cm² × ",
                             FormatNumber(t.films), u" 张 × ", FormatNumber(t.filmPricePerCm2),
                             u" ", kPerCm2, u" = ", Money(t.filmComputed), u" ", kYuan);
        if (t.filmRaised) {
            how += Concat(kMinimumRaised, FormatNumber(t.filmMinimum), u" ", kYuan);
        }
        lines.push_back({Concat(how, u"）"), e.record.m_filmFee, kYuan});
    }

    const QString orderType = board.controlText(ctl::OrderType);
    const QString boards = Boards(t.quantity, t.unitPrice);
    using Rule = QuoteTrace::Rule;
    switch (t.rule) {
        case Rule::SampleQuantity:
        case Rule::DirectBatch:
        case Rule::FollowUp:
            lines.push_back(
                {Concat(orderType, u"：", boards), RoundHalfUp(t.base, 2).value_or(t.base), kYuan});
            break;
        case Rule::SampleMinimum:
        case Rule::FollowUpMinimum:
            lines.push_back(
                {Concat(orderType, u"：", boards, u" = ", Money(t.quantity * t.unitPrice), u" ",
                        kYuan, kMinimumRaised, FormatNumber(t.base), u" ", kYuan),
                 t.base, kYuan});
            break;
        case Rule::SampleArea:
        case Rule::SampleOverQuantity:
            lines.push_back(
                {Concat(orderType, u"最低消费（含 ", FormatNumber(t.covered), u" pcs）"), t.base,
                 kYuan});
            lines.push_back({Concat(t.rule == Rule::SampleArea ? u"超出部分：" : u"超量部分：",
                                    Boards(t.quantity - t.covered, t.unitPrice)),
                             RoundHalfUp(t.excess, 2).value_or(t.excess), kYuan});
            break;
    }
    lines.push_back({kTotal.toString(), e.record.m_total, kYuan});
    return lines;
}

QString BreakdownText(const BreakdownLine& line) {
    return Concat(line.label, u"：", FormatNumber(line.amount), u" ", line.unit);
}

QString AlternativeText(const ChoiceCost& choice, const Alternative& a) {
    const QString head = Concat(choice.box->label, u"：", a.entry, u" ");
    if (!a.finished) {
        return Concat(head, a.reason.simplified());
    }
    const double difference = RoundHalfUp(a.difference, 2).value_or(a.difference);
    if (difference == 0) {
        return Concat(head, kUnchanged);
    }
    return Concat(head, difference > 0 ? u"+" : u"", FormatNumber(difference), u" ", kYuan);
}

QString UnpricedText(const ChoiceCost& choice) {
    return Concat(choice.box->label, u"：", choice.current, u" ", kUnpriced);
}

QStringList ExplanationLines(const Explanation& e, const HeadlessForm& board) {
    QStringList lines;
    for (const BreakdownLine& line : Breakdown(e, board)) {
        lines << BreakdownText(line);
    }
    lines << kAlternatives.toString();
    for (const ChoiceCost& choice : e.choices) {
        if (choice.unpriced) {
            lines << UnpricedText(choice);
        }
        for (const Alternative& a : choice.alternatives) {
            lines << AlternativeText(choice, a);
        }
    }
    return lines;
}

}  // namespace varnock

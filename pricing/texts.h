#pragma once
// The vocabulary of a quotation: choice entries that the rates compare against and the
// messages of the computation. Every text lives here once; the choice lists, the engine and
// the summary all refer to these constants.

#include <QString>
#include <QStringView>

namespace varnock {

namespace detail {
inline qsizetype TextSize(QChar) {
    return 1;
}
inline qsizetype TextSize(char16_t) {
    return 1;
}
template <class Text>
qsizetype TextSize(const Text& text) {
    return QStringView(text).size();
}
}  // namespace detail

// Joins texts of any string kind (QString, QStringView, UTF-16 literals, QChar) into one QString.
template <class... Parts>
QString Concat(const Parts&... parts) {
    QString joined;
    joined.reserve((detail::TextSize(parts) + ...));
    (joined.append(parts), ...);
    return joined;
}

// A QString over a constant text, without copying it: for texts of static storage that recur
// in every quotation.
inline QString StaticText(QStringView text) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(text.utf16()), text.size());
}

}  // namespace varnock

namespace varnock::text {

// Choice entries. The lists (pricing/boxes.cpp) and the rate tables (pricing/engine.cpp) both
// name these constants, so an entry and its rate cannot drift apart.

// Material and thickness.
inline constexpr QStringView kFr4 = u"FR-4";
inline constexpr QStringView kThickness1p6 = u"1.6";
inline constexpr QStringView kThickness1p2 = u"1.2";
inline constexpr QStringView kThickness1p0 = u"1.0";
inline constexpr QStringView kThickness0p8 = u"0.8";

// Vias.
inline constexpr QStringView kViaTented = u"过孔盖油";
inline constexpr QStringView kViaOpen = u"过孔不盖油";

// Silkscreen and solder-mask inks.
inline constexpr QStringView kInkWhiteText = u"白字";
inline constexpr QStringView kInkBlackText = u"黑字";
inline constexpr QStringView kInkBlueText = u"蓝字";
inline constexpr QStringView kInkGreenText = u"绿字";
inline constexpr QStringView kInkRedText = u"红字";
inline constexpr QStringView kInkYellowText = u"黄字";
inline constexpr QStringView kMaskGreen = u"绿油";
inline constexpr QStringView kMaskYellow = u"黄油";
inline constexpr QStringView kMaskBlue = u"蓝油";
inline constexpr QStringView kMaskRed = u"红油";
inline constexpr QStringView kMaskWhite = u"白油";
inline constexpr QStringView kMaskBlack = u"黑油";

// Track width/spacing and hole/pad sizes (mm).
inline constexpr QStringView kLine0p3 = u"0.3/0.3";
inline constexpr QStringView kLine0p254 = u"0.254/0.254";
inline constexpr QStringView kLine0p2 = u"0.2/0.2";
inline constexpr QStringView kLine0p15 = u"0.15/0.15";
inline constexpr QStringView kHole0p5Pad1p0 = u"0.5/1.0";
inline constexpr QStringView kHole0p4Pad0p9 = u"0.4/0.9";
inline constexpr QStringView kHole0p3Pad0p8 = u"0.3/0.8";
inline constexpr QStringView kHole0p3Pad0p6 = u"0.3/0.6";

// Layer counts. "4 层", "6 层" and "8 层" carry one ASCII blank between digit and character;
// "6 层" and "8 层" are not in the list and can only be typed.
inline constexpr QStringView kSingleSided = u"单面";
inline constexpr QStringView kDoubleSided = u"双面";
inline constexpr QStringView kFourLayers = u"4 层";
inline constexpr QStringView kSixLayers = u"6 层";
inline constexpr QStringView kEightLayers = u"8 层";

// Surface finishes. The lead-free ones are not in the list and can only be typed.
inline constexpr QStringView kLeadedHasl = u"有铅喷锡";
inline constexpr QStringView kLeadFreeHasl = u"无铅喷锡";
inline constexpr QStringView kGold = u"镀金";
inline constexpr QStringView kGoldFingerLeaded = u"电金手指/有铅喷锡";
inline constexpr QStringView kGoldFingerLeadFree = u"电金手指/无铅喷锡";

// Silkscreen sides.
inline constexpr QStringView kSilkOneSide = u"单面字符";
inline constexpr QStringView kSilkBothSides = u"双面字符";

// Board outline.
inline constexpr QStringView kRectangular = u"直角直边";
inline constexpr QStringView kNonRectangular = u"非直角直边";

// File format of a board described by Gerber files; the form's default.
inline constexpr QStringView kFileFormatGerber = u"GERBER";

// Order types.
inline constexpr QStringView kSample = u"样板";
inline constexpr QStringView kDirectBatch = u"直接批量";
inline constexpr QStringView kFollowUp = u"后续订购";

// Labels of the choice boxes, in the window and wherever a box is named.
inline constexpr QStringView kLabelMaterial = u"板材";
inline constexpr QStringView kLabelThickness = u"厚度/mm";
inline constexpr QStringView kLabelLayers = u"板层";
inline constexpr QStringView kLabelFinish = u"抗氧化";
inline constexpr QStringView kLabelVia = u"孔工艺";
inline constexpr QStringView kLabelSilkLayers = u"字符图层";
inline constexpr QStringView kLabelSilkInk = u"字符油墨";
inline constexpr QStringView kLabelMaskInk = u"阻焊油墨";
inline constexpr QStringView kLabelLine = u"线宽/线距/mm";
inline constexpr QStringView kLabelHole = u"孔径/孔盘/mm";
inline constexpr QStringView kLabelOutline = u"板外形";
inline constexpr QStringView kLabelOrderType = u"订制批次";
// Labels of the number boxes, wherever a box is named.
inline constexpr QStringView kLabelLength = u"板面长/mm";
inline constexpr QStringView kLabelWidth = u"板面宽/mm";
inline constexpr QStringView kLabelCnc = u"CNC长/mm";
inline constexpr QStringView kLabelSlot = u"槽孔长/mm";
inline constexpr QStringView kLabelQuantity = u"数量/pcs";

// Quotation states.
inline constexpr QStringView kStateStarted = u"未完成计算报价";
inline constexpr QStringView kStateFinished = u"完成计算报价";

// Messages. Trailing blanks are part of the texts.
inline constexpr QStringView kNotANumber = u"请输入一个数字。";
inline constexpr QStringView kNeedCncLength = u"请输入 CNC 长度数据(板外形总边长/mm)      ";
inline constexpr QStringView kNeedLength = u"请输入板面长度      ";
inline constexpr QStringView kNeedWidth = u"请输入板面宽度      ";
inline constexpr QStringView kNeedQuantity = u"请输入订购数量      ";
inline constexpr QStringView kNegativeCnc = u"CNC 长度不能为负数      ";
inline constexpr QStringView kNegativeSlot = u"槽孔长度不能为负数      ";
inline constexpr QStringView kUnknownLayers = u"请选择板层：单面、双面、4 层、6 层或 8 层      ";
inline constexpr QStringView kUnknownOrderType = u"请选择订制批次：样板、直接批量或后续订购      ";
inline constexpr QStringView kOutOfRange = u"计算结果超出范围，请检查输入的数值      ";
inline constexpr QStringView kSampleOverQuantity =
    u"样板超量订制，加收超量 ( >50 pcs ) 费用!      ";
inline constexpr QStringView kDirectBatchTooSmall =
    u"总的订购板面积小于 0.5 平方米，请选择样板项进行订购！   ";
inline constexpr QStringView kMultilayerRisk =
    u"多层板直接订制批量，如不是成熟产品，存在风险。\n "
    u"\n建议先打样试验，完成产品设计再进行后续订购！   ";
inline constexpr QStringView kSampleMinimumPrefix = u"订制总额小于最低消费，按最低消费计收 ";
inline constexpr QStringView kSampleMinimumSuffix = u"￥      ";
inline constexpr QStringView kFollowUpMinimumPrefix = u"订购总面积的费用小于最低消费，按最低消费 ";
inline constexpr QStringView kFollowUpMinimumSuffix = u"元计收   ";

}  // namespace varnock::text

/*
 * Builds the quotation texts from the form. QuoteSnapshot::Read copies 17 box texts through a
 * table of member pointers, and ShapeOfLines picks the wording from the layers, outline and order
 * type. QuoteLines composes the nine numbered lines, and SummaryEntries turns them into list box
 * entries. NoticeBoard is the fixed list shown before any quotation; it reuses the headings below
 * so that its numbering matches the quotation lines.
 */
#include "summary.h"

#include "output/buildconfig.h"
#include "pricing/controls.h"
#include "pricing/ordertypes.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

// Headings shared by the notice board and the quotation lines.
constexpr QStringView kFileHeading = u"1，文件：";
constexpr QStringView kMaterialHeading = u"2，板材/工艺：";
constexpr QStringView kUnitPriceHeading = u"4，单价：";
constexpr QStringView kDeliveryLine =
    u"6，加工周期：自确定做板第二日计起，时间 1 周发货[逢节假日、停电，交货时间顺延]";
constexpr QStringView kPaymentLine = u"7，付款方式：汇款到帐制板(或快递货到付款)";
constexpr QStringView kTaxLine = u"8，以上报价不含税/不含发货费用";
constexpr QStringView kThanksLine = u"          致！谢谢！";

// Ends each summary entry; a spacer entry holds only this character.
constexpr QChar kCr = u'\r';

}  // namespace

std::span<const QuoteSnapshot::Field, QuoteSnapshot::kFieldCount> QuoteSnapshot::Fields() {
    using S = QuoteSnapshot;
    // The array's size is kFieldCount, so listing more entries than the count fails to compile.
    // The order follows the members of the struct.
    static constexpr Field kFields[kFieldCount] = {
        {&S::fileName, ctl::FileName},
        {&S::fileFormat, ctl::FileFormat},
        {&S::boardLength, ctl::BoardLength},
        {&S::boardWidth, ctl::BoardWidth},
        {&S::material, ctl::Material},
        {&S::thickness, ctl::Thickness},
        {&S::layers, ctl::Layers},
        {&S::finish, ctl::Finish},
        {&S::maskInk, ctl::MaskInk},
        {&S::via, ctl::Via},
        {&S::silkInk, ctl::SilkInk},
        {&S::outline, ctl::Outline},
        {&S::quantity, ctl::Quantity},
        {&S::unitPrice, ctl::UnitPrice},
        {&S::total, ctl::Total},
        {&S::filmFee, ctl::FilmFee},
        {&S::orderType, ctl::OrderType},
    };
    return kFields;
}

QuoteSnapshot QuoteSnapshot::Read(const FormView& form) {
    QuoteSnapshot s;
    for (const Field& field : Fields()) {
        // Each member is set through its pointer-to-member from its box's text, unchanged.
        s.*field.member = form.controlText(field.control);
    }
    return s;
}

LineShape ShapeOfLines(QStringView layers, QStringView outline, QStringView orderType) {
    using O = LineShape::Outline;
    // The comparisons are exact: any outline text other than the two known ones gives Other, and
    // the board counts as single-sided only when the layers text equals kSingleSided.
    return {layers == text::kSingleSided,
            outline == text::kRectangular      ? O::Rectangular
            : outline == text::kNonRectangular ? O::NonRectangular
                                               : O::Other,
            CarriesFilmFee(orderType)};
}

QStringList QuoteLines(const QuoteSnapshot& s) {
    const LineShape shape = ShapeOfLines(s.layers, s.outline, s.orderType);
    // A board that is not single-sided gets its via text plus "/" before the silkscreen ink; a
    // single-sided board drops both.
    const QString viaPart = shape.singleSided ? QString() : Concat(s.via, u'/');
    QString cuttingMark;
    // For an Other outline the mark stays empty, so the second line ends with a bare "/".
    if (shape.outline == LineShape::Outline::Rectangular) {
        cuttingMark = QStringLiteral("V-CUT");
    } else if (shape.outline == LineShape::Outline::NonRectangular) {
        cuttingMark = QStringLiteral("CNC");
    }
    QString filmFeePart;
    // Only order types that carry a film fee add this part; otherwise the fifth line ends with
    // "￥/RMB " and its trailing blank.
    if (shape.filmFee) {
        filmFeePart = Concat(u" [ 其中菲林费：", s.filmFee, u" ￥/RMB ]");
    }
    return {
        Concat(kFileHeading, s.fileName, u"   [ ", s.boardLength, u" mm ", u"* ", s.boardWidth,
               u" mm   ", s.fileFormat, u" ]"),
        Concat(kMaterialHeading, s.material, u'/', s.thickness, u" mm ", u'/', s.layers, u'/',
               s.finish, u'/', s.maskInk, u'/', viaPart, s.silkInk, u'/', cuttingMark),
        Concat(u"3，订购数量：", s.quantity, u" pcs"),
        Concat(kUnitPriceHeading, s.unitPrice, u" ￥/RMB"),
        Concat(u"5，费用总额：", s.total, u" ￥/RMB ", filmFeePart),
        StaticText(kDeliveryLine),
        StaticText(kPaymentLine),
        StaticText(kTaxLine),
        StaticText(kThanksLine),
    };
}

QStringList SummaryEntries(const QStringList& quoteLines) {
    const QString spacer(kCr);
    QStringList entries;
    for (const QString& line : quoteLines) {
        // Each line becomes two entries, the line plus CR and then a spacer. Nine lines give 18
        // entries; the separator and its spacer give 2, and the three notices give 6, for 26 in
        // all.
        entries << Concat(line, kCr) << spacer;
    }
    entries << QString(63, u'=') << spacer;
    for (QStringView line :
         {QStringView(u"****** 如确定制板，生成报价单后，填上相关必填项"),
          QStringView(u"****** 请把报价单及被报价PCB文件一并发到邮箱"), kReplyNotice}) {
        entries << Concat(line, kCr) << spacer;
    }
    return entries;
}

QStringList NoticeBoard() {
    // The blank entries here are empty strings, unlike the summary's spacers, which hold a CR.
    const QString blank;
    return {
        blank,
        QStringLiteral("****** 做有诚信的人，成就合作的源泉，多一份坦诚多收一份真意 ******"),
        blank,
        Concat(u"****** 技术交流，欢迎莅临 ", VARNOCK_COMMUNITY_URL, u' ', VARNOCK_FORUM_NAME,
               u" ******"),
        blank,
        QStringLiteral("****** 多款PCB同时订制样品，按此报价由人工调整给于优惠 ******"),
        blank,
        QStringLiteral("****** 更新日期： 2007-12-12 ******"),
        blank,
        kFileHeading.toString(),
        blank,
        kMaterialHeading.toString(),
        blank,
        QStringLiteral("3，数量："),
        blank,
        kUnitPriceHeading.toString(),
        blank,
        QStringLiteral("5，费用："),
        blank,
        kDeliveryLine.toString(),
        blank,
        kPaymentLine.toString(),
        blank,
        kTaxLine.toString(),
        blank,
        kThanksLine.toString(),
        blank,
        QStringLiteral("          Design by: Hollin"),
    };
}

}  // namespace varnock

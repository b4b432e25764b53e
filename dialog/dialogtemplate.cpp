/*
 * Builds the quotation window from the kControls table. DialogFont picks a font that can show
 * Chinese, and DialogUnits converts the table's dialog units to pixels for that font.
 * CreateControls then walks the table in order: it creates each widget through CreateWidget, then
 * sizes, focuses, shows or hides and names it. A second pass links each label to the control it
 * names and gives that control an accessible name.
 */
#include "dialogtemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <array>

#include "pricing/controls.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

using K = ControlKind;

// The captions of the two price rows, which also tell a screen reader what their boxes are.
constexpr QStringView kCustomerPrice = u"客户报价";
constexpr QStringView kProductionCost = u"生产成本";
// What a screen reader calls the list at the top.
constexpr QStringView kNoticeListName = u"报价与公告";
// T and H shorten the flags column so each table row fits on one line. Rows combine them with
// ReadOnly, LeftAligned and Sunken.
constexpr unsigned T = TabStop;
constexpr unsigned H = Hidden;

// clang-format off
constexpr std::array<ControlSpec, 69> kControls{{
    {ctl::Material,    K::Choice, 11, 79, 36, 60, {}, T, 0},
    {ctl::Thickness,   K::Choice, 11, 95, 36, 60, {}, T, 0},
    {ctl::Layers,      K::Choice, 11, 111, 36, 76, {}, T, 0},
    {ctl::MaskInk,     K::Choice, 11, 127, 36, 75, {}, T, 0},
    {ctl::SilkInk,     K::Choice, 11, 143, 36, 78, {}, T, 0},
    {ctl::SilkLayers,  K::Choice, 87, 79, 78, 82, {}, T, 0},
    {ctl::Finish,      K::Choice, 87, 95, 78, 65, {}, T, 0},
    {ctl::Via,         K::Choice, 87, 111, 79, 60, {}, T, 0},
    {ctl::Line,        K::Choice, 87, 127, 61, 65, {}, T, 0},
    {ctl::Hole,        K::Choice, 87, 143, 61, 60, {}, T, 0},
    {ctl::BoardLength, K::Edit, 210, 79, 40, 12, {}, T, 0},
    {ctl::BoardWidth,  K::Edit, 210, 95, 40, 12, {}, T, 0},
    {ctl::CncLength,   K::Edit, 210, 111, 40, 12, {}, T, 0},
    {ctl::SlotLength,  K::Edit, 210, 127, 40, 12, {}, T, 0},
    {ctl::Outline,     K::Choice, 303, 79, 59, 60, {}, T, 0},
    {ctl::OrderType,   K::Choice, 303, 95, 59, 60, {}, T, 0},
    {ctl::Quantity,    K::Edit, 303, 111, 58, 12, {}, T, 0},
    {ctl::FileName,    K::Edit, 20, 192, 65, 12, {}, T, 0},
    {ctl::FileFormat,  K::Edit, 116, 192, 38, 12, {}, T, 0},
    {ctl::Compute,     K::DefaultButton, 206, 192, 38, 14, u"计算报价", T, 0},
    {ctl::Generate,    K::Button, 257, 192, 45, 14, u"生成报价单", T, 0},
    {ctl::Help,        K::Button, 315, 192, 26, 14, u"帮助", T, 0},
    {ctl::Close,       K::Button, 355, 192, 26, 14, u"关闭", T, 0},
    {ctl::NoticeList,  K::ListBox, 11, 2, 385, 71, {}, 0, 0},
    {0, K::Label, 48, 81, 16, 8, text::kLabelMaterial, 0, ctl::Material},
    {0, K::Label, 48, 97, 28, 8, text::kLabelThickness, 0, ctl::Thickness},
    {0, K::Label, 48, 113, 16, 8, text::kLabelLayers, 0, ctl::Layers},
    {0, K::Label, 168, 97, 23, 8, text::kLabelFinish, 0, ctl::Finish},
    {0, K::Label, 168, 113, 23, 8, text::kLabelVia, 0, ctl::Via},
    {0, K::Label, 168, 81, 31, 8, text::kLabelSilkLayers, 0, ctl::SilkLayers},
    {0, K::Label, 48, 145, 31, 8, text::kLabelSilkInk, 0, ctl::SilkInk},
    {0, K::Label, 48, 129, 31, 8, text::kLabelMaskInk, 0, ctl::MaskInk},
    {0, K::Label, 150, 129, 47, 8, text::kLabelLine, 0, ctl::Line},
    {0, K::Label, 150, 145, 47, 8, text::kLabelHole, 0, ctl::Hole},
    {0, K::Label, 373, 81, 23, 8, text::kLabelOutline, 0, ctl::Outline},
    {0, K::Label, 365, 97, 31, 8, text::kLabelOrderType, 0, ctl::OrderType},
    {0, K::Label, 253, 81, 35, 8, text::kLabelLength, 0, ctl::BoardLength},
    {0, K::Label, 253, 97, 35, 8, text::kLabelWidth, 0, ctl::BoardWidth},
    {0, K::Label, 253, 113, 32, 8, text::kLabelCnc, 0, ctl::CncLength},
    {0, K::Label, 253, 129, 35, 8, text::kLabelSlot, 0, ctl::SlotLength},
    {0, K::Label, 364, 113, 32, 8, text::kLabelQuantity, 0, ctl::Quantity},
    {ctl::UnitPrice,   K::Edit, 171, 168, 39, 12, {}, 0, 0},
    {ctl::FilmFee,     K::Edit, 319, 168, 45, 12, {}, 0, 0},
    {ctl::Total,       K::Edit, 242, 168, 51, 12, {}, 0, 0},
    {0, K::Label, 210, 143, 40, 13, u"报价单:", Sunken, ctl::SheetPath},
    {0, K::Label, 16, 185, 31, 8, kProductionCost, H, 0},
    {0, K::Label, 140, 186, 24, 8, u"￥/cm2", H, ctl::CostPerCm2},
    {0, K::Label, 297, 186, 16, 8, u"总额", H, ctl::TotalCost},
    {0, K::Label, 375, 186, 16, 8, u"结余", H, ctl::Balance},
    {ctl::CostPerCm2,  K::Edit, 104, 183, 35, 12, {}, H, 0},
    {ctl::TotalCost,   K::Edit, 242, 183, 51, 12, {}, H, 0},
    {ctl::Balance,     K::Edit, 319, 183, 51, 12, {}, H, 0},
    {0, K::GroupBox, 11, 183, 382, 19, {}, H, 0},
    {0, K::Label, 88, 195, 23, 8, u"文件名", 0, ctl::FileName},
    {0, K::Label, 157, 195, 31, 8, u"文件格式", 0, ctl::FileFormat},
    {ctl::SheetPath,   K::Edit, 250, 144, 142, 12, {}, ReadOnly | LeftAligned, 0},
    {0, K::Label, 213, 186, 24, 8, u"￥/PCS", H, ctl::CostPerPcs},
    {ctl::CostPerPcs,  K::Edit, 171, 183, 40, 12, {}, H, 0},
    {ctl::PricePerCm2, K::Edit, 104, 168, 35, 12, {}, 0, 0},
    {0, K::GroupBox, 11, 163, 382, 19, {}, 0, 0},
    {0, K::Label, 141, 170, 24, 8, u"￥/cm2", 0, ctl::PricePerCm2},
    {0, K::Label, 212, 170, 24, 8, u"￥/PCS", 0, ctl::UnitPrice},
    {0, K::Label, 368, 170, 23, 8, u"菲林费", 0, ctl::FilmFee},
    {0, K::Label, 297, 170, 16, 8, u"总额", 0, ctl::Total},
    {0, K::Label, 16, 170, 31, 8, kCustomerPrice, 0, 0},
    {ctl::RateSum,     K::Edit, 56, 168, 23, 12, {}, H, 0},
    {0, K::Label, 349, 129, 47, 8, u"订制面积/m^2", 0, ctl::OrderArea},
    {ctl::CncSlot,     K::CheckBox, 56, 185, 45, 10, u"CNC/SLOT", H, 0},
    {ctl::OrderArea,   K::Edit, 303, 127, 40, 12, {}, 0, 0},
}};
// clang-format on

// Height of a closed choice control, in dialog units: that of an edit box.
constexpr int kChoiceFieldHeight = 12;
// Height of one entry of an opened choice list, in dialog units.
constexpr int kChoiceItemHeight = 8;

// Only choices are placed here, because their table height is that of the opened list while the
// closed box must be kChoiceFieldHeight tall. Every other kind is placed by CreateControls.
QWidget* CreateWidget(const ControlSpec& spec, QWidget* parent, const DialogUnits& units) {
    switch (spec.kind) {
        case K::Choice: {
            auto* box = new QComboBox(parent);
            // Choices are editable, and NoInsert keeps typed text out of the list, so a typed
            // value is priced without becoming an entry.
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            // What is typed is what is priced: no completion that changes the text, and Enter
            // does not swap the text for a list entry that differs only in case.
            box->setCompleter(nullptr);
            box->setDuplicatesEnabled(true);
            // Example: Material's height of 60 gives (60 - 12) / 8 = 6 visible entries, and
            // Layers' 76 gives 8. Any height under 36 would give fewer than 3, so 3 is the floor.
            box->setMaxVisibleItems(
                std::max(3, (spec.height - kChoiceFieldHeight) / kChoiceItemHeight));
            box->setGeometry(units.x(spec.x), units.y(spec.y), units.x(spec.width),
                             units.y(kChoiceFieldHeight));
            return box;
        }
        case K::Edit: {
            auto* edit = new QLineEdit(parent);
            // In the table only SheetPath is LeftAligned and ReadOnly; every other edit box is
            // centred and editable.
            edit->setAlignment(spec.flags & LeftAligned ? Qt::AlignLeft | Qt::AlignVCenter
                                                        : Qt::AlignCenter);
            edit->setReadOnly(spec.flags & ReadOnly);
            return edit;
        }
        case K::DefaultButton:
        case K::Button: {
            auto* button = new QPushButton(spec.text.toString(), parent);
            button->setDefault(spec.kind == K::DefaultButton);
            return button;
        }
        case K::ListBox: {
            auto* list = new QListWidget(parent);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            list->setUniformItemSizes(true);
            list->setAccessibleName(kNoticeListName.toString());
            return list;
        }
        case K::Label: {
            auto* label = new QLabel(spec.text.toString(), parent);
            // The sunken label keeps its template width, while CreateControls lets plain labels
            // grow.
            if (spec.flags & Sunken) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                label->setAlignment(Qt::AlignCenter);
            } else {
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            return label;
        }
        case K::GroupBox:
            return new QGroupBox(parent);
        case K::CheckBox:
            return new QCheckBox(spec.text.toString(), parent);
    }
    return nullptr;
}

// A box's accessible name: its label, with the row it belongs to for the price boxes, whose
// labels ("￥/cm2", "总额"…) say little on their own.
QString AccessibleName(int control, const QString& label) {
    switch (control) {
        case ctl::PricePerCm2:
        case ctl::UnitPrice:
        case ctl::Total:
        case ctl::FilmFee:
            return kCustomerPrice.toString() + u' ' + label;
        case ctl::CostPerCm2:
        case ctl::CostPerPcs:
        case ctl::TotalCost:
        case ctl::Balance:
            return kProductionCost.toString() + u' ' + label;
        default:
            return label;
    }
}

}  // namespace

// Families are tried in the listed order. If none is installed, the first family the database
// lists for Simplified Chinese is used; failing that, the default font. The size is 10 points in
// every case.
QFont DialogFont() {
    const QStringList installed = QFontDatabase::families();
    QString family;
    for (const char16_t* candidate :
         {u"宋体", u"SimSun", u"Noto Serif CJK SC", u"AR PL UMing CN", u"AR PL UMing TW"}) {
        if (installed.contains(QString::fromUtf16(candidate))) {
            family = QString::fromUtf16(candidate);
            break;
        }
    }
    if (family.isEmpty()) {
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!chinese.isEmpty()) {
            family = chinese.front();
        }
    }
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPointSize(10);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The template was laid out for a font whose Chinese characters are two average characters
    // wide; with a proportional Latin part the Chinese labels would otherwise be cut.
    const int halfChinese = (metrics.horizontalAdvance(QChar(0x56FD)) + 1) / 2;
    // (alphabet + 26) / 52 is the average letter width rounded to the nearest pixel. Example: a
    // 364 px alphabet gives 7, and a 16 px Chinese character gives (16 + 1) / 2 = 8, so the base
    // is 8.
    m_baseX = std::max((alphabet + 26) / 52, halfChinese);
    m_baseY = metrics.height();
}

int DialogUnits::x(int units) const {
    // Rounds units × base / 4 to the nearest pixel. Example: base 7 and 36 units give (252 + 2) /
    // 4 = 63.
    return (units * m_baseX + 2) / 4;
}

int DialogUnits::y(int units) const {
    // Example: a 16 px line height and 12 units give (192 + 4) / 8 = 24 pixels.
    return (units * m_baseY + 4) / 8;
}

QHash<int, QWidget*> CreateControls(QWidget* parent, const DialogUnits& units) {
    QHash<int, QWidget*> controls;
    QList<std::pair<QLabel*, int>> buddies;
    // row counts table rows from 1, so unnumbered widgets are named by position. The first label,
    // row 25, becomes "label25".
    int row = 0;
    for (const ControlSpec& spec : kControls) {
        ++row;
        QWidget* widget = CreateWidget(spec, parent, units);
        // Choices already received their closed-height geometry in CreateWidget.
        if (spec.kind != K::Choice) {
            int width = units.x(spec.width);
            // A label whose text is wider in this font than the template allows grows to the
            // right, into the gap before the next control, rather than being cut.
            if (spec.kind == K::Label && !(spec.flags & Sunken)) {
                // The label can only widen to its size hint, never shrink below the template
                // width.
                width = std::max(width, widget->sizeHint().width());
            }
            widget->setGeometry(units.x(spec.x), units.y(spec.y), width, units.y(spec.height));
        }
        // Tab stops take focus by Tab and click, labels and group boxes never take focus, and the
        // other controls, such as the price boxes and the notice list, take it only by click.
        widget->setFocusPolicy(spec.flags & TabStop ? Qt::StrongFocus
                               : spec.kind == K::Label || spec.kind == K::GroupBox
                                   ? Qt::NoFocus
                                   : Qt::ClickFocus);
        widget->setVisible(!(spec.flags & Hidden));
        if (spec.id != 0) {
            // The object name is the control number in decimal, e.g. "7".
            widget->setObjectName(QString::number(spec.id));
            controls.insert(spec.id, widget);
        } else {
            widget->setObjectName(QStringLiteral("label%1").arg(row));
        }
        if (spec.buddy != 0) {
            // The static_cast relies on the table setting buddy only on Label rows.
            buddies.append({static_cast<QLabel*>(widget), spec.buddy});
        }
    }
    // A separate pass is needed because a label may come before its control in the table: the
    // SheetPath label is row 45 but SheetPath is row 57.
    for (const auto& [label, buddy] : buddies) {
        QWidget* named = controls.value(buddy);
        label->setBuddy(named);
        const QString name = AccessibleName(buddy, label->text());
        named->setAccessibleName(name);
        if (auto* box = qobject_cast<QComboBox*>(named)) {
            // The editable line inside a choice gets the same name, so it too reports its label
            // rather than its text.
            box->lineEdit()->setAccessibleName(name);
        }
    }
    return controls;
}

}  // namespace varnock

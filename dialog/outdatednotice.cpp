/*
 * Dims the figures that belong to a quotation and tells assistive technology why. Each widget
 * keeps its own description and the dimming reason as two dynamic properties, and Describe
 * rebuilds the accessible description from both, so SetDescription and ShowDimmed may come in
 * either order. OutdatedNotice is the label saying why; setOutdated shows or hides it and dims or
 * restores each widget it was given.
 */
#include "outdatednotice.h"

#include <QApplication>

#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kOutdated =
    u"报价窗口中的输入已改变：这里仍是上一次报价的数字，按“计算报价”后随之更新。";

// Properties that keep a widget's own description and the reason it is dimmed.
constexpr char kOwnDescription[] = "varnockOwnDescription";
constexpr char kDimmedWhy[] = "varnockDimmedWhy";

void Describe(QWidget& widget) {
    const QString own = widget.property(kOwnDescription).toString();
    const QString why = widget.property(kDimmedWhy).toString();
    // The reason comes first, then the description, on two lines; either alone stands alone, and
    // neither gives an empty description.
    widget.setAccessibleDescription(why.isEmpty()   ? own
                                    : own.isEmpty() ? why
                                                    : Concat(why, u'\n', own));
}

}  // namespace

void SetDescription(QWidget& widget, const QString& description) {
    widget.setProperty(kOwnDescription, description);
    Describe(widget);
}

void ShowDimmed(QWidget& widget, bool dimmed, const QString& why) {
    // Starting from the parent's or the application's palette, not the widget's own, lets
    // undimming drop the colours an earlier dimming set.
    QPalette palette =
        widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette(&widget);
    if (dimmed) {
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText}) {
            palette.setColor(QPalette::Active, role, palette.color(QPalette::Disabled, role));
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Disabled, role));
        }
    }
    widget.setPalette(palette);
    widget.setProperty(kDimmedWhy, dimmed ? why : QString());
    Describe(widget);
}

OutdatedNotice::OutdatedNotice(QWidget* parent, QList<QWidget*> dimmed) : QLabel(parent) {
    setObjectName(QStringLiteral("outdatedNotice"));
    setWordWrap(true);
    setText(kOutdated.toString());
    for (QWidget* widget : dimmed) {
        m_dimmed.append(widget);
    }
    hide();
}

void OutdatedNotice::setOutdated(bool outdated) {
    setVisible(outdated);
    for (const QPointer<QWidget>& widget : m_dimmed) {
        // Held as QPointer, a widget deleted since construction is null here and skipped.
        if (widget) {
            ShowDimmed(*widget, outdated, text());
        }
    }
}

}  // namespace varnock

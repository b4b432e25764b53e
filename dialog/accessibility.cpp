/*
 * Registers a Qt accessibility factory for combo boxes that already have an accessible name. For
 * those boxes, that name is reported as the Name and the current text as the Value. Every other
 * object gets nullptr, so Qt's own interface is used for it.
 */
#include "accessibility.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace varnock {

namespace {

class ChoiceAccessible : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const auto* box = static_cast<const QComboBox*>(widget());
        // With no accessible name set, the Name falls through to Qt's default.
        if (t == QAccessible::Name && !box->accessibleName().isEmpty()) {
            return box->accessibleName();
        }
        if (t == QAccessible::Value) {
            return box->currentText();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ChoiceFactory(const QString& className, QObject* object) {
    // isWidgetType is checked first, so the static_cast only ever applies to a widget.
    if (className == u"QComboBox" && object && object->isWidgetType()) {
        auto* box = static_cast<QComboBox*>(object);
        // A list to choose from only is named after its label too (Qt names it after its
        // value on Linux).
        if (!box->accessibleName().isEmpty()) {
            return new ChoiceAccessible(box);
        }
    }
    return nullptr;
}

}  // namespace

void InstallChoiceAccessibility() {
    // The function-local static is initialised only once, so repeated calls install the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(ChoiceFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace varnock

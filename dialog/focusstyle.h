#pragma once
// The application's style, with a focus mark on push buttons that cannot be mistaken for the
// default button's frame.

#include <QProxyStyle>

namespace varnock {

class FocusStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace varnock

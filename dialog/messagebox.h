#pragma once
// Message boxes that fit the screen.

#include <QMessageBox>
#include <QRect>

namespace varnock {

// Room kept for the window manager's title bar and frame around a message box.
inline constexpr int kWindowFrameAllowance = 48;

// Makes `box` fit `available` (a screen's available geometry): when its text would make it
// taller, the text goes into a scroll area of the height that remains, so that the buttons stay
// in view. A box that fits is left as it is.
void FitMessageBox(QMessageBox& box, const QRect& available);

// Shrinks a top-level window to fit the available area of its screen (leaving room for the
// window manager's frame) and moves it so that its title bar is in view.
void KeepOnScreen(QWidget& window);

}  // namespace varnock

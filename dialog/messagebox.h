#pragma once
// Message boxes that fit the screen.

#include <QMessageBox>
#include <QRect>

class QScrollArea;

namespace varnock {

// Room kept for the window manager's title bar and frame around a message box.
inline constexpr int kWindowFrameAllowance = 48;

// Makes `box` fit `available` (a screen's available geometry): when its text would make it
// taller, the text goes into a scroll area of the height that remains, so that the buttons stay
// in view. A box that fits is left as it is.
void FitMessageBox(QMessageBox& box, const QRect& available);

// Shrinks a top-level window to fit the available area of its screen (leaving room for the
// window manager's frame) and moves it so that its title bar is in view: over its owner when it
// has one, else where it is.
void KeepOnScreen(QWidget& window);

// A window opened from the quotation window that belongs to it: the window manager keeps it
// above its owner and minimises it with it (a dialog is transient for its owner), and it has
// the buttons of a normal window.
inline constexpr Qt::WindowFlags kOwnedWindow =
    Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

// After the window manager has framed `window`, moves it so that its whole frame, title bar
// included, is on the screen.
void KeepFrameOnScreen(QWidget& window);
inline constexpr int kFramingDelayMs = 250;

// Gives `window` a page that scrolls when the window is smaller than what the page needs (a
// small screen or a large scale), and returns the page, for the window's own layout.
QWidget* ScrollingPage(QWidget& window);

// Scrolls the control that takes the focus inside `scroll`'s page into view.
void KeepFocusInView(QScrollArea& scroll);

// Room kept above a window for the title bar the window manager adds, before the window
// manager has told the window its frame.
inline constexpr int kTitleBarAllowance = 40;

}  // namespace varnock

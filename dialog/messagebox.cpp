#include "messagebox.h"

#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace varnock {

void FitMessageBox(QMessageBox& box, const QRect& available) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!label || !grid || available.isEmpty()) {
        return;
    }
    box.ensurePolished();
    label->setWordWrap(false);
    grid->activate();
    const int naturalHeight = label->sizeHint().height();
    const int chrome = box.sizeHint().height() - naturalHeight;

    // Keep the text at its natural width (within the screen): QMessageBox would otherwise wrap
    // it into a narrow column much taller than the lines as written.
    const int width = std::min(label->sizeHint().width(), available.width() * 9 / 10);
    label->setMinimumWidth(width);
    label->setWordWrap(true);
    const int textHeight = label->heightForWidth(width);

    const int room = available.height() - kWindowFrameAllowance;
    if (chrome + textHeight <= room) {
        return;
    }
    // Too tall: the text scrolls in the height that remains beside the icon and the buttons.
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("messageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFocusPolicy(Qt::StrongFocus);  // the keyboard scrolls it too
    scroll->setAccessibleName(box.windowTitle());
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(width + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setFixedHeight(std::max(label->fontMetrics().height() * 3, room - chrome));
    grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

void KeepOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize room(available.width() - kWindowFrameAllowance,
                     available.height() - kWindowFrameAllowance);
    window.resize(window.size().boundedTo(room));
    QRect frame = window.frameGeometry();
    if (frame.top() < available.top() || frame.bottom() > available.bottom()) {
        frame.moveTop(available.top() + (available.height() - frame.height()) / 2);
    }
    if (frame.left() < available.left() || frame.right() > available.right()) {
        frame.moveLeft(available.left() + (available.width() - frame.width()) / 2);
    }
    window.move(frame.topLeft());
}

}  // namespace varnock

#include "messagebox.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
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
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    const QScreen* screen = owner && owner->screen() ? owner->screen() : window.screen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // Before the window manager has framed the window, its frame is not known: keep room for
    // a title bar above it and a border around it.
    const QRect inner = window.geometry();
    QRect frame = window.frameGeometry();
    const int top = std::max(inner.top() - frame.top(), kTitleBarAllowance);
    const int side = std::max(inner.left() - frame.left(), kWindowFrameAllowance / 8);
    const QSize room(available.width() - 2 * side, available.height() - top - side);
    window.resize(window.size().boundedTo(room));
    QRect wanted(QPoint(0, 0), window.size());
    wanted.moveCenter(owner ? owner->geometry().center() : window.geometry().center());
    wanted.moveLeft(std::clamp(
        wanted.left(), available.left() + side,
        std::max(available.left() + side, available.right() + 1 - side - wanted.width())));
    wanted.moveTop(std::clamp(
        wanted.top(), available.top() + top,
        std::max(available.top() + top, available.bottom() + 1 - side - wanted.height())));
    // move() places the frame's top left corner.
    const QPoint frameOffset =
        frame == inner ? QPoint(side, top) : inner.topLeft() - frame.topLeft();
    window.move(wanted.topLeft() - frameOffset);
    KeepFrameOnScreen(window);
}

void KeepFrameOnScreen(QWidget& window) {
    // Once the window manager has framed the window (it may have placed it itself), the frame
    // is known: a title bar above the screen or an edge beyond it is brought back.
    QTimer::singleShot(kFramingDelayMs, &window, [&window] {
        const QScreen* screen = window.screen();
        if (!screen || !window.isVisible()) {
            return;
        }
        const QRect available = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        QPoint topLeft = frame.topLeft();
        topLeft.setX(std::clamp(topLeft.x(), available.left(),
                                std::max(available.left(), available.right() + 1 - frame.width())));
        topLeft.setY(
            std::clamp(topLeft.y(), available.top(),
                       std::max(available.top(), available.bottom() + 1 - frame.height())));
        if (topLeft != frame.topLeft()) {
            window.move(topLeft);
        }
    });
}

QWidget* ScrollingPage(QWidget& window) {
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&window);
    scroll->setObjectName(QStringLiteral("pageScroller"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("page"));
    scroll->setWidget(page);
    outer->addWidget(scroll);
    KeepFocusInView(*scroll);
    return page;
}

void KeepFocusInView(QScrollArea& scroll) {
    QObject::connect(qApp, &QApplication::focusChanged, &scroll, [&scroll](QWidget*, QWidget* now) {
        if (now && scroll.widget() && scroll.widget()->isAncestorOf(now)) {
            scroll.ensureWidgetVisible(now);
        }
    });
}

}  // namespace varnock

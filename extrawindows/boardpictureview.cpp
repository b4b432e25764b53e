/*
 * Draws an SVG picture scaled to fit the widget with its proportions kept, and outlines chosen
 * elements over it. SetPicture loads bytes into the renderer the widget owns and Highlight records
 * element ids; both ask for a repaint. paintEvent then places the picture with Target and draws
 * the rectangles from HighlightRects, which maps each known id's bounds through the view box into
 * widget coordinates. A picture that did not load leaves Target empty, so nothing is drawn and no
 * rectangles are reported.
 */
#include "boardpictureview.h"

#include <QPainter>
#include <QSvgRenderer>

namespace varnock {

BoardPictureView::BoardPictureView(QWidget* parent)
    : QWidget(parent), m_renderer(new QSvgRenderer(this)) {
    setMinimumSize(240, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool BoardPictureView::SetPicture(const QByteArray& svg) {
    const bool loaded = !svg.isEmpty() && m_renderer->load(svg) && m_renderer->isValid();
    if (!loaded) {
        // Loads empty bytes so the renderer drops the earlier picture instead of showing it after
        // a failed load.
        m_renderer->load(QByteArray());
    }
    update();
    return loaded;
}

void BoardPictureView::Highlight(const QStringList& ids) {
    m_highlighted = ids;
    // Readable from outside the module (tests, accessibility tools).
    setProperty("highlighted", ids);
    update();
}

QSize BoardPictureView::sizeHint() const {
    return {560, 420};
}

// The picture's place in the widget: as large as fits, its proportions kept.
QRectF BoardPictureView::Target() const {
    if (!m_renderer->isValid()) {
        return {};
    }
    const QRectF box = m_renderer->viewBoxF();
    if (box.isEmpty()) {
        return {};
    }
    // For example, a 560×420 widget and a 200×100 view box give scale min(2.8, 4.2) = 2.8, a size
    // of 560×280, and a corner at (0, 70).
    const double scale = std::min(width() / box.width(), height() / box.height());
    const QSizeF size(box.width() * scale, box.height() * scale);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QList<QRectF> BoardPictureView::HighlightRects() const {
    QList<QRectF> rects;
    const QRectF target = Target();
    if (target.isEmpty()) {
        return rects;
    }
    const QRectF box = m_renderer->viewBoxF();
    // A point first has the view box's corner subtracted, then is scaled by Target's factor, then
    // is moved to the target's corner.
    QTransform toWidget;
    toWidget.translate(target.left(), target.top());
    toWidget.scale(target.width() / box.width(), target.height() / box.height());
    toWidget.translate(-box.left(), -box.top());
    for (const QString& id : m_highlighted) {
        if (!m_renderer->elementExists(id)) {
            continue;
        }
        // The element's bounds in its own coordinates, through its groups' transforms to the
        // document's, then to the widget's.
        const QRectF bounds = m_renderer->boundsOnElement(id);
        // An element is skipped only when both sides are non-positive, so a line of zero width is
        // still outlined.
        if (bounds.width() <= 0 && bounds.height() <= 0) {
            continue;  // an empty group: nothing of it is drawn
        }
        const QRectF inDocument = m_renderer->transformForElement(id).mapRect(bounds);
        // The 3-pixel margin on each side keeps thin elements visible.
        rects.append(toWidget.mapRect(inDocument).adjusted(-3, -3, 3, 3));
    }
    return rects;
}

void BoardPictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target = Target();
    if (target.isEmpty()) {
        return;
    }
    m_renderer->render(&painter, target);
    QPen pen(QColor(0, 120, 255), 2.5);
    painter.setPen(pen);
    painter.setBrush(QColor(0, 120, 255, 40));
    for (const QRectF& rect : HighlightRects()) {
        painter.drawRect(rect);
    }
}

}  // namespace varnock

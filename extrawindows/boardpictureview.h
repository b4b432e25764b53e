#pragma once
// The picture of what a board's scan read (SVG), scaled to fit, with the elements a finding
// measured outlined over it.

#include <QByteArray>
#include <QStringList>
#include <QWidget>

class QSvgRenderer;

namespace varnock {

class BoardPictureView : public QWidget {
public:
    explicit BoardPictureView(QWidget* parent);

    // False when the bytes are no picture the renderer can draw (nothing is shown then).
    bool SetPicture(const QByteArray& svg);
    // The elements to outline, by id; unknown ids are passed over.
    void Highlight(const QStringList& ids);
    const QStringList& highlighted() const { return m_highlighted; }
    // The outlined elements' rectangles in the widget's coordinates (for tests).
    QList<QRectF> HighlightRects() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF Target() const;

    QSvgRenderer* m_renderer = nullptr;
    QStringList m_highlighted;
};

}  // namespace varnock

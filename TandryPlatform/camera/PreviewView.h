#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <functional>

// The bubble's content: the camera picture filling a circle (scaled to cover it, centred,
// cropped), black while there is no picture, with a white ring just inside the edge.
// Outside the circle it paints nothing, so what lies beneath (the bubble's shadow) shows
// in the square's corners.
//
// A single press is left to the parent window, which drags; a double click goes to
// onDoubleClick. Main thread only.
class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    static constexpr qreal ringWidth = 2.5;
    static constexpr qreal ringAlpha = 0.55;

    std::function<void()> onDoubleClick;

    // The newest camera picture, already square and at the bubble's size in device
    // pixels (converted off the main thread); a null image goes back to black.
    void setPicture(const QImage& picture);
    bool hasPicture() const { return !picture_.isNull(); }

    // Recomputes the circle and the ring for the current size.
    void layoutLayers();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    QPainterPath circle_;
    QRectF ringRect_;
};

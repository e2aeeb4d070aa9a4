#pragma once

#include <QRectF>
#include <QWidget>

// The dashed white line around an area being recorded: a transparent window 3 points
// larger than the area on every side that takes no input at all, so every click, on the
// line or inside it, reaches what lies beneath. Made for one recording; the owner shows
// it and deletes it. The window manager does not manage it, so it is on every workspace
// and above other windows without asking. Coordinates are Qt's global ones (logical pixels, y down).
class AreaFrameWindow : public QWidget {
    Q_OBJECT
public:
    explicit AreaFrameWindow(const QRectF& area);

    QRectF area() const { return area_; }
    static QRectF frameFor(const QRectF& area) { return area.adjusted(-3, -3, 3, 3); }

    static constexpr qreal lineWidth = 1.5;
    static constexpr qreal dash = 6;
    static constexpr qreal gap = 4;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QRectF area_;
};

// Draws the frame: the window's bounds shrunk by 1.5 points, stroked 1.5 wide in white at
// 0.85 with 6-point dashes and 4-point gaps, so the line covers 0.75 to 2.25 points
// outside the area and never touches a recorded pixel.
class AreaFrameView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

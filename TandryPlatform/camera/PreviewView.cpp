#include "camera/PreviewView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

PreviewView::PreviewView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    layoutLayers();
}

void PreviewView::setPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void PreviewView::layoutLayers()
{
    const QRectF bounds = rect();
    circle_ = QPainterPath();
    circle_.addEllipse(bounds);
    // Half the stroke inside the edge, so the whole ring lies within the circle.
    const qreal inset = ringWidth / 2;
    ringRect_ = bounds.adjusted(inset, inset, -inset, -inset);
    update();
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Nothing is cleared: the translucent window starts each paint clear, and the shadow
    // beneath reaches into the square's corners.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(circle_);

    if (!picture_.isNull()) {
        // Cover the circle's square: the picture's shorter side spans it, the longer one
        // is cropped equally on both ends.
        const QSizeF bounds = size();
        const QSizeF source = picture_.size();
        const qreal scale = std::max(bounds.width() / source.width(), bounds.height() / source.height());
        const QSizeF visible(bounds.width() / scale, bounds.height() / scale);
        const QRectF sourceRect(QPointF((source.width() - visible.width()) / 2, (source.height() - visible.height()) / 2),
                                visible);
        painter.save();
        painter.setClipPath(circle_);
        painter.drawImage(QRectF(rect()), picture_, sourceRect);
        painter.restore();
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, ringAlpha), ringWidth));
    painter.drawEllipse(ringRect_);
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not passed on: the inherited handler would treat it as a press and start a drag.
    if (event->button() == Qt::LeftButton) {
        if (onDoubleClick)
            onDoubleClick();
        event->accept();
        return;
    }
    event->ignore();
}

/*
 * A capsule text button. Its size is the label's width and height plus the style's padding on each
 * side, only the capsule shape takes clicks, and GlassPillButtonStyle paints the background
 * according to the pressed state.
 */
#include "views/GlassPillButton.h"

#include "views/LiquidGlassStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

GlassPillButton::GlassPillButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(GlassPillButtonStyle::labelFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GlassPillButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Both dimensions are rounded up so the text plus padding is never clipped by a fractional
    // size.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 2 * GlassPillButtonStyle::horizontalPadding)),
                 int(std::ceil(metrics.height() + 2 * GlassPillButtonStyle::verticalPadding)));
}

bool GlassPillButton::hitButton(const QPoint& pos) const
{
    QPainterPath capsule;
    const QRectF r = rect();
    // A radius of half the height makes both ends full semicircles, so presses in the rectangle's
    // corners outside the curve are ignored.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void GlassPillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    GlassPillButtonStyle().paintBackground(painter, QRectF(rect()), isDown(), palette());
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(GlassPillButtonStyle::labelColor(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

/*
 * Draws a key badge through a static paint that any painter can call. sizeFor gives the size: the
 * text's width plus 10 and the line height plus 3, in a fixed 10-point demibold font. The widget
 * ignores the mouse and paints with the palette's window-text colour.
 */
#include "views/Keycap.h"

#include "views/LiquidGlassStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {
QFont keycapFont()
{
    return TD::font(10, QFont::DemiBold);
}
} // namespace

Keycap::Keycap(const QString& text, QWidget* parent)
    : QWidget(parent)
    , text_(text)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF Keycap::sizeFor(const QString& text)
{
    const QFontMetricsF metrics(keycapFont());
    return QSizeF(metrics.horizontalAdvance(text) + 10, metrics.height() + 3);
}

QSize Keycap::sizeHint() const
{
    const QSizeF size = sizeFor(text_);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void Keycap::paint(QPainter& painter, const QRectF& rect, const QString& text, const QColor& textColor)
{
    // save and restore leave the caller's pen, brush, font and hints as they were, since paint is
    // also called on other widgets' painters.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.2f));
    painter.drawRoundedRect(rect, 5, 5);
    painter.setFont(keycapFont());
    painter.setPen(textColor);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

void Keycap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), text_, palette().color(QPalette::WindowText));
}

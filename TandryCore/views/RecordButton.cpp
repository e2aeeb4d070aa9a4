/*
 * Draws the record button. sizeHint measures the label plus an optional keycap with 24 points of
 * horizontal room. paintEvent lays out the same pieces as one group centred in the capsule, using
 * the same 8-point gap. The style paints the background and scales the painter by pressAmount_,
 * which animatePresses drives from the constructor.
 */
#include "views/RecordButton.h"

#include "views/Keycap.h"
#include "views/LiquidGlassStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

RecordButton::RecordButton(const QString& text, const QString& keycapText, QWidget* parent)
    : QAbstractButton(parent)
    , keycapText_(keycapText)
{
    setText(text);
    setFont(TD::font(RecordButtonStyle::fontSize, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    RecordButtonStyle::animatePresses(*this, pressAmount_);
}

QSize RecordButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal width = metrics.horizontalAdvance(text()) + 24;
    if (!keycapText_.isEmpty())
        width += 8 + Keycap::sizeFor(keycapText_).width();
    // The extra 2 points hold the shadow's drop below the capsule.
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * RecordButtonStyle::verticalPadding + 2)));
}

QSize RecordButton::minimumSizeHint() const
{
    // Width 0 lets the Expanding policy squeeze the button to whatever the layout offers; only the
    // height is held.
    return QSize(0, sizeHint().height());
}

void RecordButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    RecordButtonStyle().paintBackground(painter, bounds, pressAmount_);
    RecordButtonStyle::scaleForPress(painter, bounds, pressAmount_);
    // The capsule leaves out the bottom 2 points kept for the shadow, so the content centres on
    // the capsule and not on the whole widget.
    const QRectF capsule = bounds.adjusted(0, 0, 0, -2);
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const QSizeF cap = keycapText_.isEmpty() ? QSizeF() : Keycap::sizeFor(keycapText_);
    const qreal total = textWidth + (cap.isEmpty() ? 0 : 8 + cap.width());
    // Text and keycap are centred together: for text 100 wide and a keycap 20 wide, total is 128
    // and the text starts 64 left of centre.
    const qreal left = capsule.center().x() - total / 2;
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(Qt::white);
    // One point of slack over the measured advance keeps the last glyph from being clipped by the
    // rectangle's edge.
    painter.drawText(QRectF(left, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (!cap.isEmpty())
        Keycap::paint(painter, QRectF(QPointF(left + textWidth + 8, capsule.center().y() - cap.height() / 2), cap), keycapText_,
                      Qt::white);
}

/*
 * Paints the widget's whole rectangle as a frosted card with the stored corner radius and the
 * widget's own palette.
 */
#include "views/FrostedCard.h"

#include "views/LiquidGlassStyle.h"

#include <QPainter>

FrostedCard::FrostedCard(qreal cornerRadius, QWidget* parent)
    : QWidget(parent)
    , cornerRadius_(cornerRadius)
{
}

void FrostedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FrostedCardModifier{cornerRadius_}.paint(painter, QRectF(rect()), palette());
}

/*
 * Measures and draws text so that every ASCII digit takes the widest digit's advance. Both width()
 * and draw() walk the text through forEachCharacter, which makes them agree on each character's
 * advance.
 */
#include "views/TabularDigits.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

// One character as drawn: a digit, or any other (a surrogate pair kept whole).
template <class Visit>
void forEachCharacter(const QString& text, Visit visit)
{
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate that is followed by another unit is taken as a pair. A lone high
        // surrogate at the end stands by itself. Only '0' to '9' count as digits, so other
        // scripts' digits keep their own widths.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        const bool digit = length == 1 && text.at(i) >= u'0' && text.at(i) <= u'9';
        visit(character, digit);
        i += length;
    }
}

} // namespace

qreal TabularDigits::digitWidth(const QFont& font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

qreal TabularDigits::width(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const qreal cell = digitWidth(font);
    qreal total = 0;
    forEachCharacter(text, [&](const QString& character, bool digit) {
        total += digit ? cell : metrics.horizontalAdvance(character);
    });
    return total;
}

void TabularDigits::draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text)
{
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const qreal cell = digitWidth(font);
    const qreal total = width(font, text);
    // Left aligned unless AlignHCenter or AlignRight is set. With a total of 50 in a 100-wide box
    // at left 10, centring starts at 35.
    qreal x = box.left();
    if (alignment & Qt::AlignHCenter)
        x = box.left() + (box.width() - total) / 2;
    else if (alignment & Qt::AlignRight)
        x = box.right() - total;
    // Only the vertical bits are passed on. Each character is placed horizontally here, and each
    // is drawn on its own, so no kerning applies between neighbours.
    const Qt::Alignment vertical = alignment & Qt::AlignVertical_Mask;
    forEachCharacter(text, [&](const QString& character, bool digit) {
        const qreal advance = digit ? cell : metrics.horizontalAdvance(character);
        // Wide enough that no glyph is clipped; centring keeps the digit in its cell.
        painter.drawText(QRectF(x, box.top(), advance, box.height()), int(Qt::AlignHCenter | vertical) | Qt::TextDontClip,
                         character);
        x += advance;
    });
}

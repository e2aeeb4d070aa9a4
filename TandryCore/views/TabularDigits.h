#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

// Text whose digits all take one width, the widest digit's, in any font: each digit is
// drawn centred in a cell of that width and every other character at its own advance. A
// clock drawn this way keeps its width and its colons in place while it counts, even in a
// font whose digits are proportional. Qt 6.4 cannot ask a font for its tabular figures.
class TabularDigits {
public:
    TabularDigits() = delete;

    // The width of the widest of the ten digits.
    static qreal digitWidth(const QFont& font);
    // The width `text` takes when drawn by draw().
    static qreal width(const QFont& font, const QString& text);
    // Draws `text` in the painter's font and pen inside `box`, placed by `alignment`
    // (horizontally left, centre or right; vertically top, centre or bottom).
    static void draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text);
};

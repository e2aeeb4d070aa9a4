#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

class QPainter;

// Our own vector drawings of the symbols the views name ("pause.fill", "trash", ...), each
// drawn in a square of about `pointSize` × 1.1 points, centred, heavier for heavier weights.
// No instances.
struct SymbolPainter {
    SymbolPainter() = delete;

    static bool has(const QString& name);
    static QStringList names();
    // The side of the square a symbol occupies at `pointSize`.
    static qreal side(qreal pointSize) { return pointSize * 1.1; }
    // Draws nothing for a name it does not know.
    static void paint(QPainter& painter, const QString& name, QPointF center, qreal pointSize, const QColor& color,
                      QFont::Weight weight = QFont::Normal);
};

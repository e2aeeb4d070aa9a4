#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <optional>

class QAbstractButton;
class QPainter;

// The brand colour and the helpers every view shares; no instances.
struct TD {
    TD() = delete;

    // The brand red, sRGB (1.0, 0.271, 0.227).
    static const QColor& red();

    // The primary label colour of `palette` (dark on a light appearance, light on a dark
    // one) at `opacity`.
    static QColor primary(const QPalette& palette, qreal opacity = 1.0);
    // The secondary label colour: primary at half strength.
    static QColor secondary(const QPalette& palette);
    static bool isDark(const QPalette& palette);

    // The system font at `points` (device-independent pixels, as every size of the views)
    // with `weight`.
    static QFont font(qreal points, QFont::Weight weight = QFont::Normal);

    // A damped spring as an easing curve over the animation's duration, from `response`
    // (seconds per undamped oscillation) and `dampingFraction` (ratio to critical damping,
    // > 0). Pair it with springDurationMs, the time the spring needs to settle.
    static QEasingCurve springEasing(double response, double dampingFraction);
    static int springDurationMs(double response, double dampingFraction);
    // The spring's position at `seconds` after the start, 0 at rest before, 1 at rest after.
    static double springValue(double response, double dampingFraction, double seconds);
};

// Background of a frosted card: a faint primary fill and a primary hairline inside the
// shape, a little stronger on the dark appearance. The appearance is read from the palette
// at every paint. Adds no padding.
struct FrostedCardModifier {
    qreal cornerRadius = 14;

    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const;
    static qreal fillOpacity(const QPalette& palette) { return TD::isDark(palette) ? 0.065 : 0.045; }
    static qreal borderOpacity(const QPalette& palette) { return TD::isDark(palette) ? 0.10 : 0.07; }
};

// The full-width red capsule of the record button.
struct RecordButtonStyle {
    static constexpr qreal fontSize = 13;
    static constexpr qreal verticalPadding = 9;
    static constexpr qreal pressedScale = 0.98;
    static constexpr double springResponse = 0.12;
    static constexpr double springDamping = 0.85;

    // `pressAmount` runs from 0 (released) to 1 (held down) so the press can be animated.
    void paintBackground(QPainter& painter, const QRectF& rect, qreal pressAmount) const;
    // Shrinks what is painted next towards the centre of `rect` as the press deepens, so the
    // capsule and its label scale together.
    static void scaleForPress(QPainter& painter, const QRectF& rect, qreal pressAmount);
    // Springs `pressAmount` towards 1 while `button` is held down and back to 0 when it is
    // let go, repainting the button at every step.
    static void animatePresses(QAbstractButton& button, qreal& pressAmount);
};

// Capsule text buttons ("Show in Folder", "Copy", "Open Settings", ...).
struct GlassPillButtonStyle {
    static constexpr qreal fontSize = 11;
    static constexpr qreal horizontalPadding = 10;
    static constexpr qreal verticalPadding = 5;

    static QFont labelFont() { return TD::font(fontSize, QFont::Medium); }
    static QColor labelColor(const QPalette& palette) { return TD::primary(palette, 0.9); }
    void paintBackground(QPainter& painter, const QRectF& rect, bool pressed, const QPalette& palette) const;
};

// Round icon buttons of `size` points; the symbol is `tint` at full strength, else primary
// at 0.85.
struct GlassIconButtonStyle {
    std::optional<QColor> tint;
    qreal size = 28;

    static constexpr qreal symbolPointSize = 12;

    QColor foreground(const QPalette& palette) const { return tint ? *tint : TD::primary(palette, 0.85); }
    void paintBackground(QPainter& painter, const QRectF& rect, bool pressed, const QPalette& palette) const;
};

// A rounded rectangle whose border lies wholly inside `rect` (stroked half a line width in).
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth);

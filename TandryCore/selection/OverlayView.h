#pragma once

#include "settings/CaptureOptions.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;
class SelectionOverlay;

// Draws one display's part of the picking state and turns the input on it into calls on
// the overlay. Every view draws from the same state, so all displays show one picture:
// the desktop dimmed, the display, window or area under consideration highlighted and
// named in a pill, a hint pill on the display under the pointer, and in area mode a
// crosshair. Sizes are points (logical pixels); the view's coordinates are the global ones
// less its window's top-left corner.
class OverlayView final : public QWidget {
    Q_OBJECT
public:
    OverlayView(SelectionOverlay* overlay, QWidget* parent = nullptr);

    // What a view shows, in its own coordinates.
    struct Scene {
        std::optional<QRectF> highlight;
        QString label;               // empty when there is no highlight
        bool onPointerDisplay = false; // only this display shows the hint
    };
    Scene scene() const;

    static constexpr qreal dimAlpha = 0.28;
    static constexpr qreal brightenAlpha = 0.08;
    static constexpr qreal borderAlpha = 0.92;
    static constexpr qreal crosshairAlpha = 0.45;
    static constexpr qreal pillFillAlpha = 0.62;
    static constexpr qreal pillStrokeAlpha = 0.18;
    static constexpr int maximumPillCharacters = 70;
    // The label pill sits this far below its highlight, but its centre stays this far
    // above the display's bottom edge.
    static constexpr qreal labelGap = 22;
    static constexpr qreal labelFloor = 20;
    static constexpr qreal displayHintOffset = 46;

    static QString hint(CaptureMode mode);
    // "640 × 360".
    static QString sizeLabel(const QRectF& area);
    // The first 70 user-perceived characters and "…" when the text is longer.
    static QString pillText(const QString& text);
    // Where the label pill's centre goes for `highlight` on a view `viewHeight` tall.
    static QPointF labelCentre(CaptureMode mode, const QRectF& highlight, qreal viewHeight);
    // The capsule around `text` centred at `centre`: large in display mode, small otherwise.
    static QRectF pillRect(const QString& text, QPointF centre, bool large);
    static void drawPill(QPainter& painter, const QString& text, QPointF centre, bool large);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointF origin() const;

    QPointer<SelectionOverlay> overlay_;
};

#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class ExteriorRoundedShadowView;

// The bubble's window: frameless, kept above other windows (a focused full-screen one
// included, so the face stays in the recording), without a task-bar entry, never taking
// the keyboard or activating anything, so a click on it leaves the focus with the
// application being recorded.
//
// Round, with a soft shadow falling downwards around the circle: the window is the circle
// grown by `shadowMargins`, the shadow's room. Where a compositing manager blends the
// window with the desktop the shadow shows; without one the window is cut to the circle
// (its clear pixels would show black) and the bubble has no shadow; a compositing manager
// that starts or stops while the bubble is up is followed at once. Either way only the
// circle takes the pointer: a press in the shadow reaches the window beneath.
//
// A press in the circle drags the window; onMoved runs when the left button is released
// after such a press (a click included), which is how the end of a drag is noticed.
class BubblePanel : public QWidget {
    Q_OBJECT
    // Animatable: the circle's frame in Qt's global coordinates.
    Q_PROPERTY(QRect circleGeometry READ circleGeometry WRITE setCircleGeometry)
public:
    // Left, top, right, bottom in points: room for the cards' shadow (blurred over 15 points,
    // 6 down) to fade out before the window's edge.
    static constexpr QMargins shadowMargins{24, 18, 24, 30};

    explicit BubblePanel(QWidget* parent = nullptr);

    // Takes ownership of `view`, which then always fills the circle's square.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }

    // Where the circle is on screen (its square, in Qt's global coordinates); the window
    // lies around it.
    QRect circleGeometry() const;
    void setCircleGeometry(const QRect& circle);
    // The circle's square inside the window.
    QRect circleRect() const;

    // Whether the shadow is drawn: false while the window is cut to the circle.
    bool showsShadow() const;
    ExteriorRoundedShadowView* shadowView() const { return shadow_; }

    std::function<void()> onMoved;
    // Runs when a drag starts, before the window moves.
    std::function<void()> onDragStarted;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Cuts the window to the circle or lets its shadow show, and limits the pointer to the
    // circle; `recheck` asks the desktop afresh whether it blends windows.
    void updateShape(bool recheck);

    QWidget* contentView_ = nullptr;
    ExteriorRoundedShadowView* shadow_ = nullptr;
    bool blends_ = true;
    bool watchingBlending_ = false;
    std::optional<QPoint> dragOffset_;
};

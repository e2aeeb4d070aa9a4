#pragma once

#include <QImage>
#include <QMarginsF>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;

// The floating window itself: frameless, translucent, a tool window without a task-bar
// entry, kept above other windows. Escape reaches onEscapePressed while it has the keyboard.
class LiquidGlassPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    std::function<void()> onEscapePressed;
    bool movable = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> dragOffset_;
};

// Paints the card's shadow outside the card only: black at 0.26, blurred over 15 points,
// 6 points down, cut out exactly where the card lies so it never darkens the glass.
// Takes no clicks; draws nothing until a card is placed.
class ExteriorRoundedShadowView : public QWidget {
    Q_OBJECT
public:
    explicit ExteriorRoundedShadowView(QWidget* parent = nullptr);

    QRectF cardFrameInSelf() const { return cardFrame_; }
    void setCardFrameInSelf(const QRectF& card);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

    static constexpr qreal shadowOpacity = 0.26;
    static constexpr qreal shadowRadius = 15;
    static constexpr qreal shadowOffsetY = 6; // downwards

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& layer();

    QRectF cardFrame_;
    qreal cornerRadius_ = 22;
    QImage layer_;
    QSize layerSize_;
    qreal layerScale_ = 0;
};

// The host of every floating card: a LiquidGlassPanel holding the hosted view on a
// rounded card of tinted translucent glass with a white hairline and an outside shadow.
// The window is the card plus 24 points left and right, 6 above and 28 below (the
// shadow's room). Coordinates are Qt's global ones (logical pixels, y down).
class GlassWindow : public QObject {
    Q_OBJECT
public:
    // A window that may not take the keyboard (the HUD, the toast) is above everything
    // whatever its level: it must stay visible over a full-screen program being recorded.
    enum class Level {
        statusBar = 25,   // above ordinary windows, never takes focus unless made key
        screenSaver = 1000 // above everything, panels and full-screen windows included
    };

    static constexpr QMarginsF cardMargins{24, 6, 24, 28}; // left, top, right, bottom
    static constexpr int fadeInMs = 160;
    static constexpr int fadeOutMs = 140;

    // Takes ownership of `rootView`. The window is created hidden, at the origin, sized to
    // the view's fitting size plus the margins.
    GlassWindow(QWidget* rootView, qreal cornerRadius, Level level, bool movable, QObject* parent = nullptr);
    ~GlassWindow() override;

    LiquidGlassPanel* panel() const { return panel_; }
    QWidget* hosting() const { return hosting_; }
    ExteriorRoundedShadowView* shadowView() const { return shadowView_; }
    qreal cornerRadius() const { return cornerRadius_; }
    Level level() const { return level_; }

    // The hosted view's natural size (its size hint, with the height its width needs).
    QSize fittingSize() const;
    // Drops every size the hosted view's layouts remember, so that the next fittingSize()
    // counts what is shown now. Qt brings only visible layouts up to date: a section shown
    // or hidden while the window was closed would otherwise be measured as it was.
    void refreshContentSize();

    // Puts the card at `card` (global): the window goes to the card grown by the margins.
    void placeCard(const QRectF& card);
    // Where the card lies on screen now.
    QRectF cardFrame() const;

    // Shows the window, taking the keyboard only when `makeKey` and allowsKey are both
    // true; otherwise it appears without activating anything. Animated: fades in over
    // 0.16 s.
    void show(bool makeKey, bool animated);
    // Nothing when hidden. Animated: fades out over 0.14 s, then hides and restores full
    // opacity for the next show.
    void hide(bool animated);
    bool isVisible() const;

    // Called when the hosted view's fitting size changes (its content grew or shrank) with
    // the new size. Unset, a placed card keeps its top-left corner and takes the new size.
    std::function<void(QSize)> onFittingSizeChanged;

    bool allowsKey() const { return allowsKey_; }
    // Whether the window is kept above everything, out of the window manager's hands.
    bool isAboveEverything() const { return level_ == Level::screenSaver || !allowsKey_ || placedFreely_; }
    // Set before showing: a change re-creates the native window.
    void setAllowsKey(bool allowsKey);
    // Put exactly where placeCard says, even over the desktop's own panels: a window
    // manager keeps the windows it manages out of them (and moves one that grows into
    // them), so such a window is left out of its hands, above everything, like a menu.
    // Set before showing: a change re-creates the native window.
    void setPlacedFreely(bool freely);
    std::function<void()>& onEscapePressed() { return panel_->onEscapePressed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWindowFlags();
    void layoutCard();
    void updateMask();

    QPointer<LiquidGlassPanel> panel_;
    QWidget* hosting_ = nullptr;
    QWidget* glass_ = nullptr;
    QWidget* border_ = nullptr;
    ExteriorRoundedShadowView* shadowView_ = nullptr;
    qreal cornerRadius_;
    Level level_;
    bool allowsKey_ = true;
    bool placedFreely_ = false;
    bool fadingOut_ = false;
    QPropertyAnimation* fade_ = nullptr;
};

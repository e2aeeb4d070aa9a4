/*
 * Builds a floating glass card window: a frameless translucent top-level panel whose grid layout
 * insets a tinted rounded background by cardMargins, with the hosted view and a click-through
 * hairline stacked in that background's one cell and a blurred shadow view lowered beneath
 * everything. The shadow view draws nothing until placeCard gives it the card's frame. Its cached
 * shadow image is rebuilt after setCardFrameInSelf or setCornerRadius invalidates it, or when the
 * widget's size or pixel ratio differs from the cached ones. Layout requests from the hosted view
 * go through the event filter into onFittingSizeChanged or placeCard. A fade-out hides the panel
 * only when its animation finishes.
 */
#include "windows/GlassWindow.h"

#include "views/LiquidGlassStyle.h"
#include "windows/FloatingWindowSupport.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Three box blurs of the alpha channel approximate a Gaussian.
void boxBlurAlpha(std::vector<float>& alpha, int width, int height, int radius)
{
    // One scratch buffer serves all three passes: each pass blurs rows from alpha into tmp, then
    // columns from tmp back into alpha, so the result ends up in alpha.
    std::vector<float> tmp(alpha.size());
    // Each output is the mean of 2·radius+1 samples; the caller passes a radius of at least 1, so
    // the window is at least 3 wide.
    const float norm = 1.0f / float(2 * radius + 1);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            float sum = 0;
            const float* row = &alpha[size_t(y) * width];
            // Primes the running sum for x = 0; samples off either edge repeat the edge pixel, so
            // with radius 7 at x = 0 pixel 0 is counted eight times.
            for (int x = -radius; x <= radius; ++x)
                sum += row[std::clamp(x, 0, width - 1)];
            for (int x = 0; x < width; ++x) {
                tmp[size_t(y) * width + x] = sum * norm;
                // Slides the window one step by adding the sample entering on the right and
                // dropping the one leaving on the left, both clamped to the row, so each pixel
                // costs the same whatever the radius.
                sum += row[std::min(x + radius + 1, width - 1)] - row[std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += tmp[size_t(std::clamp(y, 0, height - 1)) * width + x];
            for (int y = 0; y < height; ++y) {
                alpha[size_t(y) * width + x] = sum * norm;
                sum += tmp[size_t(std::min(y + radius + 1, height - 1)) * width + x]
                    - tmp[size_t(std::max(y - radius, 0)) * width + x];
            }
        }
    }
}

// The glass: a translucent tint that follows the palette, lighter towards the top.
class GlassBackground : public QWidget {
public:
    GlassBackground(qreal radius, QWidget* parent)
        : QWidget(parent)
        , radius_(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The tint is picked from the widget's palette on every paint, so a palette change shows
        // at the next repaint; both tints are mostly opaque (alpha 206 or 214 of 255).
        const bool dark = TD::isDark(palette());
        painter.setBrush(dark ? QColor(30, 30, 34, 206) : QColor(246, 246, 248, 214));
        const QRectF r = rect();
        painter.drawRoundedRect(r, radius_, radius_);
        // The sheen fades over at most 48 points from the top edge: a 30-point card gets it over
        // its whole height, a 200-point card only over its top 48, with the transparent end colour
        // padding the rest.
        QLinearGradient sheen(r.topLeft(), QPointF(r.left(), r.top() + std::min<qreal>(r.height(), 48)));
        sheen.setColorAt(0, QColor(255, 255, 255, dark ? 20 : 40));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setBrush(sheen);
        // The second fill uses the same rounded shape, so the sheen never spills past the tint's
        // corners.
        painter.drawRoundedRect(r, radius_, radius_);
    }

private:
    qreal radius_;
};

// The hairline above the hosted view; never takes clicks.
class PassThroughView : public QWidget {
public:
    PassThroughView(qreal radius, QWidget* parent)
        : QWidget(parent)
        , radius_(radius)
    {
        // Mouse events go to whatever lies beneath, so the hairline stacked over the hosted view
        // in the same grid cell never takes presses from its controls.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        strokeInside(painter, QRectF(rect()), radius_, QColor::fromRgbF(1, 1, 1, 0.22f), 0.75);
    }

private:
    qreal radius_;
};

// Keeps the shadow view over the whole panel.
class ResizeFollower : public QObject {
public:
    ResizeFollower(QWidget* follower, QObject* parent)
        : QObject(parent)
        , follower_(follower)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // On each resize of the watched panel, the shadow view is set to the panel's full rect.
        if (event->type() == QEvent::Resize)
            follower_->setGeometry(static_cast<QWidget*>(watched)->rect());
        // Returning false lets the resize still reach the panel.
        return false;
    }

private:
    QWidget* follower_;
};

} // namespace

void LiquidGlassPanel::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape counts; Shift+Escape and other combinations go to QWidget's default
    // handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (onEscapePressed)
            onEscapePressed();
        // Accepted even when no callback is set, so the key does not travel on to a parent.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LiquidGlassPanel::mousePressEvent(QMouseEvent* event)
{
    // Only presses the hosted controls left alone arrive here: the background drags.
    if (movable && event->button() == Qt::LeftButton) {
        // Stores the press point relative to the frame; a press at global (500,300) on a frame at
        // (450,280) stores (50,20).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LiquidGlassPanel::mouseMoveEvent(QMouseEvent* event)
{
    // Moves only while a drag started here is in progress and the left button is still held; the
    // frame's top-left becomes the cursor minus the stored offset, keeping the grabbed point under
    // the cursor.
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void LiquidGlassPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Any release ends the drag, whichever button it was.
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

ExteriorRoundedShadowView::ExteriorRoundedShadowView(QWidget* parent)
    : QWidget(parent)
{
    // The shadow overlays the whole panel, so it must let every press through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ExteriorRoundedShadowView::setCardFrameInSelf(const QRectF& card)
{
    // An unchanged frame keeps the cached shadow image; only a real change rebuilds it at the next
    // paint.
    if (card == cardFrame_)
        return;
    cardFrame_ = card;
    layer_ = QImage();
    update();
}

void ExteriorRoundedShadowView::setCornerRadius(qreal radius)
{
    cornerRadius_ = radius;
    // Unlike the frame setter, this drops the cache even when the radius is unchanged.
    layer_ = QImage();
    update();
}

const QImage& ExteriorRoundedShadowView::layer()
{
    const qreal scale = devicePixelRatioF();
    // The cache holds while the widget's logical size and device pixel ratio match what it was
    // built for; moving to a screen with another ratio rebuilds it.
    if (!layer_.isNull() && layerSize_ == size() && layerScale_ == scale)
        return layer_;
    layerSize_ = size();
    layerScale_ = scale;
    // Physical pixels, rounded up and never below 1 so the images and the blur never get an empty
    // buffer; 349 points at ratio 1.5 gives 524 pixels.
    const int width = std::max(1, int(std::ceil(this->width() * scale)));
    const int height = std::max(1, int(std::ceil(this->height() * scale)));

    // The card's silhouette, moved down by the offset, blurred.
    QImage silhouette(width, height, QImage::Format_Alpha8);
    // The Alpha8 image starts fully transparent; only the shifted card is painted opaque into it.
    silhouette.fill(0);
    {
        QPainter painter(&silhouette);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // Drawn in logical coordinates through the scale above, 6 points lower than the card, so
        // the shadow sits mostly below it.
        painter.drawRoundedRect(cardFrame_.translated(0, shadowOffsetY), cornerRadius_, cornerRadius_);
    }
    std::vector<float> alpha(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* row = silhouette.constScanLine(y);
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * width + x] = row[x];
    }
    // A 15-point shadow radius spreads like a Gaussian of half that deviation; three box
    // passes of width w give a deviation of sqrt((w² − 1) / 4).
    const double sigma = shadowRadius / 2 * scale;
    // Inverts that formula for the box radius r with w = 2r + 1: at scale 1, sigma 7.5 gives
    // (sqrt(226) − 1) / 2 ≈ 7.02, so r = 7 and w = 15, whose deviation sqrt(56) ≈ 7.48 is close to
    // 7.5.
    const int boxRadius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    boxBlurAlpha(alpha, width, height, boxRadius);

    layer_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(layer_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Scales the blurred coverage by 0.26, so a pixel deep inside the silhouette gets
            // alpha round(255 × 0.26) = 66; colour channels stay 0, which is valid premultiplied
            // black at any alpha.
            const int a = int(std::lround(alpha[size_t(y) * width + x] * shadowOpacity));
            row[x] = qRgba(0, 0, 0, std::clamp(a, 0, 255));
        }
    }
    // Cut the card out, antialiased, so not one pixel of the glass is darkened.
    {
        QPainter painter(&layer_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        // Clear mode zeroes every pixel the card covers, at the card's unshifted position.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(cardFrame_, cornerRadius_, cornerRadius_);
    }
    // With the ratio set, drawing at (0,0) maps the physical-size image back onto the widget's
    // logical area.
    layer_.setDevicePixelRatio(scale);
    return layer_;
}

void ExteriorRoundedShadowView::paintEvent(QPaintEvent*)
{
    // Until a card frame is placed, nothing is drawn and no image is built.
    if (cardFrame_.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer());
}

GlassWindow::GlassWindow(QWidget* rootView, qreal cornerRadius, Level level, bool movable, QObject* parent)
    : QObject(parent)
    , hosting_(rootView)
    , cornerRadius_(cornerRadius)
    , level_(level)
{
    // Created without a parent, so it is a top-level window; the destructor deletes it through
    // panel_.
    panel_ = new LiquidGlassPanel();
    panel_->movable = movable;
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_NoSystemBackground);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setFocusPolicy(Qt::StrongFocus);
    applyWindowFlags();

    // Created before the glass; lower() further down keeps it at the bottom of the panel's
    // children.
    shadowView_ = new ExteriorRoundedShadowView(panel_);
    shadowView_->setCornerRadius(cornerRadius);
    // The follower is a child of the panel and lives as long as the panel does.
    panel_->installEventFilter(new ResizeFollower(shadowView_, panel_));

    glass_ = new GlassBackground(cornerRadius, panel_);
    // The panel's margins equal cardMargins, so the glass fills exactly the card area of a window
    // sized card plus margins.
    auto* panelLayout = new QGridLayout(panel_);
    panelLayout->setContentsMargins(int(cardMargins.left()), int(cardMargins.top()), int(cardMargins.right()),
                                    int(cardMargins.bottom()));
    // Without a size constraint the layout never forces the panel to its own minimum or maximum;
    // placeCard sets its size.
    panelLayout->setSizeConstraint(QLayout::SetNoConstraint);
    panelLayout->addWidget(glass_, 0, 0);

    auto* glassLayout = new QGridLayout(glass_);
    glassLayout->setContentsMargins(0, 0, 0, 0);
    glassLayout->setSpacing(0);
    // The hosted view and the hairline share cell (0,0); raise() puts the hairline on top, where
    // it lets presses through.
    glassLayout->addWidget(hosting_, 0, 0);
    border_ = new PassThroughView(cornerRadius, glass_);
    glassLayout->addWidget(border_, 0, 0);
    border_->raise();

    const QSize fitting = fittingSize();
    // A 300×150 fitting size gives a 348×184 window at the origin.
    panel_->setGeometry(0, 0, fitting.width() + int(cardMargins.left() + cardMargins.right()),
                        fitting.height() + int(cardMargins.top() + cardMargins.bottom()));
    shadowView_->setGeometry(panel_->rect());
    shadowView_->lower();

    // Watches the hosted view's layout requests; see eventFilter.
    hosting_->installEventFilter(this);

    // The HUD stays up for a whole recording: a compositing manager that stops meanwhile
    // would leave its shadow's room black, and one that starts would leave it cut short.
    if (auto* support = FloatingWindowSupport::installed())
        support->watchBlending(panel_, [this] {
            // A hidden panel is skipped here; show() recomputes the mask anyway.
            if (panel_->isVisible()) {
                updateMask();
                panel_->update();
            }
        });

    // Animates the panel's window opacity; the animation is a child of this object, not of the
    // panel.
    fade_ = new QPropertyAnimation(panel_, "windowOpacity", this);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        // Fade-ins finish through the same signal and leave fadingOut_ false, so they do nothing
        // here; panel_ is a QPointer and reads as null once the panel is destroyed.
        if (!fadingOut_ || !panel_)
            return;
        fadingOut_ = false;
        panel_->QWidget::hide();
        // Opacity returns to 1 so the hidden panel is not left transparent for later.
        panel_->setWindowOpacity(1.0);
    });
}

GlassWindow::~GlassWindow()
{
    // The fade is stopped before its target widget is deleted.
    fade_->stop();
    // data() yields null if the panel is already gone, and deleting null does nothing.
    delete panel_.data();
}

bool GlassWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts only to the hosted view's layout requests after a card has been placed; before that
    // the shadow's card frame is empty and the constructor's size stands.
    if (watched == hosting_ && event->type() == QEvent::LayoutRequest && !shadowView_->cardFrameInSelf().isEmpty()) {
        const QSize fitting = fittingSize();
        const QRectF card = cardFrame();
        // When the size still matches the card, nothing happens.
        if (QSizeF(fitting) != card.size()) {
            if (onFittingSizeChanged)
                onFittingSizeChanged(fitting);
            else
                placeCard(QRectF(card.topLeft(), QSizeF(fitting)));
        }
    }
    // The event is never filtered out: the hosted view still handles its layout request.
    return QObject::eventFilter(watched, event);
}

void GlassWindow::applyWindowFlags()
{
    // Tool keeps the window out of the task bar; NoDropShadowWindowHint leaves the shadow to the
    // shadow view.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // A window manager puts a focused full-screen window above every "keep above" window;
    // only a window it does not manage stays above that.
    if (isAboveEverything())
        flags |= Qt::X11BypassWindowManagerHint;
    if (!allowsKey_)
        flags |= Qt::WindowDoesNotAcceptFocus;
    // Qt hides a visible widget when its window flags are set, which is why both setters below
    // show it again.
    panel_->setWindowFlags(flags);
}

void GlassWindow::setAllowsKey(bool allowsKey)
{
    if (allowsKey == allowsKey_)
        return;
    allowsKey_ = allowsKey;
    const bool wasVisible = panel_->isVisible();
    applyWindowFlags();
    // Shown again without taking the keyboard and without a fade.
    if (wasVisible)
        show(false, false);
}

void GlassWindow::setPlacedFreely(bool freely)
{
    if (freely == placedFreely_)
        return;
    placedFreely_ = freely;
    const bool wasVisible = panel_->isVisible();
    applyWindowFlags();
    if (wasVisible)
        show(false, false);
}

QSize GlassWindow::fittingSize() const
{
    // A hint of 200×80 with a minimum hint of 220×60 gives 220×80; a maximum width of 180 then
    // bounds it to 180×80.
    QSize size = hosting_->sizeHint().expandedTo(hosting_->minimumSizeHint());
    // A fixed or bounded view keeps its bounds even when its layout would like more.
    size = size.boundedTo(hosting_->maximumSize()).expandedTo(hosting_->minimumSize());
    if (hosting_->hasHeightForWidth())
        size.setHeight(hosting_->heightForWidth(size.width()));
    return size;
}

namespace {

void invalidateLayoutTree(QLayout* layout)
{
    // Inner layouts are invalidated before their parent.
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* inner = layout->itemAt(i)->layout())
            invalidateLayoutTree(inner);
    layout->invalidate();
}

} // namespace

void GlassWindow::refreshContentSize()
{
    // Every descendant, not only direct children, with the hosted view itself first.
    QList<QWidget*> widgets = hosting_->findChildren<QWidget*>();
    widgets.prepend(hosting_);
    for (QWidget* widget : widgets) {
        if (widget->isWindow())
            continue; // a menu or tool tip of the view, not part of it
        // Tells parent layouts that this widget's size hint may have changed.
        widget->updateGeometry();
        if (QLayout* layout = widget->layout())
            invalidateLayoutTree(layout);
    }
}

void GlassWindow::placeCard(const QRectF& card)
{
    // The shadow view spans the whole panel, so in its coordinates the card starts at the margins'
    // top-left: a card at (100,200) of 300×150 becomes (24,6) of 300×150.
    shadowView_->setCardFrameInSelf(QRectF(cardMargins.left(), cardMargins.top(), card.width(), card.height()));
    // The same card puts the window at (76,194), 348×184.
    const QRectF frame = card.marginsAdded(cardMargins);
    panel_->setGeometry(frame.toRect());
    // The mask depends on the new size, so it is rebuilt after the geometry changes.
    updateMask();
    panel_->update();
}

void GlassWindow::updateMask()
{
    const FloatingWindowSupport* support = FloatingWindowSupport::installed();
    // Without a support object, or where translucent windows are blended, the whole window
    // including the shadow's room stays unmasked.
    if (!support || support->blendsTranslucentWindows()) {
        panel_->clearMask();
        return;
    }
    // Nothing blends the shadow's room with the desktop: the window is cut to the card, and
    // presses around it reach what lies beneath.
    QBitmap mask(panel_->size());
    // color0 leaves a pixel out of the window, color1 keeps it in.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    QRectF card = shadowView_->cardFrameInSelf();
    if (card.isEmpty()) // not placed yet: where the card sits in a window of this size
        card = QRectF(panel_->rect()).marginsRemoved(cardMargins);
    // A 1-bit mask has no partial coverage, so the card's corners are cut in whole pixels.
    painter.drawRoundedRect(card, cornerRadius_, cornerRadius_);
    painter.end();
    panel_->setMask(mask);
}

QRectF GlassWindow::cardFrame() const
{
    // The inverse of placeCard: the window's geometry minus the margins.
    return QRectF(panel_->geometry()).marginsRemoved(cardMargins);
}

void GlassWindow::show(bool makeKey, bool animated)
{
    fade_->stop();
    // Cancels a fade-out still running and clears its flag, so its finished handler cannot hide
    // the window being shown.
    fadingOut_ = false;
    const bool takeKey = makeKey && allowsKey_;
    // Activation is off for this show unless the keyboard is both asked for and allowed.
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, !takeKey);
    // Opacity is set before the show, so an animated show starts invisible instead of flashing at
    // full opacity.
    panel_->setWindowOpacity(animated ? 0.0 : 1.0);
    updateMask(); // a compositing manager may have come or gone since the last time
    panel_->QWidget::show();
    panel_->raise();
    if (takeKey)
        panel_->activateWindow();
    // These calls come after the show; without an installed support object the window has only its
    // Qt flags.
    if (auto* support = FloatingWindowSupport::installed()) {
        support->showOnAllWorkspaces(panel_);
        if (isAboveEverything())
            support->keepAbove(panel_);
    }
    if (animated) {
        fade_->setDuration(fadeInMs);
        // A fade-in always starts from 0, whatever opacity a stopped fade-out had reached.
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->start();
    }
}

void GlassWindow::hide(bool animated)
{
    if (!panel_->isVisible())
        return;
    if (!animated) {
        fade_->stop();
        fadingOut_ = false;
        panel_->QWidget::hide();
        panel_->setWindowOpacity(1.0);
        return;
    }
    // A second animated hide during a fade-out leaves the running one alone instead of restarting
    // its 140 ms.
    if (fadingOut_)
        return;
    fade_->stop();
    fadingOut_ = true;
    fade_->setDuration(fadeOutMs);
    // Starting from the current opacity lets a hide in the middle of a fade-in continue down
    // without a jump.
    fade_->setStartValue(panel_->windowOpacity());
    fade_->setEndValue(0.0);
    fade_->start();
}

bool GlassWindow::isVisible() const
{
    // Stays true during a fade-out until the animation ends and the panel is hidden.
    return panel_->isVisible();
}

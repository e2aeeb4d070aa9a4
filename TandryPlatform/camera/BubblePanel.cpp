#include "camera/BubblePanel.h"

#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

#include <QMouseEvent>
#include <QRegion>

#include <cmath>

BubblePanel::BubblePanel(QWidget* parent)
    : QWidget(parent)
{
    // Unmanaged: a window manager stacks a focused full-screen window above every window it
    // manages, "keep above" ones included.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);

    shadow_ = new ExteriorRoundedShadowView(this);
    shadow_->lower();
}

void BubblePanel::setContentView(QWidget* view)
{
    delete contentView_;
    contentView_ = view;
    view->setParent(this);
    view->setGeometry(circleRect());
    view->raise();
}

QRect BubblePanel::circleGeometry() const { return geometry().marginsRemoved(shadowMargins); }

void BubblePanel::setCircleGeometry(const QRect& circle) { setGeometry(circle.marginsAdded(shadowMargins)); }

QRect BubblePanel::circleRect() const { return rect().marginsRemoved(shadowMargins); }

bool BubblePanel::showsShadow() const { return blends_; }

void BubblePanel::mousePressEvent(QMouseEvent* event)
{
    // Presses reach only the circle where the desktop limits the window's input; this keeps
    // the shadow inert where it cannot.
    const QRectF circle = circleRect();
    const QPointF fromCentre = event->position() - circle.center();
    const bool inCircle = std::hypot(fromCentre.x(), fromCentre.y()) <= circle.width() / 2;
    if (event->button() != Qt::LeftButton || !inCircle) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (onDragStarted)
        onDragStarted();
    dragOffset_ = event->globalPosition().toPoint() - pos();
    event->accept();
}

void BubblePanel::mouseMoveEvent(QMouseEvent* event)
{
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void BubblePanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragOffset_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragOffset_.reset();
    event->accept();
    if (onMoved)
        onMoved();
}

void BubblePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QRect circle = circleRect();
    if (contentView_)
        contentView_->setGeometry(circle);
    shadow_->setGeometry(rect());
    shadow_->setCardFrameInSelf(QRectF(circle));
    shadow_->setCornerRadius(circle.width() / 2.0);
    // Asking the desktop opens a connection of its own: not on every step of a resize.
    updateShape(false);
}

void BubblePanel::showEvent(QShowEvent* event)
{
    // Before the window is mapped: a compositing manager may have come or gone since the
    // last time.
    updateShape(true);
    QWidget::showEvent(event);
    if (auto* support = FloatingWindowSupport::installed()) {
        support->keepAbove(this);
        // The bubble stays up for long: a compositing manager that comes or goes meanwhile
        // would leave it without its shadow, or in a black box.
        if (!watchingBlending_) {
            watchingBlending_ = true;
            support->watchBlending(this, [this] {
                if (isVisible())
                    updateShape(true);
            });
        }
    }
}

void BubblePanel::updateShape(bool recheck)
{
    FloatingWindowSupport* support = FloatingWindowSupport::installed();
    if (recheck)
        blends_ = !support || support->blendsTranslucentWindows();
    const QRect circle = circleRect();
    shadow_->setVisible(blends_);
    if (blends_)
        clearMask();
    else
        setMask(QRegion(circle, QRegion::Ellipse));
    if (support && testAttribute(Qt::WA_WState_Created)) {
        const qreal scale = devicePixelRatioF();
        const QRect pixels(int(std::lround(circle.x() * scale)), int(std::lround(circle.y() * scale)),
                           int(std::lround(circle.width() * scale)), int(std::lround(circle.height() * scale)));
        support->setInputRegion(this, QRegion(pixels, QRegion::Ellipse));
    }
}

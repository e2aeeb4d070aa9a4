#include "camera/BubblePanel.h"

#include "windows/FloatingWindowSupport.h"

#include <QMouseEvent>
#include <QRegion>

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
}

void BubblePanel::setContentView(QWidget* view)
{
    delete contentView_;
    contentView_ = view;
    view->setParent(this);
    view->setGeometry(rect());
}

void BubblePanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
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
    if (event->button() != Qt::LeftButton) {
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
    if (contentView_)
        contentView_->setGeometry(rect());
    // A translucent window is not blended without a compositing manager: its clear pixels
    // would show black. The shape keeps the desktop visible around the circle either way.
    setMask(QRegion(rect(), QRegion::Ellipse));
}

void BubblePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* support = FloatingWindowSupport::installed())
        support->keepAbove(this);
}

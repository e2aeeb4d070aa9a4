#include "selection/OverlayWindow.h"

#include "selection/OverlayView.h"
#include "selection/SelectionOverlay.h"

#include <QGridLayout>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
// Tries, 50 ms apart, before the picker gives up on its grabs and lives with ordinary focus.
constexpr int grabAttemptLimit = 40;
} // namespace

OverlayWindow::OverlayWindow(QScreen* screen, SelectionOverlay* overlay, const QPixmap& backdrop)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                  | Qt::NoDropShadowWindowHint)
    , screen_(screen)
    , backdrop_(backdrop)
    , view_(new OverlayView(overlay, this))
    , grabRetry_(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Tandry Picker"));
    if (screen)
        setGeometry(screen->geometry());

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 0, 0);
    // The same shape on the window itself, so it shows before the pointer first moves.
    setCursor(view_->cursor());

    grabRetry_->setInterval(50);
    connect(grabRetry_, &QTimer::timeout, this, [this] {
        if (tryGrab() || ++grabAttempts_ >= grabAttemptLimit)
            grabRetry_->stop();
    });
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::orderFront()
{
    show();
    raise();
}

void OverlayWindow::makeKey()
{
    if (!isVisible())
        return;
    raise();
    // On X11 an override-redirect window gets the input focus directly. Under a Wayland
    // compositor (the picker on Xwayland) the grabs alone bring the keys: KWin takes the
    // keyboard from every window when an unmanaged one takes the focus.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        activateWindow();
    view_->setFocus(Qt::OtherFocusReason);
    grabAttempts_ = 0;
    if (!tryGrab())
        grabRetry_->start();
}

bool OverlayWindow::tryGrab()
{
    QWindow* handle = windowHandle();
    if (!handle || !isVisible())
        return false;
    // The view becomes Qt's grabber, so every key and pointer event reaches it wherever the
    // pointer is; the window's grabs make the server send them here even over other windows.
    view_->grabKeyboard();
    view_->grabMouse();
    const bool keyboard = handle->setKeyboardGrabEnabled(true);
    const bool pointer = handle->setMouseGrabEnabled(true);
    grabbed_ = keyboard && pointer;
    return grabbed_;
}

void OverlayWindow::orderOut()
{
    grabRetry_->stop();
    if (QWidget::mouseGrabber() == view_)
        view_->releaseMouse();
    if (QWidget::keyboardGrabber() == view_)
        view_->releaseKeyboard();
    if (QWindow* handle = windowHandle()) {
        handle->setMouseGrabEnabled(false);
        handle->setKeyboardGrabEnabled(false);
    }
    grabbed_ = false;
    hide();
}

void OverlayWindow::paintEvent(QPaintEvent*)
{
    if (backdrop_.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(rect(), backdrop_);
}

/*
 * Shows the toast card at the top right of the primary screen's work area, in a glass window that
 * never takes the keyboard. Its settings button opens the privacy pane it names, and
 * containsPointer is true only while the card is visible and under the pointer.
 */
#include "GlassToastWindow.h"

#include "pipeline/Permissions.h"
#include "views/ToastView.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

GlassToastWindow::GlassToastWindow(ToastModel& model, DesktopServices& services, Permissions& permissions)
    : view_(new ToastView(&model, &services))
{
    // The reference capture means permissions must outlive the view.
    view_->onOpenSettings = [&permissions](const std::string& pane) {
        permissions.openPrivacySettings(QString::fromStdString(pane));
    };
    glass_ = std::make_unique<GlassWindow>(view_, 20, GlassWindow::Level::statusBar, false);
    glass_->setAllowsKey(false);
}

GlassToastWindow::~GlassToastWindow() = default;

void GlassToastWindow::present()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) // no display at all: the toast cannot be placed
        return;
    const QSize size = glass_->fittingSize();
    const QRect work = FloatingWindowSupport::workAreaOf(screen);
    // Example: a work area 1920 wide at x 0 and a 300-wide card put it at x 1606, y 10.
    glass_->placeCard(QRectF(work.x() + work.width() - size.width() - rightGap, work.y() + topGap, size.width(),
                             size.height()));
    glass_->show(false, true);
}

void GlassToastWindow::hide(bool animated) { glass_->hide(animated); }

bool GlassToastWindow::containsPointer() const
{
    return glass_->isVisible() && glass_->panel()->frameGeometry().contains(QCursor::pos());
}

#include "AppRecorderWindows.h"

#include "GlassCountdownWindow.h"
#include "GlassHudWindow.h"
#include "GlassToastWindow.h"
#include "DesktopWindowPick.h"
#include "camera/CameraBubble.h"
#include "portal/PortalCaptureService.h"
#include "selection/AreaFrameWindow.h"
#include "selection/SelectionOverlay.h"
#include "selection/WindowCandidates.h"
#include "windows/GlassWindow.h"
#include "x11/X11Compositing.h"
#include "x11/X11ScreenSettle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace {

// The frame around a recorded area, shown until the recording's end destroys it.
class ShownAreaFrame final : public AreaFrame {
public:
    explicit ShownAreaFrame(const QRectF& area) : window_(area) {}
    void show() override { window_.show(); }

private:
    AreaFrameWindow window_;
};

// The picker over a desktop without a compositing manager dims a still picture of each
// display, which must show the desktop alone. The click that starts a pick closes the
// options panel (and any toast) a moment before: their pixels stay on the screen until the
// windows they covered draw themselves again, so the picture is taken only once they have.
class PickerOverSettledScreen final : public SelectionOverlayWindow {
public:
    explicit PickerOverSettledScreen(std::unique_ptr<SelectionOverlay> picker) : picker_(std::move(picker)) {}
    ~PickerOverSettledScreen() override
    {
        if (settle_)
            settle_->deleteLater(); // it may be the one calling back
    }

    void begin(std::function<void(std::optional<SelectionResult>)> completion) override
    {
        if (settle_)
            settle_->deleteLater();
        completion_ = std::move(completion);
        settle_ = new X11ScreenSettle(ownWindowsGone, [this] {
            settle_->deleteLater();
            settle_ = nullptr;
            picker_->begin(std::exchange(completion_, nullptr));
        });
    }

    void finish(std::optional<SelectionResult> result) override
    {
        if (settle_) { // cancelled while the screen settled: no picker was shown
            settle_->deleteLater();
            settle_ = nullptr;
            if (auto completion = std::exchange(completion_, nullptr))
                completion(std::move(result));
            return;
        }
        picker_->finish(std::move(result));
    }

private:
    // The program's glass windows (panel, toast, HUD, countdown) are off the screen; the
    // camera bubble is on it and belongs in the picture.
    static bool ownWindowsGone()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::none_of(windows.begin(), windows.end(),
                            [](const QWidget* w) { return qobject_cast<const LiquidGlassPanel*>(w) && w->isVisible(); });
    }

    std::unique_ptr<SelectionOverlay> picker_;
    QPointer<X11ScreenSettle> settle_;
    std::function<void(std::optional<SelectionResult>)> completion_;
};

} // namespace

AppRecorderWindows::AppRecorderWindows(Permissions& permissions, DesktopServices& services, CaptureService& capture,
                                       DefaultsStore& defaults)
    : permissions_(permissions), services_(services), capture_(capture), defaults_(defaults)
{
}

QList<QScreen*> AppRecorderWindows::screens() const
{
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    return screens;
}

std::unique_ptr<CountdownWindow> AppRecorderWindows::makeCountdownWindow(RecorderController& recorder)
{
    return std::make_unique<GlassCountdownWindow>(recorder);
}

std::unique_ptr<HudWindow> AppRecorderWindows::makeHud(RecorderController& recorder)
{
    return std::make_unique<GlassHudWindow>(recorder);
}

std::unique_ptr<ToastWindow> AppRecorderWindows::makeToast(ToastModel& model)
{
    return std::make_unique<GlassToastWindow>(model, services_, permissions_);
}

std::unique_ptr<AreaFrame> AppRecorderWindows::makeAreaFrame(const QRectF& area)
{
    return std::make_unique<ShownAreaFrame>(area);
}

std::unique_ptr<CameraBubbleWindow> AppRecorderWindows::makeCameraBubble()
{
    return std::make_unique<CameraBubble>(defaults_);
}

std::unique_ptr<SelectionOverlayWindow> AppRecorderWindows::makeSelectionOverlay(CaptureMode mode)
{
    // On Wayland the desktop's chooser picks the window (or says it can't).
    if (mode == CaptureMode::window && dynamic_cast<PortalCaptureService*>(&capture_))
        return std::make_unique<DesktopWindowPick>([] { return PortalCaptureService::offersWindows(); },
                                                   [this](const std::string& message) {
                                                       if (onNotice)
                                                           onNotice(message);
                                                   });
    QList<WindowCandidate> candidates;
    if (mode == CaptureMode::window)
        candidates = WindowCandidates::current(capture_, QCoreApplication::applicationPid());
    // Without a compositing manager a translucent window shows black where it is clear, so
    // the overlay then dims a still picture of each display instead.
    if (X11Compositing::isActive())
        return std::make_unique<SelectionOverlay>(mode, std::move(candidates), SelectionOverlay::Backdrop::live);
    return std::make_unique<PickerOverSettledScreen>(
        std::make_unique<SelectionOverlay>(mode, std::move(candidates), SelectionOverlay::Backdrop::frozen));
}

std::optional<QString> AppRecorderWindows::chooseFolder(const QString& start)
{
    QFileDialog dialog(nullptr, QString(), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // The program has no window of its own in front: bring the dialog there.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

#include "AppRecorderWindows.h"

#include "GlassCountdownWindow.h"
#include "GlassHudWindow.h"
#include "GlassToastWindow.h"
#include "DesktopWindowPick.h"
#include "Platform.h"
#include "desktop/PortalFolderChooser.h"
#include "selection/AreaFrameWindow.h"
#include "selection/SelectionOverlay.h"
#include "selection/WindowCandidates.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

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
    PickerOverSettledScreen(std::unique_ptr<SelectionOverlay> picker, FloatingWindowSupport& support)
        : picker_(std::move(picker)), support_(support)
    {
    }

    void begin(std::function<void(std::optional<SelectionResult>)> completion) override
    {
        completion_ = std::move(completion);
        // A new wait replaces an earlier one: the context goes, and with it that wait.
        waiting_ = std::make_unique<QObject>();
        support_.whenScreenSettled(waiting_.get(), ownWindowsGone, [this] {
            waiting_.release()->deleteLater(); // it may be the one calling back
            picker_->begin(std::exchange(completion_, nullptr));
        });
    }

    void finish(std::optional<SelectionResult> result) override
    {
        if (waiting_) { // cancelled while the screen settled: no picker was shown
            waiting_.release()->deleteLater();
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
    FloatingWindowSupport& support_;
    std::unique_ptr<QObject> waiting_;
    std::function<void(std::optional<SelectionResult>)> completion_;
};

} // namespace

AppRecorderWindows::AppRecorderWindows(DesktopServices& services, Platform& platform)
    : services_(services), platform_(platform)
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
    return std::make_unique<GlassToastWindow>(model, services_, *platform_.permissions);
}

std::unique_ptr<AreaFrame> AppRecorderWindows::makeAreaFrame(const QRectF& area)
{
    return std::make_unique<ShownAreaFrame>(area);
}

std::unique_ptr<CameraBubbleWindow> AppRecorderWindows::makeCameraBubble()
{
    return platform_.makeCameraBubble();
}

RecorderWindows::WindowPick AppRecorderWindows::windowPick() const { return platform_.capabilities.windowPick; }

std::unique_ptr<SelectionOverlayWindow> AppRecorderWindows::makeSelectionOverlay(CaptureMode mode)
{
    // Where the desktop's chooser picks the window, it does so at the start (or the pick
    // says it can't). It is asked again there: the desktop's screen sharing may have come
    // or gone since the platform was loaded.
    if (mode == CaptureMode::window && windowPick() != WindowPick::ownPicker)
        return std::make_unique<DesktopWindowPick>(platform_.windowChooser, [this](const std::string& message) {
            if (onNotice)
                onNotice(message);
        });
    QList<WindowCandidate> candidates;
    if (mode == CaptureMode::window)
        candidates = WindowCandidates::current(*platform_.capture, QCoreApplication::applicationPid());
    // Without a compositing manager a translucent window shows black where it is clear, so
    // the overlay then dims a still picture of each display instead.
    const bool blends = platform_.floatingWindows && platform_.floatingWindows->blendsTranslucentWindows();
    if (blends || !platform_.floatingWindows)
        return std::make_unique<SelectionOverlay>(mode, std::move(candidates),
                                                  blends ? SelectionOverlay::Backdrop::live : SelectionOverlay::Backdrop::frozen);
    return std::make_unique<PickerOverSettledScreen>(
        std::make_unique<SelectionOverlay>(mode, std::move(candidates), SelectionOverlay::Backdrop::frozen),
        *platform_.floatingWindows);
}

std::optional<QString> AppRecorderWindows::chooseFolder(const QString& start)
{
    // The desktop's own chooser where its portal has one; Qt's dialog otherwise.
    const PortalFolderChooser::Result portal = PortalFolderChooser::choose(start, QStringLiteral("Choose a Folder for Recordings"));
    if (portal.outcome == PortalFolderChooser::Outcome::chosen)
        return portal.folder;
    if (portal.outcome == PortalFolderChooser::Outcome::cancelled)
        return std::nullopt;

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

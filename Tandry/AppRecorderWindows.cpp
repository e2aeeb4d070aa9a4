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

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

namespace {

// The frame around a recorded area, shown until the recording's end destroys it.
class ShownAreaFrame final : public AreaFrame {
public:
    explicit ShownAreaFrame(const QRectF& area) : window_(area) {}
    void show() override { window_.show(); }

private:
    AreaFrameWindow window_;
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

std::unique_ptr<SelectionOverlayWindow> AppRecorderWindows::makeSelectionOverlay(CaptureMode mode)
{
    using WindowPick = PlatformCapabilities::WindowPick;
    const WindowPick windowPick = platform_.capabilities.windowPick;
    // Where the desktop's chooser picks the window, it does so at the start (or the pick
    // says it can't).
    if (mode == CaptureMode::window && windowPick != WindowPick::ownPicker)
        return std::make_unique<DesktopWindowPick>(
            windowPick == WindowPick::desktopChooser ? platform_.windowChooser : DesktopWindowChooser{},
            [this](const std::string& message) {
                if (onNotice)
                    onNotice(message);
            });
    QList<WindowCandidate> candidates;
    if (mode == CaptureMode::window)
        candidates = WindowCandidates::current(*platform_.capture, QCoreApplication::applicationPid());
    // Without a compositing manager a translucent window shows black where it is clear, so
    // the overlay then dims a still picture of each display instead.
    const bool blends = platform_.floatingWindows && platform_.floatingWindows->blendsTranslucentWindows();
    return std::make_unique<SelectionOverlay>(mode, std::move(candidates),
                                              blends ? SelectionOverlay::Backdrop::live : SelectionOverlay::Backdrop::frozen);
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

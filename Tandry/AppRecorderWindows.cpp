#include "AppRecorderWindows.h"

#include "GlassCountdownWindow.h"
#include "GlassHudWindow.h"
#include "GlassToastWindow.h"
#include "selection/AreaFrameWindow.h"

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

class HiddenCameraBubble final : public CameraBubbleWindow {
public:
    void show(const std::optional<QString>&) override {}
    void hide() override {}
    bool isVisible() const override { return false; }
    uint32_t windowID() const override { return 0; }
};

class NoPickOverlay final : public SelectionOverlayWindow {
public:
    void begin(std::function<void(std::optional<SelectionResult>)> completion) override
    {
        completion_ = std::move(completion);
        finish(std::nullopt);
    }
    void finish(std::optional<SelectionResult> result) override
    {
        if (auto completion = std::exchange(completion_, nullptr))
            completion(std::move(result));
    }

private:
    std::function<void(std::optional<SelectionResult>)> completion_;
};

} // namespace

AppRecorderWindows::AppRecorderWindows(Permissions& permissions, DesktopServices& services)
    : permissions_(permissions), services_(services)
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

std::unique_ptr<CameraBubbleWindow> AppRecorderWindows::makeCameraBubble() { return std::make_unique<HiddenCameraBubble>(); }

std::unique_ptr<SelectionOverlayWindow> AppRecorderWindows::makeSelectionOverlay(CaptureMode)
{
    return std::make_unique<NoPickOverlay>();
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

#include "AppRecorderWindows.h"

#include "pipeline/Permissions.h"
#include "views/ToastView.h"
#include "windows/GlassWindow.h"

#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

namespace {

class GlassToastWindow final : public ToastWindow {
public:
    GlassToastWindow(ToastModel& model, DesktopServices& services, Permissions& permissions)
    {
        auto* view = new ToastView(&model, &services);
        view->onOpenSettings = [&permissions](const std::string& pane) {
            permissions.openPrivacySettings(QString::fromStdString(pane));
        };
        glass_ = std::make_unique<GlassWindow>(view, 20, GlassWindow::Level::statusBar, false);
        glass_->setAllowsKey(false);
    }

    void present() override
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) // no display at all: the toast cannot be placed
            return;
        const QSize size = glass_->fittingSize();
        const QRect work = screen->availableGeometry();
        // Top right, 14 points in from the right and 10 below the top of the work area.
        glass_->placeCard(QRectF(work.right() + 1 - size.width() - 14, work.top() + 10, size.width(), size.height()));
        glass_->show(false, true);
    }
    void hide(bool animated) override { glass_->hide(animated); }
    bool containsPointer() const override
    {
        return glass_->isVisible() && glass_->panel()->frameGeometry().contains(QCursor::pos());
    }

private:
    std::unique_ptr<GlassWindow> glass_;
};

class HiddenCountdown final : public CountdownWindow {
public:
    void showOn(QScreen*) override {}
    void hideNow() override {}
    bool isVisible() const override { return false; }
};

class HiddenHud final : public HudWindow {
public:
    void showOn(QScreen*) override {}
    void hide(bool) override {}
    bool isVisible() const override { return false; }
};

class HiddenAreaFrame final : public AreaFrame {
public:
    void show() override {}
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

std::unique_ptr<CountdownWindow> AppRecorderWindows::makeCountdownWindow(RecorderController&)
{
    return std::make_unique<HiddenCountdown>();
}

std::unique_ptr<HudWindow> AppRecorderWindows::makeHud(RecorderController&) { return std::make_unique<HiddenHud>(); }

std::unique_ptr<ToastWindow> AppRecorderWindows::makeToast(ToastModel& model)
{
    return std::make_unique<GlassToastWindow>(model, services_, permissions_);
}

std::unique_ptr<AreaFrame> AppRecorderWindows::makeAreaFrame(const QRectF&) { return std::make_unique<HiddenAreaFrame>(); }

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

QCoro::Task<RecordingStarter::Result> UnavailableRecordingStarter::start(Request, std::function<void(RecordingOutcome)>)
{
    co_return Result(TandryError::writerSetupFailed("This build cannot record yet."));
}

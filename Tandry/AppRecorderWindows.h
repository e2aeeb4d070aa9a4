#pragma once

#include "control/RecorderWindows.h"
#include "control/RecordingStarter.h"

class DesktopServices;
class Permissions;

// The recorder's windows in the application. The toast is the real glass card; the
// countdown, HUD, area frame, camera bubble and picker stand in invisibly until their
// windows are wired in: the picker ends with nothing picked and the bubble shows nothing.
class AppRecorderWindows final : public RecorderWindows {
public:
    // Neither is owned; both outlive the windows made here.
    AppRecorderWindows(Permissions& permissions, DesktopServices& services);

    QList<QScreen*> screens() const override;
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController& recorder) override;
    std::unique_ptr<HudWindow> makeHud(RecorderController& recorder) override;
    std::unique_ptr<ToastWindow> makeToast(ToastModel& model) override;
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF& area) override;
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override;
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode mode) override;
    std::optional<QString> chooseFolder(const QString& start) override;

private:
    Permissions& permissions_;
    DesktopServices& services_;
};

// Until the capture engine is wired in, every start ends in an error toast.
class UnavailableRecordingStarter final : public RecordingStarter {
public:
    QCoro::Task<Result> start(Request request, std::function<void(RecordingOutcome)> onUnexpectedStop) override;
};

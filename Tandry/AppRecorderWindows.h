#pragma once

#include "control/RecorderWindows.h"

#include <functional>
#include <string>

class DesktopServices;
struct Platform;

// The recorder's windows in the application.
class AppRecorderWindows final : public RecorderWindows {
public:
    // Neither is owned; both outlive the windows made here. The window list for the
    // picker, how windows are picked, the camera bubble and the toast's access check come
    // from `platform`.
    AppRecorderWindows(DesktopServices& services, Platform& platform);

    QList<QScreen*> screens() const override;
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController& recorder) override;
    std::unique_ptr<HudWindow> makeHud(RecorderController& recorder) override;
    std::unique_ptr<ToastWindow> makeToast(ToastModel& model) override;
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF& area) override;
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override;
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode mode) override;
    // As the platform states it.
    WindowPick windowPick() const override;
    std::optional<QString> chooseFolder(const QString& start) override;

    // A message for the user from a pick that cannot happen (window mode on a desktop that
    // shares no windows); the application shows it as an error toast.
    std::function<void(const std::string&)> onNotice;

private:
    DesktopServices& services_;
    Platform& platform_;
};

#pragma once

#include "control/RecorderWindows.h"

#include <functional>
#include <string>

class CaptureService;
class DefaultsStore;
class DesktopServices;
class Permissions;

// The recorder's windows in the application.
class AppRecorderWindows final : public RecorderWindows {
public:
    // None is owned; all outlive the windows made here. The window list for the picker
    // comes from `capture`; the camera bubble keeps its size and place in `defaults`.
    AppRecorderWindows(Permissions& permissions, DesktopServices& services, CaptureService& capture,
                       DefaultsStore& defaults);

    QList<QScreen*> screens() const override;
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController& recorder) override;
    std::unique_ptr<HudWindow> makeHud(RecorderController& recorder) override;
    std::unique_ptr<ToastWindow> makeToast(ToastModel& model) override;
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF& area) override;
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override;
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode mode) override;
    std::optional<QString> chooseFolder(const QString& start) override;

    // A message for the user from a pick that cannot happen (window mode on a desktop that
    // shares no windows); the application shows it as an error toast.
    std::function<void(const std::string&)> onNotice;

private:
    Permissions& permissions_;
    DesktopServices& services_;
    CaptureService& capture_;
    DefaultsStore& defaults_;
};

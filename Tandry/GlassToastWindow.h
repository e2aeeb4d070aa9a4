#pragma once

#include "control/RecorderWindows.h"

#include <memory>

class DesktopServices;
class GlassWindow;
class Permissions;
class ToastView;

// The toast card at the top right of the primary screen's work area. It never takes the
// keyboard; its buttons open the file, the folder or the privacy settings.
class GlassToastWindow final : public ToastWindow {
public:
    GlassToastWindow(ToastModel& model, DesktopServices& services, Permissions& permissions);
    ~GlassToastWindow() override;

    void present() override;
    void hide(bool animated) override;
    bool containsPointer() const override;

    GlassWindow& glass() const { return *glass_; }
    ToastView& view() const { return *view_; }

    // From the right edge and below the top of the work area.
    static constexpr int rightGap = 14;
    static constexpr int topGap = 10;

private:
    ToastView* view_;
    std::unique_ptr<GlassWindow> glass_;
};

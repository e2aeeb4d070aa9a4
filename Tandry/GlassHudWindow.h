#pragma once

#include "control/RecorderWindows.h"

#include <memory>

class GlassWindow;
class RecordingHUDView;

// The heads-up display of a recording: a movable glass card near the bottom of the screen
// that follows the recorder's phase and elapsed time and sends it pause, stop and discard.
// It never takes the keyboard.
class GlassHudWindow final : public HudWindow {
public:
    explicit GlassHudWindow(RecorderController& recorder);
    ~GlassHudWindow() override;

    void showOn(QScreen* screen) override;
    void hide(bool animated) override;
    bool isVisible() const override;

    GlassWindow& glass() const { return *glass_; }
    RecordingHUDView& view() const { return *view_; }

    // Above the bottom of the work area.
    static constexpr int bottomGap = 22;

private:
    RecorderController& recorder_;
    RecordingHUDView* view_;
    std::unique_ptr<GlassWindow> glass_;
};

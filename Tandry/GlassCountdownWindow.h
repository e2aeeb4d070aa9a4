#pragma once

#include "control/RecorderWindows.h"

#include <memory>

class CountdownView;
class GlassWindow;

// The countdown card: a glass window above everything, panels included, showing the
// recorder's seconds left; it takes the keyboard so Escape can cancel.
class GlassCountdownWindow final : public CountdownWindow {
public:
    explicit GlassCountdownWindow(RecorderController& recorder);
    ~GlassCountdownWindow() override;

    void showOn(QScreen* screen) override;
    void hideNow() override;
    bool isVisible() const override;

    GlassWindow& glass() const { return *glass_; }
    CountdownView& view() const { return *view_; }

private:
    void grabKeys();

    RecorderController& recorder_;
    int grabTries_ = 0;
    CountdownView* view_;
    std::unique_ptr<GlassWindow> glass_;
};

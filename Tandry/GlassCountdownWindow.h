#pragma once

#include "control/RecorderWindows.h"

#include <QObject>

#include <memory>

class CountdownView;
class GlassWindow;

// The countdown card: a glass window above everything, panels included, showing the
// recorder's seconds left; it asks for the keyboard so Escape can cancel, and says "Esc to
// cancel" only while it holds it: on sway no X11 window above everything ever gets the
// keyboard, and an X11 window manager may refuse it too.
class GlassCountdownWindow final : public QObject, public CountdownWindow {
public:
    explicit GlassCountdownWindow(RecorderController& recorder);
    ~GlassCountdownWindow() override;

    void showOn(QScreen* screen) override;
    void hideNow() override;
    bool isVisible() const override;

    GlassWindow& glass() const { return *glass_; }
    CountdownView& view() const { return *view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void grabKeys();

    RecorderController& recorder_;
    int grabTries_ = 0;
    CountdownView* view_;
    std::unique_ptr<GlassWindow> glass_;
};

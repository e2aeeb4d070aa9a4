#pragma once

#include "Platform.h"
#include "control/RecorderWindows.h"

#include <functional>
#include <string>

// Window mode where the desktop's own chooser picks the window when the recording starts
// (the ScreenCast portal), so there is nothing for Tandry's picker to show. Where the
// desktop's screen sharing offers no windows at all (wlroots desktops), or no window can
// be recorded on this platform, the pick ends at once and `onUnavailable` says so,
// instead of recording something else.
class DesktopWindowPick final : public SelectionOverlayWindow {
public:
    static constexpr const char* noWindowsMessage =
        "This desktop's screen sharing offers no single windows. Record the display or an area instead.";

    // The chooser's `offersWindows` is asked at begin; without one no window is offered.
    DesktopWindowPick(DesktopWindowChooser chooser, std::function<void(const std::string&)> onUnavailable);

    void begin(std::function<void(std::optional<SelectionResult>)> completion) override;
    void finish(std::optional<SelectionResult> result) override;

private:
    DesktopWindowChooser chooser_;
    std::function<void(const std::string&)> onUnavailable_;
    std::function<void(std::optional<SelectionResult>)> completion_;
};

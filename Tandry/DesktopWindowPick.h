#pragma once

#include "control/RecorderWindows.h"

#include <functional>
#include <string>

// Window mode on a Wayland desktop: the desktop's own chooser picks the window when the
// recording starts, so there is nothing for Tandry's picker to show. Where the desktop's
// screen sharing offers no windows at all (wlroots desktops), the pick ends at once and
// `onUnavailable` says so, instead of recording something else.
class DesktopWindowPick final : public SelectionOverlayWindow {
public:
    static constexpr const char* noWindowsMessage =
        "This desktop's screen sharing offers no single windows. Record the display or an area instead.";

    // `offersWindows` is asked at begin.
    DesktopWindowPick(std::function<bool()> offersWindows, std::function<void(const std::string&)> onUnavailable);

    void begin(std::function<void(std::optional<SelectionResult>)> completion) override;
    void finish(std::optional<SelectionResult> result) override;

private:
    std::function<bool()> offersWindows_;
    std::function<void(const std::string&)> onUnavailable_;
    std::function<void(std::optional<SelectionResult>)> completion_;
};

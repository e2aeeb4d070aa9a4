#pragma once

#include "pipeline/ShareableContent.h"

#include <vector>

// What a capture stream records: a whole display minus some applications' windows (with
// exceptions), or one window alone.
class ContentFilter {
public:
    enum class Kind { display, window };

    static ContentFilter display(CaptureDisplay display, std::vector<int64_t> excludingApplications = {},
                                 std::vector<uint32_t> exceptingWindows = {});
    // `scale` is the pixels-per-point of the display the window is on.
    static ContentFilter window(CaptureWindow window, double scale);

    Kind kind() const { return kind_; }
    const CaptureDisplay& capturedDisplay() const { return display_; }
    const CaptureWindow& capturedWindow() const { return window_; }
    const std::vector<int64_t>& excludedProcessIDs() const { return excludedProcessIDs_; }
    const std::vector<uint32_t>& exceptedWindowIDs() const { return exceptedWindowIDs_; }

    // The captured content in points: origin 0, the display's or the window's size.
    Rect contentRect() const;
    double pointPixelScale() const { return scale_; }

    // Whether a window of this process, with this id, is left out of a display capture.
    bool excludes(int64_t processID, uint32_t windowID) const;

private:
    Kind kind_ = Kind::display;
    CaptureDisplay display_;
    CaptureWindow window_;
    std::vector<int64_t> excludedProcessIDs_;
    std::vector<uint32_t> exceptedWindowIDs_;
    double scale_ = 1;
};

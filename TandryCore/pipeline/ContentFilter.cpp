/*
 * Builds the two kinds of capture filter (a whole display minus some applications, or one window)
 * and answers, for display captures only, whether a given window is left out.
 */
#include "pipeline/ContentFilter.h"

#include <algorithm>

ContentFilter ContentFilter::display(CaptureDisplay display, std::vector<int64_t> excludingApplications,
                                     std::vector<uint32_t> exceptingWindows)
{
    ContentFilter filter;
    filter.kind_ = Kind::display;
    // The scale is read from the display before the display is moved into the filter.
    filter.scale_ = display.pointPixelScale;
    filter.display_ = std::move(display);
    filter.excludedProcessIDs_ = std::move(excludingApplications);
    filter.exceptedWindowIDs_ = std::move(exceptingWindows);
    return filter;
}

ContentFilter ContentFilter::window(CaptureWindow window, double scale)
{
    ContentFilter filter;
    filter.kind_ = Kind::window;
    filter.window_ = std::move(window);
    filter.scale_ = scale;
    return filter;
}

Rect ContentFilter::contentRect() const
{
    // Only the captured source's size is kept, with its origin put at 0.
    const Rect& source = kind_ == Kind::display ? display_.frame : window_.frame;
    return {0, 0, source.width, source.height};
}

bool ContentFilter::excludes(int64_t processID, uint32_t windowID) const
{
    // Window filters exclude nothing, and process ID 0 is never excluded.
    if (kind_ != Kind::display || processID == 0)
        return false;
    const bool excludedApp = std::find(excludedProcessIDs_.begin(), excludedProcessIDs_.end(), processID)
                             != excludedProcessIDs_.end();
    const bool excepted = std::find(exceptedWindowIDs_.begin(), exceptedWindowIDs_.end(), windowID)
                          != exceptedWindowIDs_.end();
    // An excepted window stays in even when its application is excluded.
    return excludedApp && !excepted;
}

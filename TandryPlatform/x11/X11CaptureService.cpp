/*
 * Reads shareable content through an X connection opened for the call and closed on return,
 * passing ofMonitor so that displays get Qt's scales. It also creates X11 streams, which do
 * nothing until they are started.
 */
#include "x11/X11CaptureService.h"

#include "x11/DisplayScale.h"
#include "x11/X11CaptureStream.h"
#include "x11/X11Connection.h"
#include "x11/X11ShareableContent.h"

std::optional<ShareableContent> X11CaptureService::shareableContent(std::string* error)
{
    X11Connection x;
    return X11ShareableContent::read(x, error, DisplayScale::ofMonitor);
}

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(const ContentFilter& filter,
                                                             const StreamConfiguration& configuration,
                                                             StreamDelegate* delegate)
{
    return std::make_unique<X11CaptureStream>(filter, configuration, delegate);
}

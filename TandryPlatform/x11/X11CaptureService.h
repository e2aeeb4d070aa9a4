#pragma once

#include "pipeline/CaptureStream.h"

// The screen capture service on an X11 session.
class X11CaptureService final : public CaptureService {
public:
    std::optional<ShareableContent> shareableContent(std::string* error) override;
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;
};

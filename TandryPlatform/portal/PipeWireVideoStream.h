#pragma once

#include "media/FrameConverter.h"
#include "pipeline/CaptureGeometry.h"
#include "pipeline/MediaTime.h"
#include "pipeline/SampleBuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One PipeWire video stream from a screen-sharing node, read as shared-memory buffers
// (MemFd or MemPtr) in any of the 32-bit RGB layouts desktops send (BGRx, BGRA, RGBx,
// RGBA, xRGB, ARGB, xBGR, ABGR), turned into NV12 frames of a fixed size.
//
// Every buffer the compositor sends is a changed picture: it is cropped (`sourceRect`),
// scaled to fit and converted at once, because the buffer goes back to the compositor
// right after. Frames
// leave through `onFrame` at most once per `minimumInterval`; a picture arriving sooner
// waits for its turn and is replaced by a newer one (FramePacer). A compositor that sends
// pictures only when something changed sends nothing on a still screen: then an idle
// sample leaves every half second, so the recording repeats the still picture up to the
// present.
//
// Threads: `start` and `stop` from one controlling thread; `onFrame` and `onEnded` run
// on PipeWire's own thread and must only hand their sample on.
class PipeWireVideoStream {
public:
    struct Settings {
        int width = 0;                        // output size, even
        int height = 0;
        MediaTime minimumInterval = MediaTime(1, 60);
        int poolSize = 6;                     // frames that may be in flight
        std::optional<Rect> crop;             // in `cropSpace` units, top-left origin
        Size cropSpace;                       // the whole stream in the crop's units
        Size expectedPixels;                  // a hint for the format negotiation
        // The frames take the size of the first picture (a window the desktop's chooser
        // picked, whose size nobody knew before), fitted into width × height, and keep it:
        // later pictures of another size (the window resized) are scaled to fit it.
        bool sizedByFirstPicture = false;
    };
    using FrameHandler = std::function<void(const VideoSample&)>;
    using EndHandler = std::function<void(const std::string& message)>;

    PipeWireVideoStream(Settings settings, FrameHandler onFrame, EndHandler onEnded);

    // The part of a width × height buffer that is recorded, in its pixels. The compositor's
    // crop (SPA_META_VideoCrop) is the part of the buffer that holds the picture (a window
    // at the top-left of a monitor-sized buffer, say); without one, the whole buffer.
    // `area`, in units of `areaSpace` (the size of the whole picture in those units: the
    // display's points, so the ratio of the two is the output's scale), is taken from that
    // picture. Clamped to the picture and the buffer; empty when nothing is left.
    static PixelRect sourceRect(int width, int height, std::optional<PixelRect> compositorCrop,
                                const std::optional<Rect>& area, Size areaSpace);
    // The frame size for a first picture of width × height pixels, fitted into the
    // largest frame allowed: never enlarged, even.
    static PixelSize frameSizeFor(int width, int height, int largestWidth, int largestHeight);
    ~PipeWireVideoStream(); // stops

    // Connects over `fd` (taken over) to `nodeID` and waits, at most a few seconds, until
    // the first format is agreed and buffers flow. A message for the user on failure.
    std::optional<std::string> start(int fd, uint32_t nodeID);
    // A picture of the shared screen taken another way (a whole buffer of the stream's
    // kind, B, G, R, X in memory), which becomes the first frame if the stream has sent no
    // picture yet, as a desktop that sends only changes does on a still screen; a picture
    // from the stream replaces it as usual. Ignored once the stream has sent one. After a
    // successful start, from the controlling thread.
    void offerFirstPicture(const BgraImage& image);
    // Blocks until PipeWire's thread has ended; no handler runs afterwards.
    void stop();

    struct Counts {
        uint64_t buffers = 0;
        uint64_t complete = 0;
        uint64_t idle = 0;
    };
    Counts counts() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

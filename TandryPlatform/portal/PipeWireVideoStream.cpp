/*
 * Receives the shared screen from a PipeWire node reached through a file descriptor, converts the
 * newest picture of each buffer batch into a pooled VideoFrame, and passes it on through the frame
 * handler as FramePacer allows. start builds the thread loop, context, core, registry and stream,
 * points their callbacks at Impl, offers the accepted formats, and waits for streaming. After
 * that, process, paramChanged, stateChanged and tick all run on the loop's thread.
 * offerFirstPicture and stop take the loop lock, and counts takes its own mutex. stop undoes
 * whatever exists, and both the destructor and every failed start go through it.
 */
#include "portal/PipeWireVideoStream.h"

#include "media/FrameConverter.h"
#include "pipeline/FramePacer.h"

#include <libyuv/convert_argb.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// How long a stream may stay silent after a new format before it is restarted, and how
// long it idles then.
constexpr int64_t restartWaitNanoseconds = 400'000'000;
constexpr int64_t restartIdleNanoseconds = 100'000'000;

// Used both when sharing ends and when a failure brings no text of its own.
const char* const endedMessage = "The desktop stopped sharing the screen, so the recording ended.";

// The layouts accepted, by how their bytes lie in memory; the first is the one asked for.
const uint32_t acceptedFormats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                    SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                                    SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};

} // namespace

// All stream state; its address is the data pointer given to every PipeWire callback, which self
// turns back into Impl.
struct PipeWireVideoStream::Impl {
    Settings settings;
    FrameHandler onFrame;
    EndHandler onEnded;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    spa_source* timer = nullptr;
    // Hooks and event tables are registered by address, so they must stay here while their
    // listeners are registered; stop removes the registry and core hooks before destroying those
    // objects.
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_hook registryListener{};
    pw_core_events coreEvents{};
    pw_stream_events streamEvents{};
    pw_registry_events registryEvents{};
    // Compared in global_remove to notice the shared node going away.
    uint32_t nodeID = 0;

    // PipeWire's thread only, after start.
    spa_video_info_raw format{};
    // handle ignores every buffer until paramChanged has parsed a format, since the picture size
    // comes from it.
    bool formatKnown = false;
    // Set at the first STREAMING state; start waits for it, and end uses it to choose between
    // failure and onEnded.
    bool streaming = false;
    // Makes end act at most once.
    bool ended = false;
    // Read by start after its wait, when the stream ended before it ever streamed.
    std::string failure;
    // Set by stop under the lock, so the state changes its own disconnect causes call no end and
    // offerFirstPicture presents nothing.
    bool stopping = false;
    bool pictureSeen = false; // a picture of the screen was taken (from the stream or not)
    // A format agreed again while streaming (a window resized), until its first buffer;
    // and when the stream was set idle to restart a desktop that waits after that.
    std::optional<int64_t> renegotiatedAt;
    std::optional<int64_t> idledAt;
    FrameConverter converter;
    std::vector<uint8_t> reordered; // the picture in B, G, R, X order when sent otherwise
    // A frame whose use_count is 1 is held only here, so it may be converted into again.
    std::vector<std::shared_ptr<VideoFrame>> pool;
    std::shared_ptr<VideoFrame> pending; // the picture the pacer holds
    // Made in the constructor, so every callback can use it without a check.
    std::unique_ptr<FramePacer> pacer;

    // counts are written on the loop thread and read by counts() on any other, so they have a
    // mutex of their own rather than the loop lock.
    mutable std::mutex countsMutex;
    Counts counts;

    // Before streaming the message is kept for start to return; after, onEnded is called on the
    // loop thread. The signal wakes start's wait either way.
    void end(const std::string& message)
    {
        if (ended || stopping)
            return;
        ended = true;
        if (!streaming)
            failure = message;
        else if (onEnded)
            onEnded(message);
        pw_thread_loop_signal(loop, false);
    }

    void deliver(std::shared_ptr<VideoFrame> frame, int64_t time)
    {
        {
            std::lock_guard lock(countsMutex);
            ++counts.complete;
        }
        // The frame is moved out, so its use_count stays above 1 and freeFrame skips it until the
        // receiver lets go.
        onFrame({std::move(frame), MediaTime(time, MediaTime::hostTimescale), FrameStatus::complete});
    }

    // The frames in flight, of the settings' size, or of the first picture's.
    bool makePool(const PixelRect& firstPicture)
    {
        // Example: settings 1920×1080 sized by a 3840×2160 first picture give a scale of min(1,
        // 0.5, 0.5) = 0.5, so frameSizeFor asks for 1920×1080.
        PixelSize size{settings.width, settings.height};
        if (settings.sizedByFirstPicture)
            size = frameSizeFor(firstPicture.width, firstPicture.height, settings.width, settings.height);
        // At least two frames, so one can be filled while another is still with the receiver.
        for (int i = 0; i < std::max(2, settings.poolSize); ++i) {
            auto frame = VideoFrame::create(int(size.width), int(size.height));
            if (!frame) {
                // A partial pool is dropped, so present tries again with the next picture.
                pool.clear();
                return false;
            }
            pool.push_back(std::move(frame));
        }
        return true;
    }

    // A held picture not yet delivered is overwritten in place, so the pacer's one slot never
    // needs a second frame.
    std::shared_ptr<VideoFrame> freeFrame()
    {
        if (pending)
            return pending; // not handed out yet: a newer picture simply replaces it
        for (const auto& frame : pool)
            if (frame.use_count() == 1)
                return frame;
        return nullptr;
    }

    // All waiting buffers are taken, every one but the newest is returned at once, and only the
    // newest is converted; older pictures would be out of date anyway.
    void process()
    {
        pw_buffer* latest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
            if (latest)
                pw_stream_queue_buffer(stream, latest);
            latest = b;
        }
        if (!latest)
            return;
        handle(latest->buffer);
        // Returned only after handle, because the conversion reads the buffer's pixels in place.
        pw_stream_queue_buffer(stream, latest);
    }

    void handle(spa_buffer* buffer)
    {
        {
            std::lock_guard lock(countsMutex);
            ++counts.buffers;
        }
        // Any buffer, even an empty one, shows the desktop is sending again after a new format, so
        // the restart is called off.
        renegotiatedAt.reset();
        if (!formatKnown || buffer->n_datas < 1)
            return;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
            return;
        const spa_data& data = buffer->datas[0];
        if (!data.data || !data.chunk || data.chunk->size == 0)
            return; // a cursor-only or empty update: no new picture
        const int width = int(format.size.width), height = int(format.size.height);
        // A stride of 0 means rows packed at four bytes a pixel.
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
        // Checked in 64 bits: 1920×1080 with stride 7680 and offset 0 needs a maxsize of at least
        // 8,294,400 bytes.
        if (width <= 0 || height <= 0 || stride < width * 4
            || uint64_t(data.chunk->offset) + uint64_t(stride) * uint64_t(height) > uint64_t(data.maxsize))
            return;
        const uint8_t* pixels = static_cast<const uint8_t*>(data.data) + data.chunk->offset;

        BgraImage image{pixels, width, height, stride};
        // Other byte orders are copied into the reused scratch as B, G, R, X, so the converter
        // sees one layout.
        if (format.format != SPA_VIDEO_FORMAT_BGRx && format.format != SPA_VIDEO_FORMAT_BGRA) {
            reordered.resize(size_t(width) * size_t(height) * 4);
            uint8_t* out = reordered.data();
            const int outStride = width * 4;
            switch (format.format) {
            case SPA_VIDEO_FORMAT_RGBx:
            case SPA_VIDEO_FORMAT_RGBA: // R, G, B, A in memory: libyuv's "ABGR"
                libyuv::ABGRToARGB(pixels, stride, out, outStride, width, height);
                break;
            case SPA_VIDEO_FORMAT_xRGB:
            case SPA_VIDEO_FORMAT_ARGB: // A, R, G, B in memory: libyuv's "BGRA"
                libyuv::BGRAToARGB(pixels, stride, out, outStride, width, height);
                break;
            default: // xBGR, ABGR: A, B, G, R in memory: libyuv's "RGBA"
                libyuv::RGBAToARGB(pixels, stride, out, outStride, width, height);
                break;
            }
            image = BgraImage{out, width, height, outStride};
        }

        // The compositor's region of the buffer holding the picture; a zero-sized region is
        // ignored and the whole buffer is used.
        const auto* videoCrop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        std::optional<PixelRect> compositorCrop;
        if (videoCrop && videoCrop->region.size.width > 0 && videoCrop->region.size.height > 0)
            compositorCrop = PixelRect{videoCrop->region.position.x, videoCrop->region.position.y,
                                       int(videoCrop->region.size.width), int(videoCrop->region.size.height)};
        present(image, compositorCrop);
    }

    // One picture of the shared screen: cropped, converted and paced.
    void present(const BgraImage& image, std::optional<PixelRect> compositorCrop)
    {
        // Combines the compositor's region with the settings' area, which is given in areaSpace
        // units.
        const PixelRect crop = sourceRect(image.width, image.height, compositorCrop, settings.crop, settings.cropSpace);
        if (crop.width <= 0 || crop.height <= 0)
            return;
        // Frames sized by the first picture are made here from that picture's crop.
        if (pool.empty() && !makePool(crop))
            return;
        std::shared_ptr<VideoFrame> frame = freeFrame();
        if (!frame)
            return; // every frame in flight: this picture is dropped, the next one comes
        // Read before converting, so the picture's time does not include the conversion.
        const int64_t time = pacer->now();
        if (!converter.convert(image, crop, *frame))
            return;
        pictureSeen = true;
        // frame may be the pending one from freeFrame, so pending is cleared before it goes out.
        if (pacer->offerPicture(time) == FramePacer::Offer::sendNow) {
            pending.reset();
            deliver(std::move(frame), time);
        } else {
            // tick sends it later, stamped with pacer->heldAt().
            pending = std::move(frame);
        }
    }

    // Held pictures and, on a still screen, idle samples go out from the stream's timer.
    void tick()
    {
        // Runs at each tick, so the waits below are rounded up to the pacer's interval.
        restartAfterRenegotiation();
        switch (pacer->tick()) {
        case FramePacer::Tick::sendHeld:
            // exchange empties pending, so the next freeFrame looks in the pool again.
            deliver(std::exchange(pending, nullptr), pacer->heldAt());
            break;
        case FramePacer::Tick::sendIdle:
            {
                std::lock_guard lock(countsMutex);
                ++counts.idle;
            }
            // An idle sample carries no frame, only the time of the last picture sent.
            onFrame({nullptr, MediaTime(pacer->lastSent(), MediaTime::hostTimescale), FrameStatus::idle});
            break;
        case FramePacer::Tick::nothing:
            break;
        }
    }

    // KWin (5.27) stops sending after it agreed a new size with us: it waits for its
    // stream to be started again, which PipeWire does not do for a format changed in
    // place. Our side idling for a moment and coming back makes the graph pause and start
    // it. Done only when no buffer came for a while after the new format.
    void restartAfterRenegotiation()
    {
        // Example: a new format at t and no buffer by t + 400 ms sets the stream inactive; at t +
        // 500 ms it is set active again.
        const int64_t now = pacer->now();
        if (idledAt) {
            if (now - *idledAt >= restartIdleNanoseconds) {
                idledAt.reset();
                pw_stream_set_active(stream, true);
            }
            return;
        }
        if (renegotiatedAt && now - *renegotiatedAt >= restartWaitNanoseconds) {
            renegotiatedAt.reset();
            idledAt = now;
            pw_stream_set_active(stream, false);
        }
    }

    // Parses the agreed format and answers with the buffers and metadata wanted: 8 buffers within
    // 2 to 16, one block each, memfd or plain memory, plus header metadata for the corrupted flag
    // and the crop region handle reads.
    void paramChanged(uint32_t id, const spa_pod* param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw raw{};
        if (spa_format_video_raw_parse(param, &raw) < 0)
            return;
        // Only a change while already streaming arms the restart watch; the first format does not.
        if (formatKnown && streaming)
            renegotiatedAt = pacer->now();
        format = raw;
        formatKnown = true;

        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[3];
        const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
        spa_pod_frame f;
        spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
                            SPA_POD_CHOICE_FLAGS_Int(dataTypes), 0);
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
        spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        spa_pod_builder_add(&b, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                            SPA_POD_Int(int(sizeof(spa_meta_header))), 0);
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
        spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        spa_pod_builder_add(&b, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                            SPA_POD_Int(int(sizeof(spa_meta_region))), 0);
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
        pw_stream_update_params(stream, params, 3);
    }

    void stateChanged(pw_stream_state old, pw_stream_state state, const char* error)
    {
        (void)old;
        if (state == PW_STREAM_STATE_STREAMING) {
            // The pacer starts only at the first STREAMING state, not again when a restart brings
            // the stream back.
            if (!streaming)
                pacer->start(); // no picture yet: the first may go at once
            streaming = true;
            pw_thread_loop_signal(loop, false);
        } else if (state == PW_STREAM_STATE_ERROR) {
            end(error && *error ? std::string("The screen stream failed: ") + error + "." : endedMessage);
        } else if (state == PW_STREAM_STATE_UNCONNECTED && streaming) {
            end(endedMessage);
        }
    }
};

namespace {

PipeWireVideoStream::Impl* self(void* data) { return static_cast<PipeWireVideoStream::Impl*>(data); }

} // namespace

PipeWireVideoStream::PipeWireVideoStream(Settings settings, FrameHandler onFrame, EndHandler onEnded)
    : impl_(std::make_unique<Impl>())
{
    // pw_init runs once per process, however many streams are made.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    impl_->settings = std::move(settings);
    impl_->onFrame = std::move(onFrame);
    impl_->onEnded = std::move(onEnded);
    impl_->pacer = std::make_unique<FramePacer>(impl_->settings.minimumInterval);
}

// stop returns at once when no loop was made or stop already ran.
PipeWireVideoStream::~PipeWireVideoStream() { stop(); }

PixelRect PipeWireVideoStream::sourceRect(int width, int height, std::optional<PixelRect> compositorCrop,
                                          const std::optional<Rect>& area, Size areaSpace)
{
    // Keeps each edge within `within` and right and bottom no smaller than left and top, so a rect
    // partly or wholly outside gives a smaller or empty one, never a negative size.
    const auto clampedRect = [](long left, long top, long right, long bottom, const PixelRect& within) {
        left = std::clamp(left, long(within.x), long(within.x) + within.width);
        right = std::clamp(right, left, long(within.x) + within.width);
        top = std::clamp(top, long(within.y), long(within.y) + within.height);
        bottom = std::clamp(bottom, top, long(within.y) + within.height);
        return PixelRect{int(left), int(top), int(right - left), int(bottom - top)};
    };
    const PixelRect buffer{0, 0, std::max(0, width), std::max(0, height)};
    PixelRect picture = buffer;
    if (compositorCrop && compositorCrop->width > 0 && compositorCrop->height > 0)
        picture = clampedRect(compositorCrop->x, compositorCrop->y, long(compositorCrop->x) + compositorCrop->width,
                              long(compositorCrop->y) + compositorCrop->height, buffer);
    // Without an area, or with a space that is not positive, the whole picture is used.
    if (!area || !(areaSpace.width > 0) || !(areaSpace.height > 0))
        return picture;
    // Example: a 1920×1080 picture and an area at 100, 50, 400×300 in a 960×540 space give scales
    // of 2 and 2, so pixels 200, 100, 800×600.
    const double sx = picture.width / areaSpace.width, sy = picture.height / areaSpace.height;
    const Rect& r = *area;
    return clampedRect(picture.x + std::lround(r.x * sx), picture.y + std::lround(r.y * sy),
                       picture.x + std::lround((r.x + r.width) * sx), picture.y + std::lround((r.y + r.height) * sy), picture);
}

PixelSize PipeWireVideoStream::frameSizeFor(int width, int height, int largestWidth, int largestHeight)
{
    // The scale never exceeds 1, so pictures are shrunk to fit the largest size but never
    // enlarged.
    if (width <= 0 || height <= 0)
        return {0, 0};
    const double scale = std::min({1.0, double(largestWidth) / width, double(largestHeight) / height});
    return CaptureGeometry::outputPixelSize(Size{width * scale, height * scale}, 1, std::nullopt);
}

PipeWireVideoStream::Counts PipeWireVideoStream::counts() const
{
    // Returns a copy taken under the lock.
    std::lock_guard lock(impl_->countsMutex);
    return impl_->counts;
}

// Returns no value on success, or the message to show; up to pw_context_connect_fd each failure
// closes fd itself.
std::optional<std::string> PipeWireVideoStream::start(int fd, uint32_t nodeID)
{
    Impl& d = *impl_;
    // stop checks every object it frees, so it undoes just the part made so far.
    const auto failed = [&](std::string message) -> std::optional<std::string> {
        stop();
        return message;
    };
    // Even sizes only, since the frames carry chroma at half size.
    if (d.settings.width <= 0 || d.settings.height <= 0 || d.settings.width % 2 || d.settings.height % 2) {
        ::close(fd);
        return std::string("The recording size isn't supported.");
    }
    // Sized by the first picture, the frames are made when it comes.
    if (!d.settings.sizedByFirstPicture && !d.makePool(PixelRect{})) {
        ::close(fd);
        return std::string("The recording size isn't supported.");
    }
    d.nodeID = nodeID;
    d.loop = pw_thread_loop_new("tandry.pipewire", nullptr);
    if (!d.loop) {
        ::close(fd);
        return std::string("PipeWire can't be used here, so the screen can't be recorded.");
    }
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    if (!d.context || pw_thread_loop_start(d.loop) < 0) {
        ::close(fd);
        return failed("PipeWire can't be used here, so the screen can't be recorded.");
    }

    // Once the loop runs, callbacks may come at any time, so the core, registry and stream are
    // made and their listeners added under the lock.
    pw_thread_loop_lock(d.loop);
    d.core = pw_context_connect_fd(d.context, fd, nullptr, 0);
    if (!d.core) {
        pw_thread_loop_unlock(d.loop);
        return failed("The desktop's screen stream can't be reached.");
    }
    d.coreEvents.version = PW_VERSION_CORE_EVENTS;
    // Errors on other objects are ignored; one on the core, or a broken pipe, ends the stream.
    d.coreEvents.error = [](void* data, uint32_t id, int, int res, const char* message) {
        // The remote itself failing (the portal closed it, PipeWire went away) ends the stream.
        if (id == PW_ID_CORE || res == -EPIPE)
            self(data)->end(message && *message && res != -EPIPE ? std::string("The screen stream failed: ") + message + "."
                                                                   : endedMessage);
    };
    pw_core_add_listener(d.core, &d.coreListener, &d.coreEvents, &d);

    // The shared node disappearing is how a desktop ends sharing (its own stop button, the
    // output unplugged).
    d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
    d.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    d.registryEvents.global_remove = [](void* data, uint32_t id) {
        if (id == self(data)->nodeID)
            self(data)->end(endedMessage);
    };
    pw_registry_add_listener(d.registry, &d.registryListener, &d.registryEvents, &d);

    d.stream = pw_stream_new(d.core, "Tandry screen recording",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d.stream) {
        pw_thread_loop_unlock(d.loop);
        return failed("The desktop's screen stream can't be opened.");
    }
    d.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    d.streamEvents.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        self(data)->stateChanged(old, state, error);
    };
    d.streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) { self(data)->paramChanged(id, param); };
    d.streamEvents.process = [](void* data) { self(data)->process(); };
    pw_stream_add_listener(d.stream, &d.streamListener, &d.streamEvents, &d);

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // The expected size is only the default offered; any size from 1×1 to 16384×16384 is accepted.
    spa_rectangle defaultSize{uint32_t(std::max(1.0, d.settings.expectedPixels.width)),
                              uint32_t(std::max(1.0, d.settings.expectedPixels.height))};
    spa_rectangle minSize{1, 1}, maxSize{16384, 16384};
    // Example: a 16,666,666 ns interval offers 60 frames a second; the minimum of 0 also lets a
    // desktop send only on change.
    spa_fraction defaultRate{uint32_t(std::max<int64_t>(1, 1'000'000'000 / d.pacer->intervalNanoseconds())), 1};
    spa_fraction minRate{0, 1}, maxRate{1000, 1};
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    // The first value of an enum choice is its default, so BGRx appears once as the default and
    // once in the list.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, acceptedFormats[0]); // the default
    for (uint32_t format : acceptedFormats)
        spa_pod_builder_id(&b, format);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f))};

    // MAP_BUFFERS makes data.data point at mapped memory; DONT_RECONNECT makes a lost node end the
    // stream rather than link to another.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                       | PW_STREAM_FLAG_DONT_RECONNECT);
    if (pw_stream_connect(d.stream, PW_DIRECTION_INPUT, nodeID, flags, params, 1) < 0) {
        pw_thread_loop_unlock(d.loop);
        return failed("The desktop's screen stream can't be connected.");
    }

    // Idle frames and pictures held back by the minimum interval go out from this timer.
    d.timer = pw_loop_add_timer(
        pw_thread_loop_get_loop(d.loop), [](void* data, uint64_t) { self(data)->tick(); }, &d);
    // First tick after 1 ms, then one each pacer interval; 33,333,333 ns gives 0 s and 33,333,333
    // ns.
    timespec first{0, 1'000'000};
    const int64_t interval = d.pacer->intervalNanoseconds();
    timespec every{interval / 1'000'000'000, long(interval % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(d.loop), d.timer, &first, &every, false);

    // The wait wakes each second to check the deadline, or at once when stateChanged or end
    // signals.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!d.streaming && !d.ended && std::chrono::steady_clock::now() < deadline)
        pw_thread_loop_timed_wait(d.loop, 1);
    // Both read while still holding the lock, as the loop thread writes them.
    const bool streaming = d.streaming && !d.ended;
    const std::string failure = d.failure;
    pw_thread_loop_unlock(d.loop);
    if (!streaming)
        return failed(failure.empty() ? "The desktop's screen stream sent nothing." : failure);
    return std::nullopt;
}

// Presents a picture taken elsewhere, but only while streaming and before any picture has been
// taken.
void PipeWireVideoStream::offerFirstPicture(const BgraImage& image)
{
    Impl& d = *impl_;
    if (!d.loop || !image.pixels || image.width <= 0 || image.height <= 0)
        return;
    pw_thread_loop_lock(d.loop);
    if (d.streaming && !d.ended && !d.stopping && !d.pictureSeen)
        d.present(image, std::nullopt);
    pw_thread_loop_unlock(d.loop);
}

void PipeWireVideoStream::stop()
{
    Impl& d = *impl_;
    if (!d.loop)
        return;
    pw_thread_loop_lock(d.loop);
    // Set before disconnecting, so the state changes this causes end nothing.
    d.stopping = true;
    if (d.timer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(d.loop), d.timer);
    d.timer = nullptr;
    if (d.stream) {
        pw_stream_disconnect(d.stream);
        pw_stream_destroy(d.stream);
        d.stream = nullptr;
    }
    if (d.registry) {
        spa_hook_remove(&d.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d.registry));
        d.registry = nullptr;
    }
    if (d.core) {
        spa_hook_remove(&d.coreListener);
        pw_core_disconnect(d.core);
        d.core = nullptr;
    }
    pw_thread_loop_unlock(d.loop);
    // The loop thread is stopped after unlocking, and the context is destroyed only once no
    // callback can run.
    pw_thread_loop_stop(d.loop);
    if (d.context)
        pw_context_destroy(d.context);
    d.context = nullptr;
    pw_thread_loop_destroy(d.loop);
    d.loop = nullptr;
    // The held picture goes back to the pool rather than waiting for a tick that will not come.
    d.pending.reset();
}

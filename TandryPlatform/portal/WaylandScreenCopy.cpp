/*
 * Takes one still picture of a single Wayland output through the wlroots screen-copy protocol,
 * using hand-written protocol tables. `capture` connects to the compositor and collects globals
 * through `onGlobal` into a `Session`. When there are several outputs, it picks one by asking
 * xdg-output where each lies. It then asks for a frame and waits in `Session::dispatchUntil` while
 * the frame listener has `onBuffer` map a shared-memory buffer and request the copy. It converts
 * the bytes into a packed top-to-bottom `Picture`. The `Session` destructor releases every proxy,
 * the buffer and the mapping on every return path.
 */
#include "portal/WaylandScreenCopy.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The protocols' tables, written out here so that no protocol file needs to be installed
// to build: xdg-output (where each output lies in the layout) and wlroots' screen copy,
// version 1 (a copy of the whole output into a shared-memory buffer).
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Declared ahead because the request table of the manager names this interface before it is
// defined further down; the tables refer to each other.
extern const wl_interface xdgOutputInterface;
const wl_interface* getXdgOutputTypes[] = {&xdgOutputInterface, &wl_output_interface};
// The request order fixes the opcodes: index 1 is get_xdg_output, which `capture` sends through
// `wl_proxy_marshal_constructor(..., 1, ...)`.
const wl_message xdgManagerRequests[] = {{"destroy", "", noTypes}, {"get_xdg_output", "no", getXdgOutputTypes}};
const wl_interface xdgOutputManagerInterface = {"zxdg_output_manager_v1", 2, 2, xdgManagerRequests, 0, nullptr};
const wl_message xdgOutputRequests[] = {{"destroy", "", noTypes}};
// The event order must match the fields of `XdgOutputListener`, because libwayland calls a
// listener's function pointers by event index.
const wl_message xdgOutputEvents[] = {{"logical_position", "ii", noTypes}, {"logical_size", "ii", noTypes},
                                      {"done", "", noTypes},         {"name", "2s", noTypes},
                                      {"description", "2s", noTypes}};
// The counts 1 and 5 must equal the lengths of `xdgOutputRequests` and `xdgOutputEvents`.
const wl_interface xdgOutputInterface = {"zxdg_output_v1", 2, 1, xdgOutputRequests, 5, xdgOutputEvents};

extern const wl_interface copyFrameInterface;
// Each entry pairs with an argument of the request in order: the new frame first and the output
// last, with null for plain integers.
const wl_interface* captureOutputTypes[] = {&copyFrameInterface, nullptr, &wl_output_interface};
const wl_interface* captureRegionTypes[] = {&copyFrameInterface, nullptr, &wl_output_interface, nullptr,
                                            nullptr,             nullptr, nullptr};
const wl_message copyManagerRequests[] = {{"capture_output", "nio", captureOutputTypes},
                                          {"capture_output_region", "nioiiii", captureRegionTypes},
                                          {"destroy", "", noTypes}};
// Three requests are listed; the registry binds this manager at version 1, and only
// `capture_output` (opcode 0) is sent.
const wl_interface copyManagerInterface = {"zwlr_screencopy_manager_v1", 1, 3, copyManagerRequests, 0, nullptr};
const wl_interface* copyTypes[] = {&wl_buffer_interface};
const wl_message copyFrameRequests[] = {{"copy", "o", copyTypes}, {"destroy", "", noTypes}};
// The order must match `CopyFrameListener`: buffer, flags, ready, failed.
const wl_message copyFrameEvents[] = {{"buffer", "uuuu", noTypes},
                                      {"flags", "u", noTypes},
                                      {"ready", "uuu", noTypes},
                                      {"failed", "", noTypes}};
const wl_interface copyFrameInterface = {"zwlr_screencopy_frame_v1", 1, 2, copyFrameRequests, 4, copyFrameEvents};
// A bit of the frame's flags event meaning the rows come bottom to top; `capture` flips such a
// picture while converting it.
constexpr uint32_t yInvertFlag = 1;

// One per advertised wl_output. `logical` is filled from xdg-output events only when several
// outputs have to be told apart; otherwise it keeps its defaults.
struct Output {
    wl_output* output = nullptr;
    wl_proxy* xdgOutput = nullptr;
    Rect logical;
};

// Owns everything one capture creates on its connection, so that each early return in `capture`
// releases it all through the destructor.
struct Session {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    wl_proxy* xdgManager = nullptr;
    wl_proxy* copyManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;

    // The frame under way.
    wl_proxy* frame = nullptr;
    wl_buffer* buffer = nullptr;
    void* mapped = nullptr;
    size_t mappedSize = 0;
    // Filled by the buffer and flags events of the frame, and read by `capture` once `ready` is
    // set.
    uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
    // Set by the ready and failed events, or set as failed by `onBuffer` when no buffer can be
    // made; `dispatchUntil` waits for either flag.
    bool ready = false, failed = false;

    // Tears down in reverse order: the frame and its buffer first, then the outputs and globals.
    // The display goes last because every proxy belongs to its connection.
    ~Session()
    {
        if (frame)
            wl_proxy_destroy(frame);
        if (buffer)
            wl_buffer_destroy(buffer);
        if (mapped)
            munmap(mapped, mappedSize);
        for (auto& o : outputs) {
            if (o->xdgOutput)
                wl_proxy_destroy(o->xdgOutput);
            wl_output_destroy(o->output);
        }
        if (copyManager)
            wl_proxy_destroy(copyManager);
        if (xdgManager)
            wl_proxy_destroy(xdgManager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Sends what is queued and handles events until `done` or the deadline.
    template<typename Done>
    bool dispatchUntil(Done done, std::chrono::steady_clock::time_point deadline)
    {
        while (!done()) {
            // `prepare_read` refuses while events are already queued; those events are dispatched
            // first, and a dispatch error ends the wait as a failure.
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
            // The dispatch just done may have met the condition. A successful `prepare_read` must
            // be matched by a read or a cancel, so the read is cancelled here.
            if (done()) {
                wl_display_cancel_read(display);
                return true;
            }
            // Sends the queued requests, such as the copy request from `onBuffer`, before waiting;
            // otherwise the compositor would never answer them.
            wl_display_flush(display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(display);
                return false;
            }
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            // On a poll timeout or error the read is cancelled and the loop tries again. After a
            // timeout, the next pass finds no time left and returns false.
            if (poll(&fd, 1, int(left.count())) <= 0) {
                wl_display_cancel_read(display);
                continue;
            }
            // Reads whatever arrived and runs the listeners for it, which may set the flags that
            // `done` checks.
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }
};

// Binds every wl_output, but only the first shm, xdg-output manager and screen-copy manager. The
// xdg-output version is capped at 2 because the local table describes version 2.
void onGlobal(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version)
{
    auto* s = static_cast<Session*>(data);
    const std::string name = interface;
    if (name == wl_output_interface.name) {
        auto o = std::make_unique<Output>();
        // Version 1 is enough: the output is only passed as an argument to `capture_output` and
        // `get_xdg_output`.
        o->output = static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, 1));
        s->outputs.push_back(std::move(o));
    } else if (name == wl_shm_interface.name && !s->shm) {
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, id, &wl_shm_interface, 1));
    } else if (name == xdgOutputManagerInterface.name && !s->xdgManager) {
        s->xdgManager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, id, &xdgOutputManagerInterface, std::min<uint32_t>(version, 2)));
    } else if (name == copyManagerInterface.name && !s->copyManager) {
        s->copyManager = static_cast<wl_proxy*>(wl_registry_bind(registry, id, &copyManagerInterface, 1));
    }
}

// Removals are ignored because a session lasts for one capture only.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// Laid out exactly like the event table, because `wl_proxy_add_listener` takes it as an array of
// function pointers.
struct XdgOutputListener {
    void (*logicalPosition)(void*, wl_proxy*, int32_t, int32_t);
    void (*logicalSize)(void*, wl_proxy*, int32_t, int32_t);
    void (*done)(void*, wl_proxy*);
    void (*name)(void*, wl_proxy*, const char*);
    void (*description)(void*, wl_proxy*, const char*);
};
// Only the logical position and size are kept; the done, name and description events are accepted
// and dropped.
const XdgOutputListener xdgOutputListener = {
    [](void* data, wl_proxy*, int32_t x, int32_t y) {
        static_cast<Output*>(data)->logical.x = x;
        static_cast<Output*>(data)->logical.y = y;
    },
    [](void* data, wl_proxy*, int32_t width, int32_t height) {
        static_cast<Output*>(data)->logical.width = width;
        static_cast<Output*>(data)->logical.height = height;
    },
    [](void*, wl_proxy*) {}, [](void*, wl_proxy*, const char*) {}, [](void*, wl_proxy*, const char*) {}};

// Same layout rule as `XdgOutputListener`, in the order of `copyFrameEvents`.
struct CopyFrameListener {
    void (*buffer)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*flags)(void*, wl_proxy*, uint32_t);
    void (*ready)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t);
    void (*failed)(void*, wl_proxy*);
};

// The compositor says what buffer it wants: one is made in shared memory and the copy asked for.
void onBuffer(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    auto* s = static_cast<Session*>(data);
    s->format = format;
    s->width = width;
    s->height = height;
    s->stride = stride;
    // For example, a stride of 7680 bytes and a height of 1080 give 8,294,400 bytes. A size of 0
    // counts as a failure, like a failed memfd or ftruncate.
    const size_t size = size_t(stride) * height;
    const int fd = memfd_create("tandry-screen-copy", MFD_CLOEXEC);
    if (fd < 0 || size == 0 || ftruncate(fd, off_t(size)) < 0) {
        if (fd >= 0)
            close(fd);
        s->failed = true;
        return;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        s->failed = true;
        return;
    }
    // Kept in the session so that `capture` can read the pixels after the ready event, and so that
    // the destructor unmaps them.
    s->mapped = mapped;
    s->mappedSize = size;
    wl_shm_pool* pool = wl_shm_create_pool(s->shm, fd, int32_t(size));
    // The mapping stays valid after the close, and libwayland keeps its own copy of the descriptor
    // when it marshals the pool request.
    close(fd);
    s->buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(width), int32_t(height), int32_t(stride), format);
    wl_shm_pool_destroy(pool);
    // Opcode 0 of the frame is copy. The compositor fills the buffer and then sends ready or
    // failed.
    wl_proxy_marshal(frame, 0, s->buffer); // copy
}

// Only the flags word and the ready or failed outcome are kept; the arguments of ready are
// ignored.
const CopyFrameListener copyFrameListener = {
    onBuffer, [](void* data, wl_proxy*, uint32_t flags) { static_cast<Session*>(data)->flags = flags; },
    [](void* data, wl_proxy*, uint32_t, uint32_t, uint32_t) { static_cast<Session*>(data)->ready = true; },
    [](void* data, wl_proxy*) { static_cast<Session*>(data)->failed = true; }};

} // namespace

std::optional<WaylandScreenCopy::Picture> WaylandScreenCopy::capture(const std::optional<Rect>& logical,
                                                                     bool withCursor, int timeoutMs)
{
    // An unset or empty `WAYLAND_DISPLAY` means there is no Wayland session.
    // `wl_display_connect(nullptr)` reads the same variable.
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    if (!socket || !*socket)
        return std::nullopt;
    // The deadline bounds only the frame wait in `dispatchUntil`; the roundtrips before it wait on
    // their own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Session s;
    s.display = wl_display_connect(nullptr);
    if (!s.display)
        return std::nullopt;
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &registryListener, &s);
    // One roundtrip brings in all the globals. Without a screen-copy manager, shm, or at least one
    // output, nothing can be captured.
    if (wl_display_roundtrip(s.display) < 0 || !s.copyManager || !s.shm || s.outputs.empty())
        return std::nullopt;

    Output* output = nullptr;
    // A sole output is taken without asking for its position. With several outputs, both a frame
    // and an xdg-output manager are needed, or no output is chosen.
    if (s.outputs.size() == 1) {
        output = s.outputs.front().get();
    } else if (logical && s.xdgManager) {
        for (auto& o : s.outputs) {
            o->xdgOutput = wl_proxy_marshal_constructor(s.xdgManager, 1, &xdgOutputInterface, nullptr, o->output);
            if (o->xdgOutput)
                wl_proxy_add_listener(o->xdgOutput,
                                      reinterpret_cast<void (**)(void)>(const_cast<XdgOutputListener*>(&xdgOutputListener)),
                                      o.get());
        }
        // This second roundtrip delivers the logical position and size events of every xdg-output
        // created just above.
        if (wl_display_roundtrip(s.display) < 0)
            return std::nullopt;
        // Each edge may differ by up to 1, and a width of 0 or less skips the width test. For
        // example, a frame {1920, 0, 1920, 1080} matches an output at 1921, 0 with width 1919. If
        // several outputs match, the last one wins.
        for (auto& o : s.outputs)
            if (std::abs(o->logical.x - logical->x) <= 1 && std::abs(o->logical.y - logical->y) <= 1
                && (logical->width <= 0 || std::abs(o->logical.width - logical->width) <= 1))
                output = o.get();
    }
    if (!output)
        return std::nullopt;

    // Opcode 0 is `capture_output`: the cursor flag, then the output. The frame's events reach the
    // `Session` through the listener added next.
    s.frame = wl_proxy_marshal_constructor(s.copyManager, 0, &copyFrameInterface, nullptr, int32_t(withCursor ? 1 : 0),
                                           output->output);
    if (!s.frame)
        return std::nullopt;
    wl_proxy_add_listener(s.frame, reinterpret_cast<void (**)(void)>(const_cast<CopyFrameListener*>(&copyFrameListener)),
                          &s);
    // Ends with no picture on a timeout, a failed event, a dispatch error, or a ready event
    // without a mapped buffer.
    if (!s.dispatchUntil([&] { return s.ready || s.failed; }, deadline) || !s.ready || !s.mapped)
        return std::nullopt;

    // Shared-memory codes: 0 and 1 are ARGB8888 and XRGB8888 (B, G, R, A/X in memory);
    // the others are DRM fourcc codes.
    const int width = int(s.width), height = int(s.height), stride = int(s.stride);
    // Every accepted format has 4 bytes per pixel, so a stride shorter than `width * 4` cannot
    // hold a row.
    if (width <= 0 || height <= 0 || stride < width * 4)
        return std::nullopt;
    Picture picture;
    picture.width = width;
    picture.height = height;
    // The output rows are packed with no padding, for example 1920 × 4 = 7680 bytes per row,
    // whatever stride the compositor used.
    picture.stride = width * 4;
    picture.pixels.resize(size_t(picture.stride) * size_t(height));
    // A y-inverted buffer has its first row at the bottom; flipping it keeps the promise of the
    // `Picture` that rows run top to bottom.
    const bool yInverted = s.flags & yInvertFlag;
    // libyuv turns a picture upside down when told a negative height.
    const int rows = yInverted ? -height : height;
    const auto* in = static_cast<const uint8_t*>(s.mapped);
    // Codes already in B, G, R, A/X byte order are copied. R, G, B, A/X codes are swapped into
    // that order. Any other format gives no picture.
    switch (s.format) {
    case 0:          // ARGB8888
    case 1:          // XRGB8888
    case 0x34325241: // AR24
    case 0x34325258: // XR24
        libyuv::ARGBCopy(in, stride, picture.pixels.data(), picture.stride, width, rows);
        break;
    case 0x34324241: // AB24: R, G, B, A in memory
    case 0x34324258: // XB24
        libyuv::ABGRToARGB(in, stride, picture.pixels.data(), picture.stride, width, rows);
        break;
    default:
        return std::nullopt;
    }
    return picture;
}

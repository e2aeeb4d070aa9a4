#include "x11/X11CaptureStream.h"

#include "media/FrameConverter.h"
#include "pipeline/SerialQueue.h"
#include "x11/X11Connection.h"
#include "x11/X11DisplayCompositor.h"
#include "x11/X11RegionMirror.h"
#include "x11/X11ShareableContent.h"
#include "x11/X11ShmImage.h"
#include "x11/X11WindowFrame.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <pthread.h>

#include <mutex>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int64_t nowNanoseconds() { return MediaTime::hostNow().value(); }

// Premultiplied ARGB cursor over opaque BGRA pixels.
void drawCursor(uint8_t* pixels, int width, int height, int stride, const uint32_t* cursor, int cursorWidth,
                int cursorHeight, int left, int top)
{
    for (int cy = std::max(0, -top); cy < cursorHeight && top + cy < height; ++cy) {
        uint8_t* row = pixels + ptrdiff_t(top + cy) * stride;
        for (int cx = std::max(0, -left); cx < cursorWidth && left + cx < width; ++cx) {
            const uint32_t argb = cursor[cy * cursorWidth + cx];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0)
                continue;
            uint8_t* p = row + (left + cx) * 4;
            const uint32_t inverse = 255 - alpha;
            p[0] = uint8_t(std::min<uint32_t>(255, (argb & 0xff) + (p[0] * inverse + 127) / 255));
            p[1] = uint8_t(std::min<uint32_t>(255, ((argb >> 8) & 0xff) + (p[1] * inverse + 127) / 255));
            p[2] = uint8_t(std::min<uint32_t>(255, ((argb >> 16) & 0xff) + (p[2] * inverse + 127) / 255));
        }
    }
}

PixelRect clipped(PixelRect r, int width, int height)
{
    const int left = std::max(0, r.x), top = std::max(0, r.y);
    const int right = std::min(width, r.x + r.width), bottom = std::min(height, r.y + r.height);
    return right > left && bottom > top ? PixelRect{left, top, right - left, bottom - top} : PixelRect{};
}

// Pixels of one rectangle of a picture, kept aside while the cursor is drawn over them.
struct SavedPixels {
    PixelRect rect;
    std::vector<uint8_t> bytes;

    void save(const BgraImage& image, PixelRect r)
    {
        rect = clipped(r, image.width, image.height);
        bytes.resize(size_t(rect.width) * size_t(rect.height) * 4);
        for (int row = 0; row < rect.height; ++row)
            std::memcpy(bytes.data() + size_t(row) * size_t(rect.width) * 4,
                        image.pixels + ptrdiff_t(rect.y + row) * image.stride + ptrdiff_t(rect.x) * 4,
                        size_t(rect.width) * 4);
    }
    void restore(const BgraImage& image) const
    {
        for (int row = 0; row < rect.height; ++row)
            std::memcpy(const_cast<uint8_t*>(image.pixels) + ptrdiff_t(rect.y + row) * image.stride + ptrdiff_t(rect.x) * 4,
                        bytes.data() + size_t(row) * size_t(rect.width) * 4, size_t(rect.width) * 4);
    }
};

} // namespace

// Everything the grabber thread owns; created and destroyed on that thread.
struct X11CaptureStream::Grabber {
    X11Connection x;
    std::unique_ptr<X11ShmImage> image;
    FrameConverter converter;
    std::vector<std::shared_ptr<VideoFrame>> pool;
    // Per pooled frame: where it differs from the current picture (mirror path only).
    std::vector<DirtyRegion> stale;
    // Display capture: the display's pixels kept current from the damaged parts.
    std::unique_ptr<X11RegionMirror> mirror;
    SavedPixels underCursor;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t damageParts = 0;
    uint8_t damageEvent = 0;
    uint8_t randrEvent = 0;
    // Window capture: the window manager's frame around the client (or the client itself),
    // whose Composite picture holds the window as the user sees it.
    xcb_window_t topLevel = XCB_WINDOW_NONE;
    std::unique_ptr<X11DisplayCompositor> compositor; // display capture leaving windows out
    std::vector<uint8_t> cursorScratch;

    // The captured region in root pixels (display) or in the window (window capture).
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    std::string displayName;

    // A pooled frame no consumer holds any more, or -1.
    int freeFrame() const
    {
        for (size_t i = 0; i < pool.size(); ++i)
            if (pool[i].use_count() == 1)
                return int(i);
        return -1;
    }
    // Keeps Composite storage for the top-level, so covered and off-screen parts still
    // record (automatic redirection leaves what the user sees unchanged), and hears of its
    // moves.
    void follow(xcb_window_t client)
    {
        xcb_connection_t* c = x.get();
        if (topLevel != client) {
            const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, topLevel, XCB_CW_EVENT_MASK, &events);
        }
        xcb_composite_redirect_window(c, topLevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    // The client went into another top-level (a window manager started, restarted or let
    // it go): the damage and the storage move there. The old one may be gone already; the
    // server's complaints about it arrive as events and are dropped.
    void refollow(xcb_window_t client, xcb_window_t newTopLevel)
    {
        xcb_connection_t* c = x.get();
        xcb_damage_destroy(c, damage);
        xcb_composite_unredirect_window(c, topLevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (topLevel != client) {
            const uint32_t none = 0;
            xcb_change_window_attributes(c, topLevel, XCB_CW_EVENT_MASK, &none);
        }
        topLevel = newTopLevel;
        follow(client);
        damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, topLevel, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    void markAllStale()
    {
        for (DirtyRegion& region : stale) {
            region.clear();
            region.add(PixelRect{0, 0, regionWidth, regionHeight});
        }
    }
};

X11CaptureStream::X11CaptureStream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(delegate)
{
}

X11CaptureStream::~X11CaptureStream()
{
    stopRequested_ = true;
    if (thread_.joinable())
        thread_.join();
    stopAudio();
}

bool X11CaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string* error)
{
    if (thread_.joinable()) {
        if (error)
            *error = "The capture has already started.";
        return false;
    }
    outputs_.push_back({&output, type, &queue});
    return true;
}

void X11CaptureStream::startCapture(std::function<void(std::optional<std::string>)> completion)
{
    if (thread_.joinable()) {
        completion(std::string("The capture has already started."));
        return;
    }
    stopRequested_ = false;
    thread_ = std::thread([this, completion = std::move(completion)]() mutable {
        pthread_setname_np(pthread_self(), "tandry.grab");
        run(std::move(completion));
    });
}

void X11CaptureStream::stopCapture(std::function<void()> completion)
{
    stopRequested_ = true;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    stopAudio();
    if (completion)
        completion();
}

std::optional<std::string> X11CaptureStream::startAudio()
{
    return audio_.start(outputs_, configuration_.microphoneCaptureDeviceID,
                        [this](const std::string& message) { failUnexpectedly(message); });
}

void X11CaptureStream::stopAudio() { audio_.stop(); }

X11CaptureStream::Statistics X11CaptureStream::statistics() const
{
    std::lock_guard lock(statisticsMutex_);
    return statistics_;
}

void X11CaptureStream::deliverVideo(const VideoSample& sample)
{
    for (const auto& registered : outputs_)
        if (registered.type == StreamOutputType::screen)
            registered.queue->async([output = registered.output, sample] { output->streamDidOutputVideo(sample); });
}

void X11CaptureStream::failUnexpectedly(const std::string& message)
{
    if (failed_.exchange(true))
        return;
    if (delegate_)
        delegate_->streamDidStopWithError(message);
}

void X11CaptureStream::run(std::function<void(std::optional<std::string>)> completion)
{
    Grabber g;
    auto fail = [&](const std::string& message) { completion(message); };
    if (!g.x.ok())
        return fail("The X display can't be reached, so the screen can't be recorded.");
    xcb_connection_t* c = g.x.get();
    const xcb_window_t root = g.x.root();
    if (configuration_.width <= 0 || configuration_.height <= 0 || configuration_.width % 2 || configuration_.height % 2)
        return fail("The recording size isn't supported.");

    // DAMAGE tells when the picture changed; XFixes gives the cursor image and the regions.
    XcbReply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    XcbReply<xcb_xfixes_query_version_reply_t> xfixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!damageVersion || !xfixesVersion)
        return fail("The X server lacks the DAMAGE or XFIXES extension needed for recording.");
    g.damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    g.randrEvent = xcb_get_extension_data(c, &xcb_randr_id)->first_event;

    xcb_drawable_t drawable = root;
    const bool windowCapture = filter_.kind() == ContentFilter::Kind::window;
    const xcb_window_t window = filter_.capturedWindow().windowID;
    if (windowCapture) {
        XcbReply<xcb_composite_query_version_reply_t> composite(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        if (!composite)
            return fail("The X server lacks the Composite extension needed to record one window.");
        // Destruction and reparenting of the client; then its top-level, which cannot change
        // unnoticed from here on.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        XcbReply<xcb_generic_error_t> gone(
            xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &events)));
        g.topLevel = gone ? xcb_window_t(XCB_WINDOW_NONE) : X11WindowFrame::topLevelOf(g.x, window);
        if (g.topLevel == XCB_WINDOW_NONE)
            return fail("That screen or window is no longer available.");
        g.follow(window);
        drawable = g.topLevel;
    } else {
        const CaptureDisplay& display = filter_.capturedDisplay();
        g.displayName = display.name;
        double x = display.nativeFrame.x, y = display.nativeFrame.y;
        double w = display.nativeFrame.width, h = display.nativeFrame.height;
        if (configuration_.sourceRect) {
            const Rect& r = *configuration_.sourceRect;
            const double scale = display.pointPixelScale;
            const double left = std::clamp(r.x * scale, 0.0, w), top = std::clamp(r.y * scale, 0.0, h);
            const double right = std::clamp((r.x + r.width) * scale, 0.0, w);
            const double bottom = std::clamp((r.y + r.height) * scale, 0.0, h);
            x += left;
            y += top;
            w = right - left;
            h = bottom - top;
        }
        g.regionX = int(std::lround(x));
        g.regionY = int(std::lround(y));
        g.regionWidth = int(std::lround(w));
        g.regionHeight = int(std::lround(h));
        if (g.regionWidth <= 0 || g.regionHeight <= 0)
            return fail("That screen or window is no longer available.");
        g.mirror = std::make_unique<X11RegionMirror>(c, g.regionX, g.regionY, g.regionWidth, g.regionHeight);
        xcb_randr_select_input(c, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        if (!filter_.excludedProcessIDs().empty()) {
            g.compositor = std::make_unique<X11DisplayCompositor>(g.x, filter_, g.regionX, g.regionY, g.regionWidth,
                                                                  g.regionHeight);
            if (!g.compositor->ok()) {
                static std::once_flag once;
                std::call_once(once, [] {
                    std::fputs("Tandry: the X server lacks Composite or RENDER, so Tandry's own windows can't be left "
                               "out of display recordings.\n",
                               stderr);
                });
                g.compositor.reset();
            } else {
                // Windows appearing, vanishing or being reparented change what is left out.
                const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
            }
        }
    }

    g.damage = xcb_generate_id(c);
    xcb_damage_create(c, g.damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    g.damageParts = xcb_generate_id(c);
    xcb_xfixes_create_region(c, g.damageParts, 0, nullptr);
    g.image = std::make_unique<X11ShmImage>(c);

    const int poolSize = std::max(2, configuration_.queueDepth);
    for (int i = 0; i < poolSize; ++i) {
        auto frame = VideoFrame::create(configuration_.width, configuration_.height);
        if (!frame)
            return fail("The recording size isn't supported.");
        g.pool.push_back(std::move(frame));
    }
    g.stale.resize(g.pool.size());
    g.markAllStale();
    if (xcb_connection_has_error(c))
        return fail("The connection to the X server was lost.");
    xcb_flush(c);
    if (auto error = startAudio()) {
        stopAudio();
        return fail(*error);
    }

    completion(std::nullopt);

    // --- capture loop -------------------------------------------------------------------
    const MediaTime interval = configuration_.minimumFrameInterval.isValid() && configuration_.minimumFrameInterval > MediaTime::zero()
                                   ? configuration_.minimumFrameInterval
                                   : MediaTime(1, 60);
    const int64_t intervalNs = std::max<int64_t>(1, interval.convertScale(MediaTime::hostTimescale).value());
    constexpr int64_t idleEveryNs = 1'000'000'000;
    bool dirty = true; // the first frame is always a picture
    bool damagePending = false;
    int lastCursorX = INT32_MIN, lastCursorY = INT32_MIN;
    uint32_t lastCursorSerial = 0;
    // A window recording shows the pointer only while that window is the one under it.
    bool lastCursorOverWindow = false;
    // Mirror path, in region pixels: what changed on the display since the last read, and
    // where the cursor was and went since the last picture.
    DirtyRegion pendingRead;
    DirtyRegion pendingCursor;
    PixelRect lastCursorRect{};
    int64_t nextTick = nowNanoseconds();
    int64_t lastDelivery = nextTick;
    int64_t lastDisplayCheck = nextTick;

    bool windowGone = false;
    bool reparented = false;
    bool windowMoved = false;
    bool screenChanged = false;
    // Reads every event the server has sent. Done while sleeping too: an unread event keeps
    // the connection readable, and poll() would return at once again and again.
    const auto drainEvents = [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == g.damageEvent + XCB_DAMAGE_NOTIFY)
                damagePending = true;
            else if (type == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window)
                windowGone = windowGone || windowCapture;
            else if (windowCapture && type == XCB_REPARENT_NOTIFY
                     && reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window == window)
                reparented = true;
            else if (windowCapture && type == XCB_CONFIGURE_NOTIFY) {
                // Moved or resized: the pointer's place on the picture changes even when no
                // pixel of the window does.
                const xcb_window_t moved = reinterpret_cast<xcb_configure_notify_event_t*>(event)->window;
                windowMoved = windowMoved || moved == g.topLevel || moved == window;
            }
            else if (type == g.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY)
                screenChanged = true;
            else if (g.compositor
                     && (type == XCB_CREATE_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY
                         || type == XCB_MAP_NOTIFY))
                g.compositor->invalidate();
            free(event);
        }
    };

    while (!stopRequested_) {
        // Sleep until the next tick, waking early only to stop.
        for (int64_t now = nowNanoseconds(); now < nextTick && !stopRequested_; now = nowNanoseconds()) {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            if (poll(&fd, 1, int(std::min<int64_t>(20, (nextTick - now + 999'999) / 1'000'000))) > 0)
                drainEvents();
        }
        if (stopRequested_)
            break;
        const int64_t tickStart = nowNanoseconds();
        nextTick = std::max(nextTick + intervalNs, tickStart + intervalNs / 4);

        drainEvents();
        if (xcb_connection_has_error(c)) {
            failUnexpectedly("The connection to the X server was lost.");
            break;
        }
        if (windowGone) {
            failUnexpectedly("The recorded window was closed.");
            break;
        }
        if (std::exchange(reparented, false)) {
            const xcb_window_t topLevel = X11WindowFrame::topLevelOf(g.x, window);
            if (topLevel == XCB_WINDOW_NONE) {
                failUnexpectedly("The recorded window was closed.");
                break;
            }
            if (topLevel != g.topLevel)
                g.refollow(window, topLevel);
            dirty = true;
        }
        if (std::exchange(windowMoved, false))
            dirty = true;
        // Monitor changes made with RandR 1.5 send no event, so look once a second too.
        if (!windowCapture && tickStart - lastDisplayCheck >= 1'000'000'000) {
            lastDisplayCheck = tickStart;
            screenChanged = true;
        }
        if (std::exchange(screenChanged, false) && !windowCapture) {
            std::string ignored;
            auto content = X11ShareableContent::read(g.x, &ignored);
            const bool present = content && std::any_of(content->displays.begin(), content->displays.end(),
                                                         [&](const auto& d) { return d.name == g.displayName; });
            if (!present) {
                failUnexpectedly("The recorded display was disconnected.");
                break;
            }
        }

        // What changed since the last grab? Taking the damage here, before the grab, means
        // a change during the grab shows up again on the next tick.
        if (damagePending) {
            damagePending = false;
            xcb_damage_subtract(c, g.damage, XCB_NONE, g.damageParts);
            XcbReply<xcb_xfixes_fetch_region_reply_t> region(
                xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, g.damageParts), nullptr));
            if (!region || windowCapture) {
                dirty = true;
                pendingRead.add(PixelRect{0, 0, g.regionWidth, g.regionHeight});
            } else {
                const xcb_rectangle_t* parts = xcb_xfixes_fetch_region_rectangles(region.get());
                const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
                for (int i = 0; i < count; ++i) {
                    const PixelRect part = clipped({parts[i].x - g.regionX, parts[i].y - g.regionY, parts[i].width,
                                                    parts[i].height},
                                                   g.regionWidth, g.regionHeight);
                    if (part.width > 0) {
                        pendingRead.add(part);
                        dirty = true;
                    }
                }
            }
        }

        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        bool cursorOverWindow = true;
        if (configuration_.showsCursor) {
            const auto cursorCookie = xcb_xfixes_get_cursor_image(c);
            if (windowCapture) {
                // Over a part of the window that another window covers, the pointer is on
                // that other window, not on the recorded one.
                XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
                cursorOverWindow = pointer && pointer->same_screen && pointer->child == g.topLevel;
                if (cursorOverWindow != lastCursorOverWindow) {
                    lastCursorOverWindow = cursorOverWindow;
                    dirty = true;
                }
            }
            cursor.reset(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
            if (cursor && (cursor->x != lastCursorX || cursor->y != lastCursorY || cursor->cursor_serial != lastCursorSerial)) {
                lastCursorX = cursor->x;
                lastCursorY = cursor->y;
                lastCursorSerial = cursor->cursor_serial;
                dirty = true;
                if (!windowCapture) {
                    pendingCursor.add(lastCursorRect);
                    lastCursorRect = clipped({cursor->x - cursor->xhot - g.regionX, cursor->y - cursor->yhot - g.regionY,
                                              cursor->width, cursor->height},
                                             g.regionWidth, g.regionHeight);
                    pendingCursor.add(lastCursorRect);
                }
            }
        }

        if (!dirty) {
            if (tickStart - lastDelivery >= idleEveryNs) {
                lastDelivery = tickStart;
                deliverVideo({nullptr, MediaTime(tickStart, MediaTime::hostTimescale), FrameStatus::idle});
                std::lock_guard lock(statisticsMutex_);
                ++statistics_.idleFrames;
            }
            continue;
        }

        const int frameIndex = g.freeFrame();
        if (frameIndex < 0) {
            std::lock_guard lock(statisticsMutex_);
            ++statistics_.skippedNoBuffer;
            continue; // stays dirty: the next tick tries again
        }

        // Where the region is right now (a window may have moved or been resized).
        int sourceX = g.regionX, sourceY = g.regionY, sourceWidth = g.regionWidth, sourceHeight = g.regionHeight;
        int originX = g.regionX, originY = g.regionY; // root position of the image's top-left
        xcb_pixmap_t pixmap = XCB_NONE;
        if (windowCapture) {
            // The picture covers exactly the window as the user sees it, and the pointer is
            // placed against that same rectangle.
            const std::optional<X11WindowFrame> seen = X11WindowFrame::read(g.x, window, g.topLevel);
            if (!seen) {
                failUnexpectedly("The recorded window was closed.");
                break;
            }
            pixmap = xcb_generate_id(c);
            XcbReply<xcb_generic_error_t> unmapped(
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, g.topLevel, pixmap)));
            if (unmapped) { // minimised or hidden: nothing to show until it returns
                pixmap = XCB_NONE;
                continue;
            }
            sourceX = seen->visible.x - seen->outer.x;
            sourceY = seen->visible.y - seen->outer.y;
            sourceWidth = seen->visible.width;
            sourceHeight = seen->visible.height;
            originX = seen->visible.x;
            originY = seen->visible.y;
        }

        const std::shared_ptr<VideoFrame>& frame = g.pool[size_t(frameIndex)];
        const bool composing = g.compositor && g.compositor->hasExcludedWindowMapped();
        const bool mirrored = g.mirror && !composing;
        const int64_t grabTime = nowNanoseconds();
        const BgraImage* pixels = nullptr;
        if (mirrored) {
            pixels = g.mirror->update(root, pendingRead);
            pendingRead.clear();
            if (!pixels) {
                g.markAllStale();
                continue;
            }
            // What the picture changed in: everything read, and the cursor's old and new place.
            DirtyRegion changed;
            for (const DirtyRegion* region : {&g.mirror->lastRead(), static_cast<const DirtyRegion*>(&pendingCursor)})
                for (const PixelRect& r : region->rects())
                    changed.add(DirtyRegion::evenClipped(r, g.regionWidth, g.regionHeight));
            pendingCursor.clear();
            for (DirtyRegion& region : g.stale)
                region.add(changed);
        } else {
            xcb_drawable_t source = windowCapture ? pixmap : root;
            if (composing) {
                const auto composed = g.compositor->compose();
                if (!composed)
                    continue;
                source = *composed;
                sourceX = 0;
                sourceY = 0;
            }
            pixels = g.image->read(source, sourceX, sourceY, sourceWidth, sourceHeight);
            if (pixmap != XCB_NONE)
                xcb_free_pixmap(c, pixmap);
            if (!pixels)
                continue;
            // This picture came from elsewhere: the mirror and every pooled frame are out of date.
            if (g.mirror)
                g.mirror->invalidate();
            pendingRead.clear();
            pendingCursor.clear();
            g.markAllStale();
        }
        if (cursor && !cursorOverWindow)
            cursor.reset();
        if (cursor) {
            const int cw = cursor->width, ch = cursor->height;
            const int left = cursor->x - cursor->xhot - originX, top = cursor->y - cursor->yhot - originY;
            // The mirror must stay the display's own pixels: draw on it, convert, put them back.
            if (mirrored)
                g.underCursor.save(*pixels, {left, top, cw, ch});
            drawCursor(const_cast<uint8_t*>(pixels->pixels), pixels->width, pixels->height, pixels->stride,
                       xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cw, ch, left, top);
        }
        bool converted = true;
        if (mirrored && pixels->width == frame->width() && pixels->height == frame->height()) {
            for (const PixelRect& r : g.stale[size_t(frameIndex)].rects())
                converted = g.converter.convertRect(*pixels, r, *frame) && converted;
        } else {
            converted = g.converter.convert(*pixels, {0, 0, pixels->width, pixels->height}, *frame);
        }
        if (cursor && mirrored)
            g.underCursor.restore(*pixels);
        if (!converted) {
            g.markAllStale();
            continue;
        }
        g.stale[size_t(frameIndex)].clear();
        dirty = false;
        lastDelivery = grabTime;
        // Pictures are at least one interval apart even after a late tick.
        nextTick = std::max(nextTick, grabTime + intervalNs);
        deliverVideo({frame, MediaTime(grabTime, MediaTime::hostTimescale), FrameStatus::complete});
        std::lock_guard lock(statisticsMutex_);
        ++statistics_.completeFrames;
        statistics_.grabNanoseconds += uint64_t(nowNanoseconds() - grabTime);
    }

    g.compositor.reset();
    if (!xcb_connection_has_error(c)) {
        xcb_damage_destroy(c, g.damage);
        xcb_xfixes_destroy_region(c, g.damageParts);
        if (g.topLevel != XCB_WINDOW_NONE)
            xcb_composite_unredirect_window(c, g.topLevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(c);
    }
}

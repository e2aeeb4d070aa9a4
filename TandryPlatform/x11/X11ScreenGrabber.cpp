#include "x11/X11ScreenGrabber.h"

#include "x11/X11ShareableContent.h"
#include "x11/X11WindowFrame.h"

#include <xcb/randr.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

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

} // namespace

void X11ScreenGrabber::SavedPixels::save(const BgraImage& image, PixelRect r)
{
    rect = clipped(r, image.width, image.height);
    bytes.resize(size_t(rect.width) * size_t(rect.height) * 4);
    for (int row = 0; row < rect.height; ++row)
        std::memcpy(bytes.data() + size_t(row) * size_t(rect.width) * 4,
                    image.pixels + ptrdiff_t(rect.y + row) * image.stride + ptrdiff_t(rect.x) * 4,
                    size_t(rect.width) * 4);
}

void X11ScreenGrabber::SavedPixels::restore(const BgraImage& image) const
{
    for (int row = 0; row < rect.height; ++row)
        std::memcpy(const_cast<uint8_t*>(image.pixels) + ptrdiff_t(rect.y + row) * image.stride + ptrdiff_t(rect.x) * 4,
                    bytes.data() + size_t(row) * size_t(rect.width) * 4, size_t(rect.width) * 4);
}

std::optional<std::string> X11ScreenGrabber::checkExtensions()
{
    xcb_connection_t* c = x.get();
    // DAMAGE tells when the picture changed; XFixes gives the cursor image and the regions.
    XcbReply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    XcbReply<xcb_xfixes_query_version_reply_t> xfixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!damageVersion || !xfixesVersion)
        return "The X server lacks the DAMAGE or XFIXES extension needed for recording.";
    damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    randrEvent = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    return std::nullopt;
}

std::optional<std::string> X11ScreenGrabber::resolveWindow()
{
    xcb_connection_t* c = x.get();
    XcbReply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!composite)
        return "The X server lacks the Composite extension needed to record one window.";
    // Destruction and reparenting of the client; then its top-level, which cannot change
    // unnoticed from here on.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    XcbReply<xcb_generic_error_t> gone(
        xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &events)));
    topLevel = gone ? xcb_window_t(XCB_WINDOW_NONE) : X11WindowFrame::topLevelOf(x, window);
    if (topLevel == XCB_WINDOW_NONE)
        return "That screen or window is no longer available.";
    follow(window);
    drawable = topLevel;
    return std::nullopt;
}

std::optional<std::string> X11ScreenGrabber::resolveDisplayRegion(const ContentFilter& filter,
                                                                            const StreamConfiguration& configuration)
{
    xcb_connection_t* c = x.get();
    const CaptureDisplay& display = filter.capturedDisplay();
    displayName = display.name;
    double left = display.nativeFrame.x, top = display.nativeFrame.y;
    double w = display.nativeFrame.width, h = display.nativeFrame.height;
    if (configuration.sourceRect) {
        const Rect& r = *configuration.sourceRect;
        const double scale = display.pointPixelScale;
        const double l = std::clamp(r.x * scale, 0.0, w), t = std::clamp(r.y * scale, 0.0, h);
        const double right = std::clamp((r.x + r.width) * scale, 0.0, w);
        const double bottom = std::clamp((r.y + r.height) * scale, 0.0, h);
        left += l;
        top += t;
        w = right - l;
        h = bottom - t;
    }
    regionX = int(std::lround(left));
    regionY = int(std::lround(top));
    regionWidth = int(std::lround(w));
    regionHeight = int(std::lround(h));
    if (regionWidth <= 0 || regionHeight <= 0)
        return "That screen or window is no longer available.";
    mirror = std::make_unique<X11RegionMirror>(c, regionX, regionY, regionWidth, regionHeight);
    xcb_randr_select_input(c, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    if (!filter.excludedProcessIDs().empty()) {
        compositor = std::make_unique<X11DisplayCompositor>(x, filter, regionX, regionY, regionWidth, regionHeight);
        if (!compositor->ok()) {
            static std::once_flag once;
            std::call_once(once, [] {
                std::fputs("Tandry: the X server lacks Composite or RENDER, so Tandry's own windows can't be left "
                           "out of display recordings.\n",
                           stderr);
            });
            compositor.reset();
        } else {
            // Windows appearing, vanishing or being reparented change what is left out.
            const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
        }
    }
    drawable = root;
    return std::nullopt;
}

std::optional<std::string> X11ScreenGrabber::watchChanges(const StreamConfiguration& configuration)
{
    xcb_connection_t* c = x.get();
    damage = xcb_generate_id(c);
    xcb_damage_create(c, damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damageParts = xcb_generate_id(c);
    xcb_xfixes_create_region(c, damageParts, 0, nullptr);
    image = std::make_unique<X11ShmImage>(c);

    const int poolSize = std::max(2, configuration.queueDepth);
    for (int i = 0; i < poolSize; ++i) {
        auto frame = VideoFrame::create(configuration.width, configuration.height);
        if (!frame)
            return "The recording size isn't supported.";
        pool.push_back(std::move(frame));
    }
    stale.resize(pool.size());
    markAllStale();
    if (xcb_connection_has_error(c))
        return "The connection to the X server was lost.";
    xcb_flush(c);
    return std::nullopt;
}

// Reads every event the server has sent. Done while sleeping too: an unread event keeps
// the connection readable, and poll() would return at once again and again.
void X11ScreenGrabber::drainEvents()
{
    xcb_connection_t* c = x.get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == damageEvent + XCB_DAMAGE_NOTIFY)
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
            windowMoved = windowMoved || moved == topLevel || moved == window;
        }
        else if (type == randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY)
            screenChanged = true;
        else if (compositor
                 && (type == XCB_CREATE_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY
                     || type == XCB_MAP_NOTIFY))
            compositor->invalidate();
        free(event);
    }
}

// Sleeps until `when`, waking early only to stop, reading events meanwhile.
void X11ScreenGrabber::sleepUntil(int64_t when, const std::atomic<bool>& stopRequested)
{
    for (int64_t now = nowNanoseconds(); now < when && !stopRequested; now = nowNanoseconds()) {
        pollfd fd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
        if (poll(&fd, 1, int(std::min<int64_t>(20, (when - now + 999'999) / 1'000'000))) > 0)
            drainEvents();
    }
}

// Whether the recorded target is still there; the message for the user when it is not.
std::optional<std::string> X11ScreenGrabber::checkTarget(int64_t now)
{
    if (xcb_connection_has_error(x.get()))
        return "The connection to the X server was lost.";
    if (windowGone)
        return "The recorded window was closed.";
    if (std::exchange(reparented, false)) {
        const xcb_window_t newTopLevel = X11WindowFrame::topLevelOf(x, window);
        if (newTopLevel == XCB_WINDOW_NONE)
            return "The recorded window was closed.";
        if (newTopLevel != topLevel)
            refollow(window, newTopLevel);
        dirty = true;
    }
    if (std::exchange(windowMoved, false))
        dirty = true;
    // Monitor changes made with RandR 1.5 send no event, so look once a second too.
    if (!windowCapture && now - lastDisplayCheck >= 1'000'000'000) {
        lastDisplayCheck = now;
        screenChanged = true;
    }
    if (std::exchange(screenChanged, false) && !windowCapture) {
        // The displays alone: this runs every second, and the windows are not needed.
        const std::vector<CaptureDisplay> displays = X11ShareableContent::readDisplays(x);
        const bool present = std::any_of(displays.begin(), displays.end(),
                                         [&](const auto& d) { return d.name == displayName; });
        if (!present)
            return "The recorded display was disconnected.";
    }
    return std::nullopt;
}

// What changed since the last grab? Taking the damage here, before the grab, means a
// change during the grab shows up again on the next look.
void X11ScreenGrabber::takeDamage()
{
    if (!damagePending)
        return;
    damagePending = false;
    xcb_connection_t* c = x.get();
    xcb_damage_subtract(c, damage, XCB_NONE, damageParts);
    XcbReply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, damageParts), nullptr));
    if (!region || windowCapture) {
        dirty = true;
        pendingRead.add(PixelRect{0, 0, regionWidth, regionHeight});
        return;
    }
    const xcb_rectangle_t* parts = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i) {
        const PixelRect part = clipped({parts[i].x - regionX, parts[i].y - regionY, parts[i].width, parts[i].height},
                                       regionWidth, regionHeight);
        if (part.width > 0) {
            pendingRead.add(part);
            dirty = true;
        }
    }
}

// The pointer's image and place; a move or a new shape is a change of the picture.
X11ScreenGrabber::Cursor X11ScreenGrabber::readCursor(bool showsCursor)
{
    Cursor cursor;
    if (!showsCursor)
        return cursor;
    xcb_connection_t* c = x.get();
    const auto cursorCookie = xcb_xfixes_get_cursor_image(c);
    if (windowCapture) {
        // Over a part of the window that another window covers, the pointer is on that
        // other window, not on the recorded one.
        XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        cursor.overWindow = pointer && pointer->same_screen && pointer->child == topLevel;
        if (cursor.overWindow != lastCursorOverWindow) {
            lastCursorOverWindow = cursor.overWindow;
            dirty = true;
        }
    }
    cursor.image.reset(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
    const auto& image = cursor.image;
    if (image && (image->x != lastCursorX || image->y != lastCursorY || image->cursor_serial != lastCursorSerial)) {
        lastCursorX = image->x;
        lastCursorY = image->y;
        lastCursorSerial = image->cursor_serial;
        dirty = true;
        if (!windowCapture) {
            pendingCursor.add(lastCursorRect);
            lastCursorRect = clipped({image->x - image->xhot - regionX, image->y - image->yhot - regionY, image->width,
                                      image->height},
                                     regionWidth, regionHeight);
            pendingCursor.add(lastCursorRect);
        }
    }
    return cursor;
}

// Reads the region as it is now: from the mirror kept current by the damage, or whole
// (a window, or a display with windows left out). `nothing`: no picture this time.
X11ScreenGrabber::Read X11ScreenGrabber::readPicture(Picture& picture)
{
    xcb_connection_t* c = x.get();
    // Where the region is right now (a window may have moved or been resized).
    int sourceX = regionX, sourceY = regionY, sourceWidth = regionWidth, sourceHeight = regionHeight;
    picture.originX = regionX;
    picture.originY = regionY;
    xcb_pixmap_t pixmap = XCB_NONE;
    if (windowCapture) {
        // The picture covers exactly the window as the user sees it, and the pointer is
        // placed against that same rectangle.
        const std::optional<X11WindowFrame> seen = X11WindowFrame::read(x, window, topLevel);
        if (!seen)
            return Read::failed;
        pixmap = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> unmapped(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, topLevel, pixmap)));
        if (unmapped) // minimised or hidden: nothing to show until it returns
            return Read::nothing;
        sourceX = seen->visible.x - seen->outer.x;
        sourceY = seen->visible.y - seen->outer.y;
        sourceWidth = seen->visible.width;
        sourceHeight = seen->visible.height;
        picture.originX = seen->visible.x;
        picture.originY = seen->visible.y;
    }

    picture.grabTime = nowNanoseconds();
    const bool composing = compositor && compositor->hasExcludedWindowMapped();
    picture.mirrored = mirror && !composing;
    if (picture.mirrored) {
        picture.pixels = mirror->update(root, pendingRead);
        pendingRead.clear();
        if (!picture.pixels) {
            markAllStale();
            return Read::nothing;
        }
        // What the picture changed in: everything read, and the cursor's old and new place.
        DirtyRegion changed;
        for (const DirtyRegion* region : {&mirror->lastRead(), static_cast<const DirtyRegion*>(&pendingCursor)})
            for (const PixelRect& r : region->rects())
                changed.add(DirtyRegion::evenClipped(r, regionWidth, regionHeight));
        pendingCursor.clear();
        for (DirtyRegion& region : stale)
            region.add(changed);
        return Read::picture;
    }
    xcb_drawable_t source = windowCapture ? pixmap : root;
    if (composing) {
        const auto composed = compositor->compose();
        if (!composed)
            return Read::nothing;
        source = *composed;
        sourceX = 0;
        sourceY = 0;
    }
    picture.pixels = image->read(source, sourceX, sourceY, sourceWidth, sourceHeight);
    if (pixmap != XCB_NONE)
        xcb_free_pixmap(c, pixmap);
    if (!picture.pixels)
        return Read::nothing;
    // This picture came from elsewhere: the mirror and every pooled frame are out of date.
    if (mirror)
        mirror->invalidate();
    pendingRead.clear();
    pendingCursor.clear();
    markAllStale();
    return Read::picture;
}

// Draws the pointer on the picture and converts it into the pooled frame (on the mirror
// path only where that frame differs from the picture). False: the frame is unusable.
bool X11ScreenGrabber::convertInto(const Picture& picture, Cursor& cursor, int frameIndex)
{
    const BgraImage* pixels = picture.pixels;
    const std::shared_ptr<VideoFrame>& frame = pool[size_t(frameIndex)];
    if (cursor.image && !cursor.overWindow)
        cursor.image.reset();
    const auto& shape = cursor.image;
    if (shape) {
        const int cw = shape->width, ch = shape->height;
        const int left = shape->x - shape->xhot - picture.originX, top = shape->y - shape->yhot - picture.originY;
        // The mirror must stay the display's own pixels: draw on it, convert, put them back.
        if (picture.mirrored)
            underCursor.save(*pixels, {left, top, cw, ch});
        drawCursor(const_cast<uint8_t*>(pixels->pixels), pixels->width, pixels->height, pixels->stride,
                   xcb_xfixes_get_cursor_image_cursor_image(shape.get()), cw, ch, left, top);
    }
    bool converted = true;
    if (picture.mirrored && pixels->width == frame->width() && pixels->height == frame->height()) {
        for (const PixelRect& r : stale[size_t(frameIndex)].rects())
            converted = converter.convertRect(*pixels, r, *frame) && converted;
    } else {
        converted = converter.convert(*pixels, {0, 0, pixels->width, pixels->height}, *frame);
    }
    if (shape && picture.mirrored)
        underCursor.restore(*pixels);
    if (!converted) {
        markAllStale();
        return false;
    }
    stale[size_t(frameIndex)].clear();
    return true;
}

void X11ScreenGrabber::release()
{
    compositor.reset();
    xcb_connection_t* c = x.get();
    if (xcb_connection_has_error(c))
        return;
    xcb_damage_destroy(c, damage);
    xcb_xfixes_destroy_region(c, damageParts);
    if (topLevel != XCB_WINDOW_NONE)
        xcb_composite_unredirect_window(c, topLevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
}

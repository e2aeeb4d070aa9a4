#pragma once

#include "media/DirtyRegion.h"
#include "media/FrameConverter.h"
#include "pipeline/CaptureStream.h"
#include "x11/X11Connection.h"
#include "x11/X11DisplayCompositor.h"
#include "x11/X11RegionMirror.h"
#include "x11/X11ShmImage.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The X11 side of a screen recording: its own X connection, the DAMAGE on the recorded
// region (a display, part of one, or one window through Composite), the pointer, the
// MIT-SHM read and the NV12 conversion into a pool of frames. The capture loop
// (X11CaptureStream) calls its steps in order on each look. Everything here belongs to the
// grabber thread: created, used and destroyed on it.
struct X11ScreenGrabber {
    // Pixels of one rectangle of a picture, kept aside while the cursor is drawn over them.
    struct SavedPixels {
        PixelRect rect;
        std::vector<uint8_t> bytes;
        void save(const BgraImage& image, PixelRect r);
        void restore(const BgraImage& image) const;
    };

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
    xcb_window_t root = XCB_WINDOW_NONE;
    bool windowCapture = false;
    xcb_window_t window = XCB_WINDOW_NONE; // the recorded client (window capture)
    xcb_drawable_t drawable = XCB_NONE;     // what the damage watches

    // What the capture loop learnt since the last picture.
    bool dirty = true; // the first frame is always a picture
    bool damagePending = false;
    bool windowGone = false;
    bool reparented = false;
    bool windowMoved = false;
    bool screenChanged = false;
    int64_t lastDisplayCheck = 0;
    int lastCursorX = INT32_MIN, lastCursorY = INT32_MIN;
    uint32_t lastCursorSerial = 0;
    // A window recording shows the pointer only while that window is the one under it.
    bool lastCursorOverWindow = false;
    // Mirror path, in region pixels: what changed on the display since the last read, and
    // where the cursor was and went since the last picture.
    DirtyRegion pendingRead;
    DirtyRegion pendingCursor;
    PixelRect lastCursorRect{};

    // The pointer as the next picture shows it (absent: not drawn).
    struct Cursor {
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> image;
        bool overWindow = true;
    };
    // A picture read for the next frame, in BGRA, and the root position of its top-left.
    struct Picture {
        const BgraImage* pixels = nullptr;
        int originX = 0, originY = 0;
        bool mirrored = false;
        int64_t grabTime = 0; // when the pixels were read
    };

    std::optional<std::string> checkExtensions();
    std::optional<std::string> resolveWindow();
    std::optional<std::string> resolveDisplayRegion(const ContentFilter& filter, const StreamConfiguration& configuration);
    std::optional<std::string> watchChanges(const StreamConfiguration& configuration);
    void sleepUntil(int64_t when, const std::atomic<bool>& stopRequested);
    void drainEvents();
    std::optional<std::string> checkTarget(int64_t now);
    void takeDamage();
    Cursor readCursor(bool showsCursor);
    enum class Read { picture, nothing, failed };
    Read readPicture(Picture& picture);
    bool convertInto(const Picture& picture, Cursor& cursor, int frameIndex);
    void release();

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

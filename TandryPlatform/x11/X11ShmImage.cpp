/*
 * Reads drawable pixels through one MIT-SHM segment that is kept between reads and replaced only
 * when a larger buffer is needed. Once any step of the shared-memory setup fails, the object uses
 * plain GetImage requests into a heap buffer for good. read wraps readParts for a single rectangle
 * and returns a BgraImage pointing into whichever buffer was used.
 */
#include "x11/X11ShmImage.h"

#include "x11/X11Connection.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

X11ShmImage::X11ShmImage(xcb_connection_t* connection) : connection_(connection)
{
    XcbReply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    // A failed query means the server lacks the extension, and the false flag then stops
    // ensureCapacity at once.
    shmAvailable_ = version != nullptr;
}

X11ShmImage::~X11ShmImage() { release(); }

void X11ShmImage::release()
{
    // The server's detach is flushed out before the local mapping goes away.
    if (segment_) {
        xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
        segment_ = 0;
    }
    if (memory_) {
        shmdt(memory_);
        memory_ = nullptr;
    }
    capacity_ = 0;
}

bool X11ShmImage::ensureCapacity(size_t bytes)
{
    if (!shmAvailable_)
        return false;
    // Buffers only grow: a smaller request reuses the larger segment.
    if (segment_ && capacity_ >= bytes)
        return true;
    release();
    shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId_ < 0) {
        shmAvailable_ = false;
        return false;
    }
    memory_ = static_cast<uint8_t*>(shmat(shmId_, nullptr, 0));
    // shmat signals failure with (void*)-1, not with null.
    if (memory_ == reinterpret_cast<uint8_t*>(-1)) {
        memory_ = nullptr;
        shmctl(shmId_, IPC_RMID, nullptr);
        shmAvailable_ = false;
        return false;
    }
    segment_ = xcb_generate_id(connection_);
    // The checked attach waits for the server's answer, so a refusal shows up here rather than on
    // the first image request.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, uint32_t(shmId_), 0)));
    // Marked for removal now: the kernel frees it once both sides have detached, even if
    // this process dies.
    shmctl(shmId_, IPC_RMID, nullptr);
    if (error) {
        segment_ = 0;
        shmdt(memory_);
        memory_ = nullptr;
        shmAvailable_ = false; // e.g. a server in another IPC namespace
        return false;
    }
    capacity_ = bytes;
    return true;
}

const BgraImage* X11ShmImage::read(xcb_drawable_t drawable, int x, int y, int width, int height)
{
    // A 1920×1080 read needs 1920·1080·4 = 8,294,400 bytes. The size_t products keep that count
    // from overflowing int.
    if (width <= 0 || height <= 0)
        return nullptr;
    uint8_t* memory = readParts(drawable, {{x, y, width, height, 0}}, size_t(width) * size_t(height) * 4);
    if (!memory)
        return nullptr;
    image_ = {memory, width, height, width * 4};
    return &image_;
}

uint8_t* X11ShmImage::readParts(xcb_drawable_t drawable, const std::vector<Part>& parts, size_t bufferBytes)
{
    // An empty part, or one whose offset plus width·height·4 bytes passes `bufferBytes`, fails the
    // whole read before any request is sent.
    for (const Part& part : parts)
        if (part.width <= 0 || part.height <= 0 || part.offset + size_t(part.width) * size_t(part.height) * 4 > bufferBytes)
            return nullptr;
    if (ensureCapacity(bufferBytes)) {
        std::vector<xcb_shm_get_image_cookie_t> cookies;
        cookies.reserve(parts.size());
        for (const Part& part : parts)
            cookies.push_back(xcb_shm_get_image(connection_, drawable, int16_t(part.x), int16_t(part.y),
                                                uint16_t(part.width), uint16_t(part.height), ~0u,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, uint32_t(part.offset)));
        bool ok = true;
        for (const auto& cookie : cookies) { // every reply is collected, so none is left queued
            XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(connection_, cookie, nullptr));
            ok = ok && reply;
        }
        return ok ? memory_ : nullptr;
    }
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(parts.size());
    for (const Part& part : parts)
        cookies.push_back(xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(part.x),
                                        int16_t(part.y), uint16_t(part.width), uint16_t(part.height), ~0u));
    // The heap buffer only grows, so bytes outside the parts survive between reads.
    if (fallback_.size() < bufferBytes)
        fallback_.resize(bufferBytes);
    bool ok = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, cookies[i], nullptr));
        const size_t bytes = size_t(parts[i].width) * size_t(parts[i].height) * 4;
        // A missing or short reply fails the read, but the loop still takes every remaining reply.
        if (!reply || size_t(xcb_get_image_data_length(reply.get())) < bytes) {
            ok = false;
            continue;
        }
        std::memcpy(fallback_.data() + parts[i].offset, xcb_get_image_data(reply.get()), bytes);
    }
    return ok ? fallback_.data() : nullptr;
}

#pragma once

#include "media/FrameConverter.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

// Reads pixels of a drawable into memory shared with the X server (MIT-SHM), or through
// the ordinary protocol when shared memory cannot be attached (a remote or sandboxed
// server). Grows on demand. One per capture thread.
class X11ShmImage {
public:
    explicit X11ShmImage(xcb_connection_t* connection);
    ~X11ShmImage();
    X11ShmImage(const X11ShmImage&) = delete;
    X11ShmImage& operator=(const X11ShmImage&) = delete;

    bool usesSharedMemory() const { return segment_ != 0; }

    // Reads width × height pixels at (x, y) of a 24- or 32-bit drawable; an image valid until
    // the next read, or nothing when the server refused (drawable gone, outside its bounds).
    const BgraImage* read(xcb_drawable_t drawable, int x, int y, int width, int height);

    // One rectangle of a drawable to read, and where its rows go in the buffer (tightly
    // packed, width × 4 bytes each).
    struct Part {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        size_t offset = 0;
    };
    // Reads every part, sending all requests before waiting for the first reply. The buffer
    // is at least `bufferBytes` long and keeps what earlier reads left outside the parts
    // while its size stays the same. Null when the server refused any part.
    uint8_t* readParts(xcb_drawable_t drawable, const std::vector<Part>& parts, size_t bufferBytes);

private:
    bool ensureCapacity(size_t bytes);
    void release();

    xcb_connection_t* connection_;
    bool shmAvailable_ = true;
    uint32_t segment_ = 0; // xcb shm segment id
    int shmId_ = -1;
    uint8_t* memory_ = nullptr;
    size_t capacity_ = 0;
    std::vector<uint8_t> fallback_;
    BgraImage image_;
};

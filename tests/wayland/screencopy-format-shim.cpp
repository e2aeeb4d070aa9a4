// Preloaded into xdg-desktop-portal-wlr on the headless test desktop only; never part of
// Tandry.
//
// Why it exists: portal-wlr 0.7 refuses to start a screencast unless the compositor's
// screencopy frame announces a GPU (linux-dmabuf) buffer format besides the shared-memory
// one, and a headless sway with the pixman renderer and no /dev/dri announces only shared
// memory. This library repeats the shared-memory format as the missing announcement just
// before the frame's "buffer_done", so portal-wlr starts. A consumer that accepts only
// shared memory (as Tandry does) then gets plain shared-memory frames: no GPU buffer is
// ever allocated.
//
// How: libwayland calls wl_proxy_add_listener for every frame object; for screencopy
// frames this wraps the listener table so "buffer" is remembered and "buffer_done" is
// preceded by "linux_dmabuf" when the compositor sent none.

#include <dlfcn.h>
#include <wayland-client-core.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Event order of zwlr_screencopy_frame_v1 (version 3).
enum Event { buffer, flags, ready, failed, damage, linuxDmabuf, bufferDone, eventCount };

using Handler = void (*)(void);
using BufferHandler = void (*)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
using DmabufHandler = void (*)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t);
using DoneHandler = void (*)(void*, wl_proxy*);

struct Frame {
    Handler original[eventCount] = {};
    Handler wrapped[eventCount] = {};
    uint32_t format = 0, width = 0, height = 0;
    bool sawBuffer = false, sawDmabuf = false;
};

std::map<wl_proxy*, Frame>& frames()
{
    static std::map<wl_proxy*, Frame> map;
    return map;
}

// wl_shm's two oldest codes are not fourcc codes; every other one is the DRM code.
uint32_t drmFormat(uint32_t shmFormat)
{
    if (shmFormat == 0)
        return 0x34325241; // AR24
    if (shmFormat == 1)
        return 0x34325258; // XR24
    return shmFormat;
}

void onBuffer(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    Frame& f = frames()[frame];
    f.format = format;
    f.width = width;
    f.height = height;
    f.sawBuffer = true;
    reinterpret_cast<BufferHandler>(f.original[buffer])(data, frame, format, width, height, stride);
}

void onDmabuf(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height)
{
    Frame& f = frames()[frame];
    f.sawDmabuf = true;
    if (f.original[linuxDmabuf])
        reinterpret_cast<DmabufHandler>(f.original[linuxDmabuf])(data, frame, format, width, height);
}

void onBufferDone(void* data, wl_proxy* frame)
{
    Frame& f = frames()[frame];
    if (f.sawBuffer && !f.sawDmabuf && f.original[linuxDmabuf])
        reinterpret_cast<DmabufHandler>(f.original[linuxDmabuf])(data, frame, drmFormat(f.format), f.width, f.height);
    reinterpret_cast<DoneHandler>(f.original[bufferDone])(data, frame);
}

} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data)
{
    using Real = int (*)(wl_proxy*, void (**)(void), void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 || !implementation[bufferDone])
        return real(proxy, implementation, data);
    Frame& f = frames()[proxy]; // a proxy's address is reused after destruction: start afresh
    f = Frame{};
    for (int i = 0; i < eventCount; ++i)
        f.original[i] = f.wrapped[i] = implementation[i];
    f.wrapped[buffer] = reinterpret_cast<Handler>(&onBuffer);
    f.wrapped[linuxDmabuf] = reinterpret_cast<Handler>(&onDmabuf);
    f.wrapped[bufferDone] = reinterpret_cast<Handler>(&onBufferDone);
    return real(proxy, f.wrapped, data);
}

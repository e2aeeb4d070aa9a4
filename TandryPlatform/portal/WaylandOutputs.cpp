/*
 * Lists the compositor's outputs, each with its pixel size and its logical rectangle in desktop
 * units, over a short-lived Wayland connection, and matches them against X11 screen frames. list
 * binds each announced wl_output and the xdg-output manager in one roundtrip, asks for an
 * xdg_output for each output, then makes two more roundtrips so the listeners fill each
 * OutputState. All proxies are then destroyed and the connection closed. A quarter-turned output
 * swaps width and height, and without xdg-output the logical rectangle comes from position and
 * integer scale. showing finds the output whose logical rectangle matches an X frame within one
 * unit, and pixelsPerXPixel turns that match into a scale factor.
 */
#include "portal/WaylandOutputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// The xdg-output protocol's tables, written out here so that no protocol file needs to be
// installed to build. Every compositor of note offers it (Xwayland itself relies on it).
const wl_interface* noTypes[] = {nullptr, nullptr};
// Declared ahead because the manager's request table refers to it before its definition.
extern const wl_interface xdgOutputInterface;
const wl_interface* getXdgOutputTypes[] = {&xdgOutputInterface, &wl_output_interface};
const wl_message managerRequests[] = {{"destroy", "", noTypes}, {"get_xdg_output", "no", getXdgOutputTypes}};
const wl_interface xdgOutputManagerInterface = {"zxdg_output_manager_v1", 3, 2, managerRequests, 0, nullptr};
const wl_message xdgOutputRequests[] = {{"destroy", "", noTypes}};
const wl_message xdgOutputEvents[] = {{"logical_position", "ii", noTypes}, {"logical_size", "ii", noTypes},
                                      {"done", "", noTypes},         {"name", "2s", noTypes},
                                      {"description", "2s", noTypes}};
const wl_interface xdgOutputInterface = {"zxdg_output_v1", 3, 1, xdgOutputRequests, 5, xdgOutputEvents};

// What one output's events have reported. facts takes the xdg-output values; the other fields feed
// the fallback and the pixel size in list.
struct OutputState {
    wl_output* output = nullptr;
    wl_proxy* xdgOutput = nullptr;
    WaylandOutput facts;
    // scale starts at 1, so the fallback divides by 1 when no scale event arrives.
    int32_t x = 0, y = 0, transform = 0, scale = 1;
    int32_t modeWidth = 0, modeHeight = 0;
    bool hasLogical = false;
};

struct Registry {
    wl_proxy* manager = nullptr;
    std::vector<std::unique_ptr<OutputState>> outputs;
};

void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform)
{
    auto* o = static_cast<OutputState*>(data);
    o->x = x;
    o->y = y;
    o->transform = transform;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    auto* o = static_cast<OutputState*>(data);
    // Only the current mode is kept; the other advertised modes are ignored.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->modeWidth = width;
        o->modeHeight = height;
    }
}

void onDone(void*, wl_output*) {}

void onScale(void* data, wl_output*, int32_t factor)
{
    // A factor of 0 or less is taken as 1, so the later division stays finite.
    static_cast<OutputState*>(data)->scale = factor > 0 ? factor : 1;
}

// The two null entries are for events that an output bound at version 2 or lower is never sent.
const wl_output_listener outputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

void onLogicalPosition(void* data, wl_proxy*, int32_t x, int32_t y)
{
    auto* o = static_cast<OutputState*>(data);
    o->facts.logical.x = x;
    o->facts.logical.y = y;
    // Either logical event marks the output as described, so list skips the integer-scale fallback
    // for it.
    o->hasLogical = true;
}

void onLogicalSize(void* data, wl_proxy*, int32_t width, int32_t height)
{
    auto* o = static_cast<OutputState*>(data);
    o->facts.logical.width = width;
    o->facts.logical.height = height;
    o->hasLogical = true;
}

void onXdgDone(void*, wl_proxy*) {}

// A null name is stored as an empty string.
void onName(void* data, wl_proxy*, const char* name) { static_cast<OutputState*>(data)->facts.name = name ? name : ""; }

void onDescription(void*, wl_proxy*, const char*) {}

// Follows the event order of the interface table, because libwayland calls listener entries by
// event index.
struct XdgOutputListener {
    void (*logicalPosition)(void*, wl_proxy*, int32_t, int32_t);
    void (*logicalSize)(void*, wl_proxy*, int32_t, int32_t);
    void (*done)(void*, wl_proxy*);
    void (*name)(void*, wl_proxy*, const char*);
    void (*description)(void*, wl_proxy*, const char*);
};
const XdgOutputListener xdgOutputListener = {onLogicalPosition, onLogicalSize, onXdgDone, onName, onDescription};

void onGlobal(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version)
{
    auto* r = static_cast<Registry*>(data);
    const std::string name = interface;
    if (name == wl_output_interface.name) {
        auto state = std::make_unique<OutputState>();
        state->output = static_cast<wl_output*>(
            wl_registry_bind(registry, id, &wl_output_interface, std::min<uint32_t>(version, 2)));
        wl_output_add_listener(state->output, &outputListener, state.get());
        r->outputs.push_back(std::move(state));
    } else if (name == xdgOutputManagerInterface.name && !r->manager) {
        r->manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, id, &xdgOutputManagerInterface, std::min<uint32_t>(version, 2)));
    }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

} // namespace

std::vector<WaylandOutput> WaylandOutputs::list()
{
    std::vector<WaylandOutput> result;
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    // Checked first, so that outside a Wayland session the call below does not fall back to a
    // default socket.
    if (!socket || !*socket)
        return result;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return result;
    Registry r;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &r);
    bool ok = wl_display_roundtrip(display) >= 0; // the globals
    if (ok && r.manager) {
        for (auto& o : r.outputs) {
            // Opcode 1 is get_xdg_output in the manager's request table; the null stands for the
            // new object's id and the output is its argument.
            o->xdgOutput = wl_proxy_marshal_constructor(r.manager, 1, &xdgOutputInterface, nullptr, o->output);
            if (o->xdgOutput)
                wl_proxy_add_listener(o->xdgOutput, reinterpret_cast<void (**)(void)>(const_cast<XdgOutputListener*>(&xdgOutputListener)),
                                      o.get());
        }
    }
    ok = ok && wl_display_roundtrip(display) >= 0; // wl_output's events, xdg_output's first ones
    ok = ok && wl_display_roundtrip(display) >= 0; // the rest of xdg_output's
    if (ok) {
        for (auto& o : r.outputs) {
            WaylandOutput facts = o->facts;
            // For example, a 1920×1080 mode with transform 1 gives pixels 1080 wide and 1920 high.
            const bool quarterTurn = o->transform % 2 == 1; // 90 or 270 degrees, flipped or not
            facts.pixels = quarterTurn ? Size{double(o->modeHeight), double(o->modeWidth)}
                                       : Size{double(o->modeWidth), double(o->modeHeight)};
            // For example, a 2560×1440 output at scale 2 gets a 1280×720 logical rectangle at its
            // geometry position.
            if (!o->hasLogical) // an older compositor: integer scales only
                facts.logical = Rect{double(o->x), double(o->y), facts.pixels.width / o->scale,
                                     facts.pixels.height / o->scale};
            // Outputs whose current mode never arrived are left out.
            if (facts.pixels.width > 0 && facts.pixels.height > 0)
                result.push_back(std::move(facts));
        }
    }
    // Runs whether or not the roundtrips succeeded, so every bound output and created xdg_output
    // is released before the connection closes.
    for (auto& o : r.outputs) {
        if (o->xdgOutput)
            wl_proxy_destroy(o->xdgOutput);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(o->output));
    }
    if (r.manager)
        wl_proxy_destroy(r.manager);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return result;
}

// Each edge of the X frame must be within one unit of the output's logical rectangle, which allows
// for rounding: a logical width of 1706.67 matches an X width of 1707. The pointer returned points
// into outputs and lasts only as long as that vector.
const WaylandOutput* WaylandOutputs::showing(const std::vector<WaylandOutput>& outputs, const Rect& xFrame)
{
    for (const WaylandOutput& o : outputs)
        if (std::abs(o.logical.x - xFrame.x) <= 1 && std::abs(o.logical.y - xFrame.y) <= 1
            && std::abs(o.logical.width - xFrame.width) <= 1 && std::abs(o.logical.height - xFrame.height) <= 1)
            return &o;
    // One output and one screen: nothing else it could be.
    return outputs.size() == 1 ? &outputs.front() : nullptr;
}

double WaylandOutputs::pixelsPerXPixel(const std::vector<WaylandOutput>& outputs, const Rect& xFrame)
{
    const WaylandOutput* output = showing(outputs, xFrame);
    if (!output || xFrame.width <= 0 || xFrame.height <= 0)
        return 1;
    // The long sides against each other: a layout that rounds the other side (a 1366-pixel
    // output at 150 %) still gives the output's own factor.
    const double k = std::max(output->pixels.width, output->pixels.height) / std::max(xFrame.width, xFrame.height);
    // A zero pixel size gives 0 and falls back to 1, as does any non-finite result.
    return k > 0 && std::isfinite(k) ? k : 1;
}

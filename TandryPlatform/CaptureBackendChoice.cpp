#include "portal/CaptureBackendChoice.h"

#include "portal/PortalCaptureService.h"
#include "x11/X11CaptureService.h"

#include <cstdlib>

CaptureBackendChoice::Backend CaptureBackendChoice::choose(const Environment& environment)
{
    const auto value = [&](const char* name) { return environment(name).value_or(std::string()); };
    const std::string forced = value("TANDRY_CAPTURE");
    if (forced == "x11")
        return Backend::x11;
    if (forced == "portal")
        return Backend::portal;
    if (!value("WAYLAND_DISPLAY").empty() || value("XDG_SESSION_TYPE") == "wayland")
        return Backend::portal;
    return Backend::x11;
}

CaptureBackendChoice::Backend CaptureBackendChoice::current()
{
    return choose([](const char* name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name))
            return std::string(v);
        return std::nullopt;
    });
}

std::unique_ptr<CaptureService> CaptureBackendChoice::makeService(Backend backend, DefaultsStore* defaults)
{
    if (backend == Backend::portal)
        return std::make_unique<PortalCaptureService>(defaults);
    return std::make_unique<X11CaptureService>();
}

const char* CaptureBackendChoice::name(Backend backend) { return backend == Backend::portal ? "portal" : "x11"; }

void CaptureBackendChoice::chooseWindowSystem()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if (current() == Backend::portal && (!platform || !*platform) && display && *display)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

/*
 * Picks the capture backend from environment values supplied by a lookup function, so callers can
 * pass their own; current() supplies this process's environment.
 */
#include "CaptureBackendChoice.h"

#include <cstdlib>

CaptureBackendChoice::Backend CaptureBackendChoice::choose(const Environment& environment)
{
    const auto value = [&](const char* name) { return environment(name).value_or(std::string()); };
    // Only these exact lowercase values override; any other value falls through to session
    // detection.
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
        // Unset and empty variables both become an empty string in choose.
        if (const char* v = std::getenv(name))
            return std::string(v);
        return std::nullopt;
    });
}

const char* CaptureBackendChoice::name(Backend backend) { return backend == Backend::portal ? "portal" : "x11"; }

#pragma once

#include <functional>

// Presses of the left or right mouse button anywhere on the desktop, in any program's
// window, seen without taking them from where they go. The status bar uses it to close its
// panel on a click elsewhere. Main thread only.
class GlobalClickMonitor {
public:
    virtual ~GlobalClickMonitor() = default;

    // Replaces any running handler. `onPress` runs on the main thread, soon after each
    // press; it reads the pointer itself when it needs the place. False when the desktop
    // offers no way to watch (nothing will be reported).
    virtual bool start(std::function<void()> onPress) = 0;
    // Harmless when not running.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

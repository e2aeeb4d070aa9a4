#pragma once

#include <QString>

#include <functional>
#include <memory>

class HotKeyGrabber;

// Owns the global hot key. `onTrigger` runs on the main thread as a separate event-loop
// step after the key event has been handled, never inside the platform's dispatch.
// Registration failures are silent: the combination does nothing until the next
// `setEnabled(true)` tries again. Main thread only.
class GlobalHotKeyManager {
public:
    GlobalHotKeyManager(HotKeyGrabber& grabber, std::function<void()> onTrigger);
    ~GlobalHotKeyManager();

    void setEnabled(bool enabled);
    void registerDefaultHotKeyIfNeeded();
    void unregister();
    bool isRegistered() const { return registered_; }

    // The hot key as the desktop named by XDG_CURRENT_DESKTOP (a colon-separated list)
    // writes keys in its own shortcut settings: "Meta+Alt+R" on KDE, which calls the
    // logo key Meta, and "Alt+Super+R" everywhere else. Every text that names the key
    // uses this.
    static QString shortcutText(const QString& currentDesktop);
    static QString shortcutText();

private:
    // Shared with the grabber's handler; a press after `unregister` finds it gone and
    // does nothing.
    struct CallbackBox {
        std::function<void()> handler;
    };

    HotKeyGrabber& grabber_;
    std::function<void()> onTrigger_;
    std::shared_ptr<CallbackBox> callbackBox_;
    bool registered_ = false;
};

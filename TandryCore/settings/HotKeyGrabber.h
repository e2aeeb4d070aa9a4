#pragma once

#include <functional>

// The desktop's facility for one system-wide key combination (Alt+Super+R, the recorder's
// Option-Command-R). Main thread only.
class HotKeyGrabber {
public:
    virtual ~HotKeyGrabber() = default;
    // Takes the combination; `onPressed` runs on the main thread inside event dispatch once
    // for each physical press while grabbed, however long the key is held, also when a
    // window of the program holds the keyboard. The combination goes by its letter: it
    // follows the keyboard layout to whichever key gives "r". False when the desktop
    // refused (e.g. another program holds it); nothing is then grabbed.
    virtual bool grab(std::function<void()> onPressed) = 0;
    // Releases the combination; harmless when nothing is grabbed.
    virtual void ungrab() = 0;
};

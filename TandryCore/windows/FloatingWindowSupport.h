#pragma once

class QWidget;

// What floating windows need from the desktop beyond Qt's own window flags: staying on
// every workspace, and knowing whether translucency works. The platform layer installs one at start-up; without one the windows
// simply stay on the workspace where they were shown.
class FloatingWindowSupport {
public:
    virtual ~FloatingWindowSupport() = default;

    // Called after `window` is shown (mapped): puts it on every workspace and out of task
    // bars and pagers. A repeat call must be harmless.
    virtual void showOnAllWorkspaces(QWidget* window) = 0;

    // Whether the desktop blends translucent windows with what lies beneath them. Without
    // that their clear pixels show black, so a window must be cut to what it draws.
    virtual bool blendsTranslucentWindows() const { return true; }

    // The installed support, or nullptr. Not owned.
    static FloatingWindowSupport* installed();
    static void install(FloatingWindowSupport* support);
};

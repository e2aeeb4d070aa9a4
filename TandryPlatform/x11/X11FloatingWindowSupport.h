#pragma once

#include "windows/FloatingWindowSupport.h"

// Puts floating windows on every workspace through the window manager (EWMH): desktop
// 0xFFFFFFFF and the sticky state. Does nothing off X11 or for windows the window manager
// does not manage.
class X11FloatingWindowSupport : public FloatingWindowSupport {
public:
    void showOnAllWorkspaces(QWidget* window) override;
    // Whether a compositing manager runs now.
    bool blendsTranslucentWindows() const override;
};

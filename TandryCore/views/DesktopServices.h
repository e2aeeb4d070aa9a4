#pragma once

#include <filesystem>

#include <functional>
#include <string>

// The desktop's file services, as the toast and the panel use them. Each call is
// fire-and-forget: a missing service falls back to the next one the desktop has, and when
// none could do it, `onFailure` tells the user.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Called on the main thread with a message for the user when nothing on this desktop
    // could open or show what was asked; set by the owner.
    std::function<void(const std::string& message)> onFailure;

    // Opens `file` with its default application.
    virtual void openWithDefaultApplication(const std::filesystem::path& file) = 0;
    // Shows `file` selected in the file manager, or at least its folder.
    virtual void showInFileManager(const std::filesystem::path& file) = 0;
    // Replaces the clipboard with `file` itself, so that a file manager pastes the file.
    virtual void copyFileToClipboard(const std::filesystem::path& file) = 0;
};

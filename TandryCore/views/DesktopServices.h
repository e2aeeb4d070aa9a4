#pragma once

#include <filesystem>

// The desktop's file services, as the toast uses them. Each call is fire-and-forget: a
// missing service falls back where one exists and is otherwise ignored.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Opens `file` with its default application.
    virtual void openWithDefaultApplication(const std::filesystem::path& file) = 0;
    // Shows `file` selected in the file manager, or at least its folder.
    virtual void showInFileManager(const std::filesystem::path& file) = 0;
    // Replaces the clipboard with `file` itself, so that a file manager pastes the file.
    virtual void copyFileToClipboard(const std::filesystem::path& file) = 0;
};

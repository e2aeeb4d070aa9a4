#pragma once

// The desktop's Xwayland, the X server of $DISPLAY, which a Wayland desktop may lose while
// a recording runs (a crash; GNOME Shell then ends with it).

#include "e2e/DesktopSession.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xwayland {

namespace fs = std::filesystem;

// The process id of the Xwayland serving $DISPLAY; 0 when there is none.
inline pid_t serverOfThisDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> words;
        for (size_t at = 0; at < line.size();) {
            const size_t end = std::min(line.find('\0', at), line.size());
            words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        if (words.size() < 2 || fs::path(words[0]).filename() != "Xwayland")
            continue;
        for (const std::string& word : words)
            if (word == display)
                return pid_t(std::stol(name));
    }
    return 0;
}

// Kills it as a crash would. True when it was there and is gone.
inline bool crash()
{
    const pid_t pid = serverOfThisDisplay();
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    return e2e::waitUntil([pid] { return ::kill(pid, 0) != 0 || serverOfThisDisplay() != pid; }, 10);
}

// Waits until the movie being recorded has its first frame on the disk (the file is
// created empty and written from the first frame on).
inline bool recordingHasBegun(const fs::path& movie, double seconds = 60)
{
    return e2e::waitUntil([&] {
        std::error_code ignored;
        return fs::file_size(movie, ignored) > 0 && !ignored;
    }, seconds);
}

} // namespace xwayland

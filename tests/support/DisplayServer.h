#pragma once

// The X server of $DISPLAY (Xvfb, or a Wayland desktop's Xwayland), lost while a recording
// runs as in a crash (GNOME Shell ends with its Xwayland).

#include "support/TestSupport.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace display_server {

namespace fs = std::filesystem;

template <class Predicate>
bool waitFor(Predicate done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The process id of `program` (Xvfb, Xwayland) serving $DISPLAY; 0 when there is none.
inline pid_t serving(const std::string& program)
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
        if (words.size() < 2 || fs::path(words[0]).filename() != program)
            continue;
        for (const std::string& word : words)
            if (word == display)
                return pid_t(std::stol(name));
    }
    return 0;
}

// Kills it as a crash would. True when it was there and is gone.
inline bool crash(const std::string& program)
{
    const pid_t pid = serving(program);
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    return waitFor([&] { return serving(program) != pid; }, 10);
}

// Waits until the movie being recorded has its first frame on the disk (the file is
// created empty and written from the first frame on).
inline bool recordingHasBegun(const fs::path& movie, double seconds = 60)
{
    return waitFor([&] {
        std::error_code ignored;
        return fs::file_size(movie, ignored) > 0 && !ignored;
    }, seconds);
}

} // namespace display_server

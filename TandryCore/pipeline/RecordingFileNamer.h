#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Names of new recordings and the clock text of durations; no instances.
struct RecordingFileNamer {
    RecordingFileNamer() = delete;

    // "Tandry yyyy-MM-dd at HH.mm.ss.<ext>" in `folder`, the date in the local time zone
    // (TZ honoured). While `exists` reports the candidate taken, tries " 2", " 3", … before
    // the dot. Relies on `exists` to end the search.
    static std::filesystem::path fileURL(const std::filesystem::path& folder,
                                         std::chrono::system_clock::time_point date,
                                         std::string_view fileExtension,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

    // Whole seconds (truncated) as "m:ss", or "h:mm:ss" from one hour on. Negative and
    // non-finite values show "0:00"; values beyond the int64 range show its maximum.
    static std::string formatDuration(double seconds);
};

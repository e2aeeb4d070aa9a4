/*
 * Builds the names of new recording files and the clock text shown for durations. fileURL formats
 * the start time in local time through dateText, then adds a counter before the extension until
 * the caller's exists check reports a free path. formatDuration clamps its seconds to a
 * non-negative int64 before choosing between the short and the long form.
 */
#include "pipeline/RecordingFileNamer.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// The start time as "yyyy-MM-dd at HH.mm.ss"; digits only, so no locale applies.
std::string dateText(std::chrono::system_clock::time_point date)
{
    // Floor, not truncation, so a time before 1970 keeps its own second.
    const auto secondsSinceEpoch = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared static one, so callers on different
    // threads do not overwrite each other's result.
    localtime_r(&time, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d at %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace

std::filesystem::path RecordingFileNamer::fileURL(const std::filesystem::path& folder,
                                                  std::chrono::system_clock::time_point date,
                                                  std::string_view fileExtension,
                                                  const std::function<bool(const std::filesystem::path&)>& exists)
{
    const std::string base = "Tandry " + dateText(date);
    std::string suffix(1, '.');
    suffix += fileExtension;
    std::filesystem::path candidate = folder / (base + suffix);
    // The first candidate carries no number, so n starts at 2: a clash gives "Tandry … 2.ext",
    // then "Tandry … 3.ext", and so on.
    for (std::uint64_t n = 2; exists(candidate); ++n)
        candidate = folder / (base + " " + std::to_string(n) + suffix);
    return candidate;
}

std::string RecordingFileNamer::formatDuration(double seconds)
{
    int64_t total = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        // 2^63 is the first double beyond int64; the cast below is defined under it.
        total = seconds >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(seconds);
    }
    // For 3725.9 seconds, total is 3725: hours 1, minutes 2 (125 / 60), secs 5, shown as
    // "1:02:05"; for 65.4 it is "1:05".
    const int64_t hours = total / 3600;
    // After the modulo, minutes stay under 60 and secs under 60, so the int casts cannot lose
    // anything.
    const int minutes = static_cast<int>(total % 3600 / 60);
    const int secs = static_cast<int>(total % 60);
    char text[48];
    if (total < 3600)
        std::snprintf(text, sizeof text, "%d:%02d", minutes, secs);
    else
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", hours, minutes, secs);
    return text;
}

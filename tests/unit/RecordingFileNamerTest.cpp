/*
 * Unit tests for RecordingFileNamer: fileURL turns a folder, a time point, an extension and an
 * existence predicate into a file path, and formatDuration turns seconds into a clock-style
 * string. Names come from local time, so each test first sets the process-wide TZ variable through
 * ScopedTimeZone. The predicate decides which candidate names count as taken. The tests pass a
 * stub that always answers no, a lambda over a set that also records the order of queries, and a
 * check against the real file system.
 */
#include "pipeline/RecordingFileNamer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Sets TZ to a POSIX rule (no time-zone database needed) and restores the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rule)
    {
        // A null result means TZ was unset, so saved_ stays empty and the destructor unsets TZ
        // again instead of setting it to an empty string.
        if (const char* current = std::getenv("TZ"))
            saved_ = current;
        setenv("TZ", rule, 1);
        // tzset makes the C library reread TZ, so later local-time conversions use the new rule.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Copying is deleted so that only one destructor restores TZ for each constructor that changed
    // it.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Builds a UTC instant so that expected names depend only on the TZ rule. Example: 7 March 2025 at
// 14:05:09 under "IST-5:30" (UTC+5:30, since POSIX inverts the sign) becomes 19:35:09.
system_clock::time_point utc(year_month_day day, hours h, minutes m, seconds s, milliseconds extra = {})
{
    return sys_days{day} + h + m + s + extra;
}

// Every name is free, so fileURL must return the plain, unnumbered name.
bool nothingExists(const fs::path&) { return false; }

struct DateCase {
    const char* name;
    const char* timeZone;
    system_clock::time_point date;
    const char* expectedFileName;
};

TEST(RecordingFileNamer, NamesAfterTheLocalStartTime)
{
    const std::vector<DateCase> cases = {
        {"UTC", "UTC0", utc(2025y / March / 7, 14h, 5min, 9s), "Tandry 2025-03-07 at 14.05.09.mp4"},
        {"half-hour offset east", "IST-5:30", utc(2025y / March / 7, 14h, 5min, 9s), "Tandry 2025-03-07 at 19.35.09.mp4"},
        {"offset west", "PST8", utc(2025y / March / 7, 14h, 5min, 9s), "Tandry 2025-03-07 at 06.05.09.mp4"},
        {"local date rolls over the year", "IST-5:30", utc(2024y / December / 31, 23h, 59min, 59s),
         "Tandry 2025-01-01 at 05.29.59.mp4"},
        {"fractions of a second are cut, not rounded", "UTC0", utc(2025y / March / 7, 14h, 5min, 9s, 999ms),
         "Tandry 2025-03-07 at 14.05.09.mp4"},
        {"before 1970 the second is not rounded towards the epoch", "UTC0",
         utc(1969y / December / 31, 23h, 59min, 59s, 500ms), "Tandry 1969-12-31 at 23.59.59.mp4"},
        {"single digits are padded", "UTC0", utc(2031y / January / 2, 3h, 4min, 5s), "Tandry 2031-01-02 at 03.04.05.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is restored at the end of each iteration, so one case's TZ never carries into
        // the next.
        ScopedTimeZone zone(c.timeZone);
        EXPECT_EQ(RecordingFileNamer::fileURL("/videos", c.date, "mp4", nothingExists),
                  fs::path("/videos") / c.expectedFileName);
    }
}

struct NumberingCase {
    const char* name;
    std::set<std::string> taken;
    std::string expected;
};

TEST(RecordingFileNamer, NumbersTakenNamesFromTwo)
{
    const std::string base = "Tandry 2025-03-07 at 14.05.09";
    const std::vector<NumberingCase> cases = {
        {"nothing taken: no number", {}, base + ".mp4"},
        {"plain name taken", {base + ".mp4"}, base + " 2.mp4"},
        {"plain and 2 taken", {base + ".mp4", base + " 2.mp4"}, base + " 3.mp4"},
        {"only a numbered name taken: the plain name first", {base + " 2.mp4"}, base + ".mp4"},
        {"past nine without leading zeros",
         {base + ".mp4", base + " 2.mp4", base + " 3.mp4", base + " 4.mp4", base + " 5.mp4", base + " 6.mp4",
          base + " 7.mp4", base + " 8.mp4", base + " 9.mp4"},
         base + " 10.mp4"},
        {"another extension is not a conflict", {base + ".mov"}, base + ".mp4"},
    };
    ScopedTimeZone zone("UTC0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        // Records each queried file name in order, so the test can check the sequence of
        // candidates as well as the final result.
        const auto exists = [&](const fs::path& candidate) {
            EXPECT_EQ(candidate.parent_path(), fs::path("/videos"));
            asked.push_back(candidate.filename().string());
            return c.taken.count(candidate.filename().string()) > 0;
        };
        const fs::path result =
            RecordingFileNamer::fileURL("/videos", utc(2025y / March / 7, 14h, 5min, 9s), "mp4", exists);
        EXPECT_EQ(result, fs::path("/videos") / c.expected);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), base + ".mp4");
        if (asked.size() > 1) {
            // The first numbered candidate must be " 2", straight after the plain name.
            EXPECT_EQ(asked[1], base + " 2.mp4") << "there is no \" 1\"";
        }
    }
}

TEST(RecordingFileNamer, TwoRecordingsInTheSameSecondOnDisk)
{
    ScopedTimeZone zone("UTC0");
    // The process id keeps the folder apart from runs of this test in other processes. remove_all
    // clears anything left by an earlier crashed run.
    const fs::path folder = fs::path(testing::TempDir()) / ("tandry-namer-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto exists = [](const fs::path& candidate) { return fs::exists(candidate); };
    const auto date = utc(2025y / March / 7, 14h, 5min, 9s);

    const fs::path first = RecordingFileNamer::fileURL(folder, date, "mp4", exists);
    // Writing a byte creates the file, so the plain name is taken on the second call.
    std::ofstream(first).put('x');
    // 400 ms later is still the same whole second (09), so the name collides and gets " 2".
    const fs::path second = RecordingFileNamer::fileURL(folder, date + 400ms, "mp4", exists);

    EXPECT_EQ(first.filename(), "Tandry 2025-03-07 at 14.05.09.mp4");
    EXPECT_EQ(second.filename(), "Tandry 2025-03-07 at 14.05.09 2.mp4");
    fs::remove_all(folder);
}

struct DurationCase {
    double seconds;
    const char* expected;
};

TEST(RecordingFileNamer, FormatDuration)
{
    const std::vector<DurationCase> cases = {
        {0, "0:00"},
        {59.9, "0:59"},
        {61, "1:01"},
        {3599, "59:59"},
        {3599.999, "59:59"},
        {std::nextafter(3600.0, 0.0), "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        {-5, "0:00"},
        {-0.5, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        // Beyond the int64 range: shown as its maximum, 2^63 − 1 seconds.
        {1e30, "2562047788015215:30:07"},
    };
    // Traces for odd inputs: negative, NaN and infinite values give "0:00", and fractions are cut.
    // For 1e30, the clamped 9223372036854775807 s divides by 3600 to 2562047788015215 hours with
    // 1807 s left over, which is 30 min 7 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(RecordingFileNamer::formatDuration(c.seconds), c.expected);
    }
}

} // namespace

// Picture and sound of one event stay together in a recording: the flasher shows a white
// square and plays a beep at the same instant once a second, tandry-record records the
// square with system audio, and the analyser measures each beep against its flash.

#include "support/TestSupport.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command, int* status = nullptr) { return runCommand(command, status); }

} // namespace

TEST(AvSync, BeepsLandWithinFortyMillisecondsOfTheirFlashes)
{
    const std::string file = testing::TempDir() + "/tandry-av-sync.mp4";
    std::filesystem::remove(file);
    // The square is at (100, 100) in root pixels: in global points with y up that is an area
    // starting 1080 − 300 = 780 above the bottom of the 1080-high display.
    int status = 0;
    run(std::string("(") + TANDRY_AV_FLASHER + " 13 & sleep 1.2; " + TANDRY_RECORD_BINARY
            + " --codec h264 --fps 60 --system-audio --no-cursor --area 100,780,200,200 --duration 10 --out '" + file
            + "' >/dev/null; wait)",
        &status);
    ASSERT_EQ(status, 0);
    const std::string report = run(std::string(TANDRY_AV_ANALYSE) + " '" + file + "' 50 50 100 100", &status);
    ASSERT_EQ(status, 0) << report;

    // On a loaded two-core machine the flasher itself sometimes paints late (its own
    // thread is descheduled), which no recorder can correct; so the typical offset must be
    // within 40 ms and nearly every flash too.
    std::istringstream lines(report);
    std::string line;
    std::vector<double> offsets;
    while (std::getline(lines, line)) {
        double at = 0, offset = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "flash %lf s  beep %lf ms", &at, &offset), 2) << line;
        offsets.push_back(std::fabs(offset));
    }
    ASSERT_GE(offsets.size(), 7u) << report;
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LE(offsets[offsets.size() / 2], 40.0) << report;
    const auto within = std::count_if(offsets.begin(), offsets.end(), [](double o) { return o <= 40.0; });
    EXPECT_GE(double(within), 0.8 * double(offsets.size())) << report;
}

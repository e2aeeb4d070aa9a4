// The program is killed while it records; at its next launch it finds the cut-off
// recording in its save folder, rebuilds it and presents it with the "Recording
// recovered" toast.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace e2e;

namespace {

TEST(RecoveryAtLaunch, KilledRecordingIsRecoveredAndPresentedAtTheNextLaunch)
{
    TandrySession tandry(
        {{"codec", "h264"}, {"systemAudioEnabled", "true"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    // The journal beside the movie appears with the first frame.
    auto journal = [&]() -> std::optional<fs::path> {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(tandry.saveFolder(), ignored))
            if (entry.path().filename().string().ends_with(".mp4.journal"))
                return entry.path();
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return journal().has_value(); }, 20)) << tandry.errors();
    const auto started = std::chrono::steady_clock::now();
    sleepFor(4);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    tandry.kill();
    const auto cutOff = tandry.movies();
    ASSERT_EQ(cutOff.size(), 1u);
    EXPECT_EQ(probe(cutOff.front()).duration, 0) << "a killed recording has no index";

    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(tandry.waitForError("tandry: recovered ", 60)) << tandry.errors();
    sleepFor(1.0);
    screenshot("recovered-toast");
    EXPECT_TRUE(waitForTandryWindow([](const Box& b) { return b.y < 200 && b.x > 960; }, 3)) << "no toast window";

    const fs::path original = cutOff.front();
    const fs::path recovered = original.parent_path() / (original.stem().string() + " (recovered).mp4");
    EXPECT_NE(tandry.errors().find("tandry: recovered " + recovered.string()), std::string::npos) << tandry.errors();
    EXPECT_EQ(tandry.movies(), std::vector<fs::path>{recovered}) << "the cut-off original went, nothing else is left";
    EXPECT_FALSE(journal());
    const MovieFacts facts = probe(recovered);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_GE(facts.duration, recorded - 2.5);
    EXPECT_TRUE(decodesCleanly(recovered));
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

// The program is killed while it records; at its next launch it finds the cut-off
// recording in its save folder, rebuilds it and presents it with the "Recording
// recovered" toast.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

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

// Several recordings were cut off (tandry-record killed while recording into the save
// folder): at the next launch each is rebuilt and presented, and one whose rebuild fails
// gets the error toast and stays, with its journal, for a later try.
TEST(RecoveryAtLaunch, SeveralCutOffRecordingsAreEachRecoveredOrReported)
{
    TandrySession tandry{{{"countdownEnabled", "false"}}};
    const fs::path folder = tandry.saveFolder();
    fs::create_directories(folder);
    const std::vector<std::string> names = {"Tandry A", "Tandry B", "Tandry C"};
    auto journalOf = [&](const std::string& name) { return folder / ("." + name + ".mp4.journal"); };
    {
        std::vector<std::unique_ptr<QProcess>> recorders;
        for (const std::string& name : names) {
            auto& recorder = recorders.emplace_back(std::make_unique<QProcess>());
            recorder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            recorder->start(TANDRY_RECORD_BINARY, {"--codec", "h264", "--fps", "30", "--area", "0,880,200,200", "--duration", "60",
                                                   "--out", QString::fromStdString((folder / (name + ".mp4")).string())});
        }
        for (const std::string& name : names)
            ASSERT_TRUE(waitUntil([&] { return fs::exists(journalOf(name)); }, 20)) << name << " never started";
        sleepFor(3.0); // a few seconds of each reach the disk and the journal
        for (auto& recorder : recorders) {
            recorder->kill();
            recorder->waitForFinished(5000);
        }
    }
    // The last one's recorded data is lost (its disk failed, say): only its first bytes stay.
    const fs::path broken = folder / "Tandry C.mp4";
    fs::resize_file(broken, 64);

    ASSERT_TRUE(tandry.launch());
    for (const char* name : {"Tandry A", "Tandry B"}) {
        const fs::path recovered = folder / (std::string(name) + " (recovered).mp4");
        EXPECT_TRUE(tandry.waitForError("tandry: recovered " + recovered.string() + "\n", 60)) << tandry.errors();
        EXPECT_TRUE(decodesCleanly(recovered)) << name;
        EXPECT_FALSE(fs::exists(folder / (std::string(name) + ".mp4"))) << name;
        EXPECT_FALSE(fs::exists(journalOf(name))) << name;
    }
    EXPECT_TRUE(tandry.waitForError("Couldn't recover \u201CTandry C.mp4\u201D.", 30)) << tandry.errors();
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_TRUE(fs::exists(journalOf("Tandry C"))) << "kept for a later try";
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

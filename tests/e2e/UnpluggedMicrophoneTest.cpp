// A microphone chosen in Options that is not there: unplugged before the recording, or
// pulled out in the middle of it. The panel then shows the default microphone, so the
// recording is made with it, and the saved toast names the one that was used. The choice
// stays stored, so the microphone is used again as soon as it is back.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace e2e;

namespace {

// The private desktop's default source, which stands in for a missing one.
const std::string standInNote =
    "tandry: Recorded with \u201cTest-Microphone\u201d: the microphone chosen in Options isn't connected.";

// A microphone plugged in for the object's lifetime (a silent source on the sound server).
class PluggedMicrophone {
public:
    explicit PluggedMicrophone(const std::string& name)
        : module_(runCommand("pactl load-module module-null-source source_name=" + name + " description=USB-Microphone"))
    {
        while (!module_.empty() && (module_.back() == '\n' || module_.back() == '\r'))
            module_.pop_back();
    }
    ~PluggedMicrophone() { unplug(); }
    PluggedMicrophone(const PluggedMicrophone&) = delete;
    PluggedMicrophone& operator=(const PluggedMicrophone&) = delete;

    bool plugged() const { return !module_.empty(); }
    void unplug()
    {
        if (!module_.empty())
            runCommand("pactl unload-module " + module_);
        module_.clear();
    }

private:
    std::string module_;
};

// The sources the sound server records from for its clients now, by name.
std::vector<std::string> sourcesRecorded()
{
    std::map<std::string, std::string> names; // index -> name
    std::istringstream sources(runCommand("pactl list short sources"));
    for (std::string index, name, rest; sources >> index >> name && std::getline(sources, rest);)
        names[index] = name;
    std::vector<std::string> recorded;
    std::istringstream outputs(runCommand("pactl list short source-outputs"));
    for (std::string index, source, rest; outputs >> index >> source && std::getline(outputs, rest);)
        recorded.push_back(names.count(source) ? names[source] : source);
    return recorded;
}

bool recordsFrom(const std::string& source)
{
    const std::vector<std::string> recorded = sourcesRecorded();
    return std::find(recorded.begin(), recorded.end(), source) != recorded.end();
}

TEST(UnpluggedMicrophone, TheDefaultOneRecordsAndTheSavedToastNamesIt)
{
    TandrySession tandry({{"captureMode", "display"},
                          {"countdownEnabled", "false"},
                          {"micEnabled", "true"},
                          {"micDeviceID", "alsa_input.usb-unplugged-microphone"}});
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud(15)) << "the recording did not start; " << tandry.errors();
    EXPECT_TRUE(waitUntil([] { return recordsFrom("tandry_test_mic"); }, 10)) << "not recording the default microphone";
    sleepFor(1.5);
    ASSERT_EQ(tandry.command({"--stop"}).exitCode, 0);
    const auto movie = tandry.waitForSavedMovie(20);
    ASSERT_TRUE(movie) << tandry.errors();
    EXPECT_EQ(probe(*movie).audioCodec, "aac");
    EXPECT_TRUE(tandry.waitForError(standInNote, 5)) << tandry.errors();
    EXPECT_EQ(tandry.setting("micDeviceID"), "alsa_input.usb-unplugged-microphone");
    EXPECT_EQ(tandry.quit(), 0);
}

TEST(UnpluggedMicrophone, PulledOutWhileRecordingIsNamedAndUsedAgainOncePluggedBack)
{
    auto usb = std::make_unique<PluggedMicrophone>("tandry_usb_mic");
    ASSERT_TRUE(usb->plugged());
    TandrySession tandry({{"captureMode", "display"},
                          {"countdownEnabled", "false"},
                          {"micEnabled", "true"},
                          {"micDeviceID", "tandry_usb_mic"}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_EQ(tandry.command({"--record", "display"}).exitCode, 0);
    ASSERT_TRUE(waitForHud(15)) << tandry.errors();
    ASSERT_TRUE(waitUntil([] { return recordsFrom("tandry_usb_mic"); }, 10)) << "not recording the chosen microphone";
    usb->unplug();
    EXPECT_TRUE(waitUntil([] { return recordsFrom("tandry_test_mic"); }, 10)) << "the default did not stand in";
    sleepFor(1.0);
    ASSERT_EQ(tandry.command({"--stop"}).exitCode, 0);
    ASSERT_TRUE(tandry.waitForSavedMovie(20)) << tandry.errors();
    EXPECT_TRUE(tandry.waitForError(standInNote, 5)) << tandry.errors();
    EXPECT_EQ(tandry.setting("micDeviceID"), "tandry_usb_mic");

    // Plugged back in: the next recording takes it, with nothing to say.
    usb = std::make_unique<PluggedMicrophone>("tandry_usb_mic");
    ASSERT_TRUE(waitUntil([] { return !hudOnScreen(); }, 10));
    const std::string before = tandry.errors();
    ASSERT_EQ(tandry.command({"--record", "display"}).exitCode, 0);
    ASSERT_TRUE(waitForHud(15)) << tandry.errors();
    EXPECT_TRUE(waitUntil([] { return recordsFrom("tandry_usb_mic"); }, 10)) << "the microphone plugged back is not used";
    sleepFor(1.0);
    ASSERT_EQ(tandry.command({"--stop"}).exitCode, 0);
    const auto after = [&] { return tandry.errors().substr(before.size()); };
    ASSERT_TRUE(waitUntil([&] { return after().find("tandry: saved ") != std::string::npos; }, 20)) << after();
    EXPECT_EQ(tandry.movies().size(), 2u);
    EXPECT_EQ(after().find("Recorded with"), std::string::npos) << after();
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

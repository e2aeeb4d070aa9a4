// Alt+Super+R pressed on the real keyboard path (XTest), tapped or held as people do, in
// every phase where it means something: one physical press is one command however long it
// is held; the picker, which holds the keyboard, is cancelled by it in every mode and on
// every display; and the key follows the keyboard mapping.

#include "DesktopSession.h"
#include "support/KeyPressRecorder.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <thread>

using namespace e2e;

namespace {

// Keycodes of the private desktop's default keymap.
constexpr uint8_t altL = 64, superL = 133, keyR = 27, keyT = 28, numLock = 77;

// A tap is about as long as a finger rests on a key, well below the auto-repeat delay
// (660 ms); a hold is long enough for a few dozen repeats.
constexpr double tapSeconds = 0.08, holdSeconds = 1.5;

// Presses `keys` in order from a client of its own, as a person's keyboard would, keeps
// them down for `seconds` and, when given, until `alsoUntil` holds (10 s at most), then
// lets go in reverse order.
void pressKeys(std::initializer_list<uint8_t> keys, double seconds, const std::function<bool()>& alsoUntil = {})
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto send = [c](uint8_t type, uint8_t key) {
        xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: it is in
    };
    for (uint8_t key : keys) {
        send(XCB_KEY_PRESS, key);
        sleepFor(0.02);
    }
    sleepFor(seconds);
    if (alsoUntil)
        waitUntil(alsoUntil, 10);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        send(XCB_KEY_RELEASE, *it);
    xcb_disconnect(c);
}

void tapHotKey(uint8_t key = keyR) { pressKeys({altL, superL, key}, tapSeconds); }

// The server's auto-repeat for every key, as `xset r on|off` sets it.
void setAutoRepeat(bool on)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(c, XCB_KB_AUTO_REPEAT_MODE, &mode);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: it is in
    xcb_disconnect(c);
}

// The countdown: a small card in the middle of the display.
std::optional<Box> waitForCountdown(double seconds = 5)
{
    return waitForTandryWindow(
        [](const Box& b) {
            return b.width >= 120 && b.width <= 240 && b.height >= 120 && b.height <= 240
                   && std::abs(b.centerX() - 960) < 120 && std::abs(b.centerY() - 540) < 120;
        },
        seconds);
}

// The program grabs the hot key before its event loop runs, so before its icon can
// reach the tray; on a busy machine that takes longer than the launch's own wait.
bool launched(TandrySession& tandry) { return tandry.launch() && waitForTrayIcon(15).has_value(); }

bool pickerOnScreen() { return waitForPicker(0).has_value(); }
bool countdownOnScreen() { return waitForCountdown(0).has_value(); }

// Counts the windows of a given size that come up on the desktop (top-level windows mapped,
// seen by a client of its own as they happen), so a picker or countdown that was up only
// for a moment between two repeats is seen too.
class WindowsShown {
public:
    explicit WindowsShown(std::function<bool(int width, int height)> matches) : matches_(std::move(matches))
    {
        connection_ = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        free(xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask)));
        watcher_ = std::thread([this] {
            while (!stop_) {
                xcb_generic_event_t* event = xcb_poll_for_event(connection_);
                if (!event) {
                    sleepFor(0.002);
                    continue;
                }
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                    if (auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr)) {
                        if (matches_(geometry->width, geometry->height))
                            ++shown_;
                        free(geometry);
                    }
                }
                free(event);
            }
        });
    }
    ~WindowsShown()
    {
        stop_ = true;
        watcher_.join();
        xcb_disconnect(connection_);
    }
    int shown() const { return shown_; }

private:
    std::function<bool(int, int)> matches_;
    xcb_connection_t* connection_;
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::atomic<int> shown_{0};
};

bool pickerSized(int width, int height) { return width >= 900 && height == 1080; }
bool countdownSized(int width, int height) { return width >= 120 && width <= 240 && height >= 120 && height <= 240; }

enum class Phase { idle, picker, countdown, recording };

struct HotKeyCase {
    const char* name;
    Phase phase;
    double seconds;
};

std::map<std::string, std::string> settingsFor(Phase phase)
{
    return {{"captureMode", phase == Phase::picker ? "area" : "display"},
            {"countdownEnabled", phase == Phase::countdown ? "true" : "false"},
            {"frameRate", "30"}};
}

class HotKeyPress : public ::testing::TestWithParam<HotKeyCase> {};

TEST_P(HotKeyPress, IsOneCommandHoweverLongItIsHeld)
{
    const HotKeyCase& scenario = GetParam();
    TandrySession tandry(settingsFor(scenario.phase));
    ASSERT_TRUE(launched(tandry));
    parkPointer();

    // Bring the program to the phase with a tap.
    switch (scenario.phase) {
    case Phase::idle:
        break;
    case Phase::picker:
        tapHotKey();
        ASSERT_TRUE(waitForPicker(10)) << tandry.errors();
        break;
    case Phase::countdown:
        tapHotKey();
        ASSERT_TRUE(waitForCountdown(10)) << tandry.errors();
        break;
    case Phase::recording:
        tapHotKey();
        ASSERT_TRUE(waitForHud(10)) << "the recording did not start; " << tandry.errors();
        sleepFor(1.0);
        break;
    }

    // Stopping takes as long as saving the file, and repeats while saving do nothing:
    // a hold on a stop goes on past the save, as a slow hand's would on a fast machine.
    std::function<bool()> alsoUntil;
    if (scenario.phase == Phase::recording && scenario.seconds > tapSeconds)
        alsoUntil = [&tandry, savedAt = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
            if (!savedAt && tandry.errors().find("tandry: saved ") != std::string::npos)
                savedAt = std::chrono::steady_clock::now();
            return savedAt && std::chrono::steady_clock::now() - *savedAt > std::chrono::milliseconds(700);
        };
    // A hold tests the program's handling of repeats only if the key repeated: counted as
    // the server makes them, with repeats on as on a desktop.
    const bool held = scenario.seconds > tapSeconds;
    if (held)
        setAutoRepeat(true);
    KeyPressRecorder presses(keyR);
    ASSERT_TRUE(presses.ok()) << "the X server has no RECORD extension";
    // A repeat taken for a press would bring the cancelled picker or countdown back.
    WindowsShown pickers(pickerSized), countdowns(countdownSized);
    pressKeys({altL, superL, keyR}, scenario.seconds, alsoUntil);
    presses.stop();
    if (held) {
        ASSERT_GE(presses.presses(), 2) << "the key did not repeat: nothing here tests the repeats";
    }
    screenshot(std::string("hotkey-") + scenario.name);

    switch (scenario.phase) {
    case Phase::idle: {
        ASSERT_TRUE(waitForHud(10)) << "the press started no recording; " << tandry.errors();
        // Room for every command a repeat would have started to show.
        sleepFor(1.5);
        EXPECT_TRUE(hudOnScreen()) << "the recording stopped after the press";
        // The file being recorded is there already; a saved one would have said so.
        EXPECT_EQ(tandry.movies().size(), 1u) << "recordings begun";
        EXPECT_EQ(tandry.errors().find("tandry: saved "), std::string::npos) << "a recording was saved already";
        tapHotKey();
        const auto movie = tandry.waitForSavedMovie(10);
        ASSERT_TRUE(movie) << tandry.errors();
        sleepFor(1.0);
        EXPECT_EQ(tandry.movies(), std::vector<fs::path>{*movie}) << "more than one recording";
        EXPECT_GT(probe(*movie).duration, scenario.seconds + 1.0) << "the recording began or ended during the press";
        break;
    }
    case Phase::picker:
        EXPECT_TRUE(waitUntil([] { return !pickerOnScreen(); }, 3)) << "the picker stayed up";
        sleepFor(1.5);
        EXPECT_FALSE(pickerOnScreen()) << "a picker came up again";
        EXPECT_EQ(pickers.shown(), 0) << "a picker came up again, for a moment";
        EXPECT_FALSE(hudOnScreen());
        EXPECT_TRUE(tandry.movies().empty());
        break;
    case Phase::countdown:
        EXPECT_TRUE(waitUntil([] { return !countdownOnScreen(); }, 3)) << "the countdown stayed up";
        // Past the end the cancelled countdown would have had, and that of a new one.
        sleepFor(4.0);
        EXPECT_FALSE(countdownOnScreen()) << "a countdown came up again";
        EXPECT_EQ(countdowns.shown(), 0) << "a countdown came up again, for a moment";
        EXPECT_FALSE(hudOnScreen()) << "a recording started";
        EXPECT_TRUE(tandry.movies().empty());
        break;
    case Phase::recording: {
        const auto movie = tandry.waitForSavedMovie(10);
        ASSERT_TRUE(movie) << "the press did not stop the recording; " << tandry.errors();
        sleepFor(2.0);
        EXPECT_FALSE(hudOnScreen()) << "a new recording started";
        EXPECT_EQ(tandry.movies(), std::vector<fs::path>{*movie}) << "more than one recording";
        break;
    }
    }
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Phases, HotKeyPress,
                         ::testing::Values(HotKeyCase{"TapWhenIdle", Phase::idle, tapSeconds},
                                           HotKeyCase{"HoldWhenIdle", Phase::idle, holdSeconds},
                                           HotKeyCase{"TapInThePicker", Phase::picker, tapSeconds},
                                           HotKeyCase{"HoldInThePicker", Phase::picker, holdSeconds},
                                           HotKeyCase{"TapInTheCountdown", Phase::countdown, tapSeconds},
                                           HotKeyCase{"HoldInTheCountdown", Phase::countdown, holdSeconds},
                                           HotKeyCase{"TapWhileRecording", Phase::recording, tapSeconds},
                                           HotKeyCase{"HoldWhileRecording", Phase::recording, holdSeconds}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picker holds the keyboard, on whichever display the pointer is; the combination
// still cancels it there, with Num Lock on as well.
class HotKeyInThePicker : public ::testing::TestWithParam<const char*> {};

TEST_P(HotKeyInThePicker, CancelsItOnEveryDisplay)
{
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok());
    TandrySession tandry({{"captureMode", GetParam()}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(launched(tandry));

    for (const Box& display : {TwoMonitors::left(), TwoMonitors::right()}) {
        for (bool withNumLock : {false, true}) {
            SCOPED_TRACE(std::string(withNumLock ? "with" : "without") + " Num Lock, pointer at x "
                         + std::to_string(display.centerX()));
            xdotool("mousemove " + std::to_string(display.centerX()) + ' ' + std::to_string(display.centerY()));
            tapHotKey();
            ASSERT_TRUE(waitUntil(
                [] {
                    const auto boxes = tandryWindowsOnScreen();
                    return std::count_if(boxes.begin(), boxes.end(), [](const Box& b) {
                               return b.width == 960 && b.height == 1080;
                           }) == 2;
                },
                5))
                << "no picker over both displays; " << tandry.errors();
            sleepFor(0.3);
            if (withNumLock)
                pressKeys({numLock}, tapSeconds);
            tapHotKey();
            if (withNumLock)
                pressKeys({numLock}, tapSeconds); // leave the keyboard as found
            EXPECT_TRUE(waitUntil([] { return !pickerOnScreen(); }, 3)) << "the picker stayed up";
            screenshotNow(std::string("hotkey-picker-cancelled-") + GetParam());
            EXPECT_FALSE(hudOnScreen());
        }
    }
    EXPECT_TRUE(tandry.movies().empty());
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, HotKeyInThePicker, ::testing::Values("display", "window", "area"));

// Puts the default keymap's r and t back however the test ends.
class KeymapRestorer {
public:
    ~KeymapRestorer() { runCommand("xmodmap -e 'keycode 27 = r R r R' -e 'keycode 28 = t T t T'"); }
};

TEST(HotKeyMapping, FollowsTheKeyThatGivesR)
{
    const std::string noKey = "no key of the keyboard layout gives \"r\"";
    TandrySession tandry({{"captureMode", "area"}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(launched(tandry));
    parkPointer();
    KeymapRestorer restorer;

    // No key gives "r": said once, however many changes keep it so.
    runCommand("xmodmap -e 'keycode 27 = t T t T'");
    EXPECT_TRUE(tandry.waitForError(noKey, 5)) << "nothing said; " << tandry.errors();
    runCommand("xmodmap -e 'keycode 29 = y Y y Y'");

    // r moves to the key of t. Each tap toggles the picker; tap again only while it is down,
    // until the program has followed the change.
    runCommand("xmodmap -e 'keycode 28 = r R r R'");
    EXPECT_TRUE(waitUntil(
        [] {
            if (pickerOnScreen())
                return true;
            tapHotKey(keyT);
            return waitForPicker(2).has_value();
        },
        10))
        << "the key that gives r now does nothing; " << tandry.errors();
    tapHotKey(keyT);
    EXPECT_TRUE(waitUntil([] { return !pickerOnScreen(); }, 3)) << "the picker stayed up";

    // The key that gave r before gives t now, and is the hot key no more.
    tapHotKey(keyR);
    EXPECT_FALSE(waitForPicker(1.5)) << "the old key still starts the picker";

    const std::string log = tandry.errors();
    size_t said = 0;
    for (size_t at = log.find(noKey); at != std::string::npos; at = log.find(noKey, at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

// Alt+Super+R pressed for real (XTest) reaches the trigger, from any window's focus, only
// while enabled; a combination held by another client is refused without harm.

#include "support/KeyPressRecorder.h"
#include "support/TestSupport.h"
#include "settings/GlobalHotKeyManager.h"
#include "x11/XcbHotKeyGrabber.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

QApplication& app() { return testApplication<QApplication>(); }

// Keycodes of the private desktop's default keymap.
constexpr uint8_t altL = 64, superL = 133, keyR = 27;

// Presses and releases keys in order, from a client of its own as a person's keyboard would.
void press(std::initializer_list<uint8_t> keys)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    for (uint8_t key : keys)
        xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: all sent
    xcb_disconnect(c);
}

// Runs the event loop until `done` or the time is up (generous: this only bounds a failure).
template <class Predicate>
void pump(Predicate done, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void settle() { pump([] { return false; }, 300); }

} // namespace

TEST(GlobalHotKey, RealKeyPressTriggersOnlyWhileEnabled)
{
    app();
    XcbHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });

    press({altL, superL, keyR});
    settle();
    EXPECT_EQ(triggers, 0) << "nothing registered yet";

    manager.setEnabled(true);
    manager.setEnabled(true);
    ASSERT_TRUE(manager.isRegistered());
    press({altL, superL, keyR});
    pump([&] { return triggers > 0; });
    settle();
    EXPECT_EQ(triggers, 1) << "one press, one trigger, even after enabling twice";

    press({superL, keyR});
    press({altL, keyR});
    press({keyR});
    settle();
    EXPECT_EQ(triggers, 1) << "partial combinations must not trigger";

    manager.setEnabled(false);
    press({altL, superL, keyR});
    settle();
    EXPECT_EQ(triggers, 1);
}

TEST(GlobalHotKey, AKeyHeldPastTheAutoRepeatDelayTriggersOnce)
{
    app();
    XcbHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);

    // Held 1.5 s, as a person holding on a little long: the server repeats R about 20 times.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // Repeats on, as a desktop has them; counted as the server makes them.
    const uint32_t repeatOn = XCB_AUTO_REPEAT_MODE_ON;
    xcb_change_keyboard_control(c, XCB_KB_AUTO_REPEAT_MODE, &repeatOn);
    KeyPressRecorder presses(keyR);
    ASSERT_TRUE(presses.ok()) << "the X server has no RECORD extension";
    for (uint8_t key : {altL, superL, keyR})
        xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    pump([] { return false; }, 1500);
    for (uint8_t key : {keyR, superL, altL})
        xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    settle();
    presses.stop();
    ASSERT_GE(presses.presses(), 2) << "the key did not repeat: nothing here tests the repeats";
    EXPECT_EQ(triggers, 1) << "auto-repeat taken for new presses (" << presses.presses() << " presses of R)";

    press({altL, superL, keyR});
    pump([&] { return triggers > 1; });
    EXPECT_EQ(triggers, 2) << "the next press after the hold";
}

TEST(GlobalHotKey, CapsLockDoesNotBreakTheCombination)
{
    app();
    XcbHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    constexpr uint8_t capsLock = 66;
    press({capsLock});
    press({altL, superL, keyR});
    pump([&] { return triggers > 0; });
    press({capsLock}); // leave the keyboard as found
    EXPECT_EQ(triggers, 1);
}

TEST(GlobalHotKey, CombinationHeldByAnotherClientIsRefusedThenRetried)
{
    app();
    // Another program takes Alt+Super+R first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    free(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1 | XCB_MOD_MASK_4, keyR,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

    XcbHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    EXPECT_FALSE(manager.isRegistered());

    // It lets go; the checked request makes sure the server has done so before we retry.
    free(xcb_request_check(other, xcb_ungrab_key_checked(other, keyR, root, XCB_MOD_MASK_1 | XCB_MOD_MASK_4)));
    xcb_disconnect(other);
    manager.setEnabled(true);
    ASSERT_TRUE(manager.isRegistered());
    press({altL, superL, keyR});
    pump([&] { return triggers > 0; });
    EXPECT_EQ(triggers, 1);
}

namespace {

// One keyboard event as the X server sends it to the grabber.
struct KeyEvent {
    bool press;
    uint8_t keycode;
    uint32_t time; // the server's milliseconds
};

struct EventsCase {
    const char* name;
    std::vector<KeyEvent> events;
    int presses; // what a person pressed
    friend void PrintTo(const EventsCase& c, std::ostream* out) { *out << c.name; }
};

class HotKeyFilter : public ::testing::TestWithParam<EventsCase> {};

constexpr uint8_t keyT = 28;

} // namespace

// The grabber's own reading of the server's events, fed in as the server would send them,
// in the two forms an auto-repeat takes: a press with no release before it (detectable
// auto-repeat, which Qt asks for), or, without it, a release and a press with the same
// time stamp.
TEST_P(HotKeyFilter, CountsEachPhysicalPressOnce)
{
    app();
    XcbHotKeyGrabber grabber;
    int pressed = 0;
    ASSERT_TRUE(grabber.grab([&] { ++pressed; }));
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    for (const KeyEvent& event : GetParam().events) {
        xcb_key_press_event_t x{};
        x.response_type = event.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        x.detail = event.keycode;
        x.time = event.time;
        x.state = XCB_MOD_MASK_1 | XCB_MOD_MASK_4; // Alt and Super held throughout
        qintptr result = 0;
        dispatcher->filterNativeEvent("xcb_generic_event_t", &x, &result);
    }
    grabber.ungrab();
    EXPECT_EQ(pressed, GetParam().presses);
}

INSTANTIATE_TEST_SUITE_P(
    Events, HotKeyFilter,
    ::testing::Values(
        EventsCase{"Tap", {{true, keyR, 100}, {false, keyR, 180}}, 1},
        EventsCase{"TwoTaps", {{true, keyR, 100}, {false, keyR, 180}, {true, keyR, 900}, {false, keyR, 960}}, 2},
        EventsCase{"HeldWithDetectableRepeat",
                   {{true, keyR, 100}, {true, keyR, 760}, {true, keyR, 800}, {true, keyR, 840}, {false, keyR, 870}},
                   1},
        EventsCase{"HeldWithRepeatAsReleaseAndPressAtOneTime",
                   {{true, keyR, 100},
                    {false, keyR, 760},
                    {true, keyR, 760},
                    {false, keyR, 800},
                    {true, keyR, 800},
                    {false, keyR, 870}},
                   1},
        EventsCase{"QuickSecondPressAMillisecondAfterTheRelease",
                   {{true, keyR, 100}, {false, keyR, 150}, {true, keyR, 151}, {false, keyR, 200}}, 2},
        EventsCase{"AnotherKeysReleaseAtThePressTime",
                   {{true, keyR, 100}, {false, keyR, 150}, {false, keyT, 400}, {true, keyR, 400}, {false, keyR, 450}}, 2},
        EventsCase{"PressAfterARepeatingHold",
                   {{true, keyR, 100},
                    {false, keyR, 760},
                    {true, keyR, 760},
                    {false, keyR, 800},
                    {true, keyR, 1500},
                    {false, keyR, 1560}},
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

// Alt+Super+R pressed for real (XTest) reaches the trigger, from any window's focus, only
// while enabled; a combination held by another client is refused without harm.

#include "support/TestSupport.h"
#include "settings/GlobalHotKeyManager.h"
#include "x11/XcbHotKeyGrabber.h"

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
    for (uint8_t key : {altL, superL, keyR})
        xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    pump([] { return false; }, 1500);
    for (uint8_t key : {keyR, superL, altL})
        xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    settle();
    EXPECT_EQ(triggers, 1) << "auto-repeat taken for new presses";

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

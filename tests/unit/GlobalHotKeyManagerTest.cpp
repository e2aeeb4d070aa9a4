/*
 * Checks the hot key manager against a fake grabber. The manager registers a press callback
 * through grab, and the tests fire it by hand and then run the Qt event loop, because the trigger
 * is expected to arrive from that loop and not from inside the press. The tests also pin down when
 * grab and ungrab are called as the hot key is switched on and off, and the shortcut text given
 * for each desktop name.
 */
#include "support/TestSupport.h"
#include "settings/GlobalHotKeyManager.h"
#include "settings/HotKeyGrabber.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Counts calls, can refuse a grab, and keeps the last accepted callback. ungrab leaves held set,
// so a test can still fire an old registration.
class FakeGrabber final : public HotKeyGrabber {
public:
    int grabs = 0;
    int ungrabs = 0;
    bool refuse = false;
    std::function<void()> held;

    bool grab(std::function<void()> onPressed) override
    {
        ++grabs;
        if (refuse)
            return false;
        held = std::move(onPressed);
        return true;
    }
    void ungrab() override { ++ungrabs; }
    void press() const
    {
        if (held)
            held();
    }
};

QCoreApplication& app() { return testApplication<QCoreApplication>(); }

} // namespace

// A press only queues the trigger, and processEvents is what runs it.
TEST(GlobalHotKeyManager, TriggerRunsAfterTheKeyEventNotInsideIt)
{
    app();
    FakeGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    grabber.press();
    EXPECT_EQ(triggers, 0) << "ran inside the platform's dispatch";
    QCoreApplication::processEvents();
    EXPECT_EQ(triggers, 1);
}

// Disabling when never enabled must not ungrab, and a second enable must not grab again.
TEST(GlobalHotKeyManager, EnablingTwiceGrabsOnceAndDisablingIdleDoesNothing)
{
    app();
    FakeGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(false);
    EXPECT_EQ(grabber.ungrabs, 0);

    manager.setEnabled(true);
    manager.setEnabled(true);
    EXPECT_EQ(grabber.grabs, 1);
    grabber.press();
    QCoreApplication::processEvents();
    EXPECT_EQ(triggers, 1);

    manager.setEnabled(false);
    EXPECT_EQ(grabber.ungrabs, 1);
    EXPECT_FALSE(manager.isRegistered());
}

// A refused grab leaves the manager unregistered with no trigger. The next enable calls grab
// again, making two calls in all.
TEST(GlobalHotKeyManager, RefusedGrabIsSilentAndRetriedOnNextEnable)
{
    app();
    FakeGrabber grabber;
    grabber.refuse = true;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    EXPECT_FALSE(manager.isRegistered());

    grabber.refuse = false;
    manager.setEnabled(true);
    EXPECT_TRUE(manager.isRegistered());
    EXPECT_EQ(grabber.grabs, 2);
    grabber.press();
    QCoreApplication::processEvents();
    EXPECT_EQ(triggers, 1);
}

TEST(GlobalHotKeyManager, PressFromAStaleRegistrationDoesNothing)
{
    app();
    FakeGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    const auto stale = grabber.held;
    manager.setEnabled(false);
    // The callback from before disabling still runs here, and the manager is expected to ignore
    // it.
    stale();
    QCoreApplication::processEvents();
    EXPECT_EQ(triggers, 0);
}

TEST(GlobalHotKeyManager, ShortcutTextIsTheDesktopsOwnSpellingOfTheKey)
{
    // Only "KDE", in either letter case shown, gets "Meta+Alt+R". Every other name, including an
    // empty one and the colon-joined list, gets "Alt+Super+R".
    const std::pair<const char*, const char*> cases[] = {
        {"", "Alt+Super+R"},          {"GNOME", "Alt+Super+R"},      {"ubuntu:GNOME", "Alt+Super+R"},
        {"XFCE", "Alt+Super+R"},      {"sway", "Alt+Super+R"},       {"KDE", "Meta+Alt+R"},
        {"kde", "Meta+Alt+R"},
    };
    for (const auto& [desktop, text] : cases)
        EXPECT_EQ(GlobalHotKeyManager::shortcutText(desktop), text) << desktop;
}

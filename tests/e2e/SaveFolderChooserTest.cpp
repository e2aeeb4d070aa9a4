// A user picks another save folder from the options: the desktop's own folder chooser
// opens (the FileChooser portal, here the real xdg-desktop-portal started on demand on a
// session bus of the test's own), and the folder picked there becomes the save folder.

#include "DesktopSession.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace e2e;

namespace {

// A session bus for the program, which starts the installed portal when asked for it.
class PortalSessionBus {
public:
    PortalSessionBus()
    {
        // The portal picks its back end by the desktop's name; its GTK one draws the chooser.
        desktopBefore_ = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--print-address"});
        daemon_.start();
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", daemon_.readLine().trimmed());
        ok_ = true;
    }
    ~PortalSessionBus()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (desktopBefore_.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktopBefore_);
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }

private:
    QByteArray desktopBefore_;
    QProcess daemon_;
    bool ok_ = false;
};

constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;

std::optional<Box> waitForPanel(int tallerThan = 0)
{
    return waitForTandryWindow(
        [tallerThan](const Box& b) { return b.width == panelWindowWidth && b.height > std::max(tallerThan, 200); }, 5);
}

bool chooserShown() { return !runCommand("xdotool search --name 'Choose a Folder for Recordings'").empty(); }

TEST(SaveFolderChooser, SaveToOpensTheDesktopsChooserAndTakesTheFolderPickedThere)
{
    if (!fs::exists("/usr/libexec/xdg-desktop-portal") || !fs::exists("/usr/libexec/xdg-desktop-portal-gtk"))
        GTEST_SKIP() << "no xdg-desktop-portal with its GTK back end";
    PortalSessionBus bus;
    ASSERT_TRUE(bus.ok()) << "no private session bus";
    TandrySession tandry({{"countdownEnabled", "false"}, {"captureMode", "display"}});
    const fs::path chosen = tandry.saveFolder().parent_path() / "Chosen";
    fs::create_directories(chosen);
    ASSERT_TRUE(tandry.launch());

    const auto icon = waitForTrayIcon(10);
    ASSERT_TRUE(icon) << "no tray icon";
    click(icon->centerX(), icon->centerY());
    const auto closed = waitForPanel();
    ASSERT_TRUE(closed) << "the panel did not open from the tray icon";
    // The header's last button opens the options.
    const int cardRight = closed->x + closed->width - cardMarginRight;
    click(cardRight - 14 - 12, closed->y + cardMarginTop + 14 + 12);
    const auto panel = waitForPanel(closed->height + 100);
    ASSERT_TRUE(panel) << "the options did not open";
    sleepFor(0.4); // the options slide in
    // "Save to": the last line of the options card, its folder button at the trailing edge.
    click(cardRight - 14 - 12 - 30, panel->y + 542);
    ASSERT_TRUE(waitUntil(chooserShown, 20)) << "no folder chooser of the desktop; " << tandry.errors();
    sleepFor(1.0);
    screenshotNow("save-folder-chooser");

    xdotool("key ctrl+l");
    sleepFor(0.3);
    xdotool("type --delay 20 '" + chosen.string() + "/'");
    sleepFor(0.5);
    xdotool("key Return");
    if (!waitUntil([&] { return tandry.setting("saveFolderPath") == chosen.string(); }, 3) && chooserShown())
        xdotool("key Return"); // the first went into the folder; this one picks it
    EXPECT_TRUE(waitUntil([&] { return tandry.setting("saveFolderPath") == chosen.string(); }, 10))
        << "the save folder is " << tandry.setting("saveFolderPath");
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

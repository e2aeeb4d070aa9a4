// A user on a desktop with a window manager but no tray (plain GNOME, KDE without its
// shell) records from the panel, shown as an ordinary window titled "Tandry"; closes that
// window and still has the program; launches it again to get the window back; and once a
// tray starts, finds the item there.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>

using namespace e2e;

namespace {

constexpr int panelWidth = 300;
constexpr int panelPadding = 14;

bool trayRunning()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        const char* selection = "_NET_SYSTEM_TRAY_S0";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(selection)), selection), nullptr);
        if (atom) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// The panel's own window: titled "Tandry", as wide as the panel (no glass margins).
struct PanelWindow {
    unsigned long id = 0;
    Box box;
    // The record button closes the panel: 14 points of padding under its 32-point height.
    int recordButtonY() const { return box.y + box.height - panelPadding - 16; }
};

std::optional<PanelWindow> findPanelWindow()
{
    const std::string ids = runCommand("xdotool search --onlyvisible --name '^Tandry$' 2>/dev/null");
    size_t at = 0;
    while (at < ids.size()) {
        const size_t end = std::min(ids.find('\n', at), ids.size());
        const unsigned long id = std::strtoul(ids.substr(at, end - at).c_str(), nullptr, 10);
        at = end + 1;
        if (id == 0)
            continue;
        if (const auto box = windowBox(id); box && box->width == panelWidth && box->height > 150)
            return PanelWindow{id, *box};
    }
    return std::nullopt;
}

std::optional<PanelWindow> waitForPanelWindow(double seconds = 10)
{
    std::optional<PanelWindow> found;
    waitUntil([&] { return (found = findPanelWindow()).has_value(); }, seconds);
    return found;
}

bool panelWindowGone(double seconds = 10)
{
    return waitUntil([] { return !findPanelWindow(); }, seconds);
}

std::string property(unsigned long window, const std::string& name)
{
    return runCommand("xprop -id " + std::to_string(window) + ' ' + name + " 2>/dev/null");
}

// A tray started by the scenario, as a user starting their panel would; stopped at the end.
class LateTray {
public:
    explicit LateTray(const fs::path& home)
    {
        fs::create_directories(home / ".config");
        const std::string pid = runCommand("HOME=" + quoted(home.string()) + " XDG_CONFIG_HOME=" + quoted((home / ".config").string())
                                           + " tint2 >/dev/null 2>&1 & echo $!");
        pid_ = std::atoi(pid.c_str());
    }
    ~LateTray()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }
    LateTray(const LateTray&) = delete;
    LateTray& operator=(const LateTray&) = delete;

private:
    pid_t pid_ = 0;
};

int savedCount(const std::string& log)
{
    int count = 0;
    for (size_t at = log.find("tandry: saved "); at != std::string::npos; at = log.find("tandry: saved ", at + 1))
        ++count;
    return count;
}

std::string selfPath()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

TEST(NoTrayDesktop, PanelWindowRecordsClosesComesBackOnLaunchAndTheItemJoinsALateTray)
{
    if (trayRunning()) {
        ASSERT_EQ(std::getenv("TANDRY_DESKTOP_NO_TRAY"), nullptr) << "TANDRY_DESKTOP_NO_TRAY is set, yet a tray runs";
        // This desktop has a tray: the scenario runs again on a private one without.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        int status = -1;
        const std::string out = runCommand("TANDRY_DESKTOP_NO_TRAY=1 " + quoted(TANDRY_WITH_DESKTOP) + ' ' + quoted(selfPath())
                                               + " --gtest_filter=" + test->test_suite_name() + '.' + test->name() + " 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << out;
        return;
    }

    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}});
    // Without a tray, launch() finds no icon to wait for and returns after its 20 seconds.
    ASSERT_TRUE(tandry.launch()) << tandry.errors();

    // At launch, as an ordinary framed window in the task switcher.
    auto panel = waitForPanelWindow(20);
    ASSERT_TRUE(panel) << "no window titled Tandry; " << tandry.errors();
    EXPECT_NE(property(panel->id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos);
    EXPECT_EQ(property(panel->id, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return property(panel->id, "_NET_FRAME_EXTENTS").find("= ") != std::string::npos; }, 5))
        << "the window manager did not frame the window";
    screenshotNow("no-tray-panel-window");

    // A click elsewhere leaves it open, as any window.
    click(1500, 900);
    sleepFor(0.5);
    ASSERT_TRUE(findPanelWindow()) << "a click elsewhere closed the window";

    // Recording from it: the window steps aside, the HUD has the time and Stop.
    click(panel->box.centerX(), panel->recordButtonY());
    const auto hud = waitForHud(10);
    ASSERT_TRUE(hud) << "the record button did not start a recording; " << tandry.errors();
    EXPECT_TRUE(panelWindowGone(5)) << "the window stayed over the recording";
    sleepFor(1.5);
    click(hud->stopX(), hud->buttonY());
    const auto movie = tandry.waitForSavedMovie(20);
    ASSERT_TRUE(movie) << "the HUD's Stop did not save; " << tandry.errors();
    EXPECT_TRUE(decodesCleanly(*movie));
    panel = waitForPanelWindow();
    ASSERT_TRUE(panel) << "the window did not come back after the recording";

    // The window manager's close hides it; the program goes on.
    xdotool("windowactivate --sync " + std::to_string(panel->id) + " key --clearmodifiers alt+F4");
    ASSERT_TRUE(panelWindowGone()) << "Alt+F4 did not close the window";
    const auto toggled = tandry.command({"--toggle"});
    EXPECT_EQ(toggled.exitCode, 0) << toggled.errors;
    ASSERT_TRUE(waitForHud(10)) << "tandry --toggle started nothing after the window closed; " << tandry.errors();
    EXPECT_EQ(tandry.command({"--toggle"}).exitCode, 0);
    // Saved, not only begun: the file is there from the start.
    EXPECT_TRUE(waitUntil([&] { return savedCount(tandry.errors()) == 2; }, 30)) << tandry.errors();
    EXPECT_TRUE(waitUntil([] { return !hudOnScreen(); }, 10));
    EXPECT_FALSE(findPanelWindow()) << "a closed window came back by itself";

    // Launching again shows it again.
    const auto again = tandry.command({});
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    ASSERT_TRUE(waitForPanelWindow()) << "a second launch did not show the window";

    // A tray that starts later gets the item, and the item opens the panel at the tray.
    QTemporaryDir trayHome;
    LateTray tray(fs::path(trayHome.path().toStdString()));
    // Embedded: in tint2's panel along the bottom edge (before that, the icon's window may
    // briefly show wherever it was made).
    const auto icon = waitForTandryWindow(
        [](const Box& b) { return b.width == b.height && b.width <= 64 && b.y >= 1080 - 64; }, 20);
    ASSERT_TRUE(icon) << "no item in the tray that started later";
    screenshotNow("no-tray-late-tray");
    click(icon->centerX(), icon->centerY());
    EXPECT_TRUE(waitForTandryWindow([](const Box& b) { return b.width == panelWidth + cardMarginLeft + cardMarginRight; }, 10))
        << "the item at " << *icon << " did not open the panel; " << tandry.errors();
    screenshotNow("no-tray-late-tray-panel");

    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

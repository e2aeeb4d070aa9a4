// The platform loader: what each session's platform can do, and what a program without
// windows (tandry-record under a plain QCoreApplication) is handed.

#include "PlatformLoader.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Backend = CaptureBackendChoice::Backend;
using WindowPick = PlatformCapabilities::WindowPick;
using HotKeyRegistration = PlatformCapabilities::HotKeyRegistration;

// One session per row: the capture backend and the current-desktop string handed to the loader,
// then the capabilities expected of it.
struct Row {
    const char* session;
    Backend backend;
    const char* currentDesktop;
    WindowPick windowPick;
    HotKeyRegistration hotKey;
    bool listsDisplaysThroughWindowSystem;
    // Names each instance and its failure output by its session, so a failing row shows which
    // session it was.
    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.session; }
};

class PlatformLoaderTest : public ::testing::TestWithParam<Row> {};

TEST_P(PlatformLoaderTest, StatesWhatTheSessionOffersAndLeavesOutWindowsWithoutAGuiApplication)
{
    const Row& row = GetParam();
    // A plain QCoreApplication, never a QGuiApplication, so the load below has no window system to
    // reach for.
    testApplication<QCoreApplication>();
    const PlatformLoader loader(row.backend, row.currentDesktop);
    // Capabilities are asked before anything is loaded: they follow from the backend and the
    // desktop alone.
    const PlatformCapabilities capabilities = loader.capabilities();
    EXPECT_EQ(capabilities.windowPick, row.windowPick);
    EXPECT_EQ(capabilities.hotKey, row.hotKey);
    EXPECT_EQ(capabilities.listsDisplaysThroughWindowSystem, row.listsDisplaysThroughWindowSystem);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Defaults live in a throwaway folder, so the loader never touches real settings.
    QSettingsDefaultsStore defaults(folder.filePath("Tandry.conf"));
    const std::unique_ptr<Platform> platform = loader.load(defaults);
    ASSERT_TRUE(platform);
    // Loading must keep the window pick that was stated beforehand.
    EXPECT_EQ(platform->capabilities.windowPick, row.windowPick);
    EXPECT_TRUE(platform->capture) << "recording needs no window";
    EXPECT_TRUE(platform->permissions);
    // The pieces for windows need a QGuiApplication's window system; a plain
    // QCoreApplication gets none rather than pieces that would reach for one.
    EXPECT_FALSE(platform->floatingWindows);
    EXPECT_FALSE(platform->clickMonitor);
    EXPECT_FALSE(platform->hotKeyGrabber);
    EXPECT_FALSE(platform->makeCameraBubble);
    // The desktop's chooser needs a callable to ask whether it offers windows; the own picker and
    // no pick come without one.
    EXPECT_EQ(bool(platform->windowChooser.offersWindows), row.windowPick == WindowPick::desktopChooser)
        << "the desktop's chooser comes with a way to ask it";
}

// Sway's portal gets the GlobalShortcuts portal, while KDE and "ubuntu:GNOME" get the desktop's
// service, so a colon list naming GNOME is expected to count as GNOME.
INSTANTIATE_TEST_SUITE_P(
    Sessions, PlatformLoaderTest,
    ::testing::Values(Row{"x11", Backend::x11, "", WindowPick::ownPicker, HotKeyRegistration::x11Grab, false},
                      Row{"x11OnKde", Backend::x11, "KDE", WindowPick::ownPicker, HotKeyRegistration::x11Grab, false},
                      Row{"portal", Backend::portal, "sway", WindowPick::desktopChooser,
                          HotKeyRegistration::globalShortcutsPortal, true},
                      Row{"portalOnKde", Backend::portal, "KDE", WindowPick::desktopChooser,
                          HotKeyRegistration::desktopService, true},
                      Row{"portalOnUbuntuGnome", Backend::portal, "ubuntu:GNOME", WindowPick::desktopChooser,
                          HotKeyRegistration::desktopService, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.session); });

} // namespace

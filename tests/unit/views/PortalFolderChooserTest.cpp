/*
 * Runs PortalFolderChooser::choose against a fake desktop portal on the session bus and checks the
 * outcome it reports. The outcome is chosen, with a decoded local folder; cancelled; or
 * unavailable, when the portal has no file chooser, answers with a non-file URI, or is absent. The
 * fixture skips each test when no session bus is connected. Each FakeDesktopPortal lives in its
 * own block, so it has left the bus before the next case runs.
 */
#include "desktop/PortalFolderChooser.h"

#include "FakeDesktopPortal.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

using Outcome = PortalFolderChooser::Outcome;

struct PortalFolderChooserTest : testing::Test {
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
    }
};

TEST_F(PortalFolderChooserTest, AsksTheDesktopsChooserForAFolderFromTheCurrentOne)
{
    FakeDesktopPortal portal({"org.freedesktop.portal.FileChooser"});
    ASSERT_TRUE(portal.registered);
    // The answer is a percent-encoded file URI, and choose must decode it to the plain path
    // "/home/me/Screen Casts".
    portal.results = {{"uris", QStringList{"file:///home/me/Screen%20Casts"}}};
    const PortalFolderChooser::Result result = PortalFolderChooser::choose("/home/me/Videos/Tandry", "Choose");
    EXPECT_EQ(result.outcome, Outcome::chosen);
    EXPECT_EQ(result.folder, "/home/me/Screen Casts");
    ASSERT_EQ(portal.calls.size(), 1u);
    const FakeDesktopPortal::Call& call = portal.calls[0];
    EXPECT_EQ(call.method, "OpenFile");
    EXPECT_EQ(call.title, "Choose");
    EXPECT_TRUE(call.options.value("directory").toBool());
    EXPECT_TRUE(call.options.value("modal").toBool());
    // The 22-character path plus its trailing NUL makes 23 bytes, so current_folder must be sent
    // as a NUL-terminated byte string.
    EXPECT_EQ(call.options.value("current_folder").toByteArray(), QByteArray("/home/me/Videos/Tandry", 23))
        << "a NUL-terminated path";
}

TEST_F(PortalFolderChooserTest, CancelledOrMissingChooserIsTold)
{
    {
        FakeDesktopPortal portal({"org.freedesktop.portal.FileChooser"});
        // A response code of 1 from the portal must read as cancelled, not unavailable.
        portal.code = 1;
        EXPECT_EQ(PortalFolderChooser::choose("/tmp", "Choose").outcome, Outcome::cancelled);
    }
    {
        // A portal without a chooser, and one whose answer is no local folder.
        FakeDesktopPortal portal({"org.freedesktop.portal.OpenURI"});
        EXPECT_EQ(PortalFolderChooser::choose("/tmp", "Choose").outcome, Outcome::unavailable);
    }
    {
        FakeDesktopPortal portal({"org.freedesktop.portal.FileChooser"});
        portal.results = {{"uris", QStringList{"https://example.invalid/folder"}}};
        EXPECT_EQ(PortalFolderChooser::choose("/tmp", "Choose").outcome, Outcome::unavailable);
    }
    // No portal on the bus at all: the caller shows its own dialog.
    EXPECT_EQ(PortalFolderChooser::choose("/tmp", "Choose").outcome, Outcome::unavailable);
}

} // namespace

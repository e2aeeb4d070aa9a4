// How a picked target becomes a content filter: which display, which window, what part of
// the display an area is, and which windows of the program stay out.

#include "control/EngineRecordingStarter.h"

#include <gtest/gtest.h>

namespace {

// Process ID passed to the starter as the program's own. The bubble and HUD windows below carry
// it, so every display or area filter is expected to list it as excluded.
constexpr int64_t ownPid = 4242;

// Two displays side by side, the right one taller, and three windows, front-most first.
ShareableContent desktop()
{
    ShareableContent c;
    CaptureDisplay left;
    left.displayID = 11;
    left.name = "DP-1";
    left.nativeFrame = {0, 0, 1920, 1080};
    left.frame = {0, 0, 1920, 1080};
    left.isPrimary = true;
    // The right display's frame sits 56 points lower than its nativeFrame, while the screen
    // geometries below use y 0. A lookup or an area offset taken from frame would be off by those
    // 56 points.
    CaptureDisplay right;
    right.displayID = 12;
    right.name = "HDMI-1";
    right.nativeFrame = {1920, 0, 1280, 1024};
    right.frame = {1920, 56, 1280, 1024};
    c.displays = {left, right};

    // Bubble and HUD belong to ownPid and the editor to pid 77, so of the three windows only the
    // editor is a window another program owns.
    CaptureWindow bubble;
    bubble.windowID = 0x500001;
    bubble.frame = {40, 800, 210, 210};
    bubble.processID = ownPid;
    CaptureWindow editor;
    editor.windowID = 0x600001;
    editor.frame = {2000, 100, 800, 600};
    editor.processID = 77;
    CaptureWindow hud;
    hud.windowID = 0x500002;
    hud.frame = {800, 980, 250, 76};
    hud.processID = ownPid;
    c.windows = {bubble, editor, hud};
    return c;
}

using Screen = EngineRecordingStarter::ScreenGeometry;
// Screen geometries as the starter receives them: a name plus a rectangle in desktop coordinates,
// matched against the displays' names and nativeFrames.
const Screen leftScreen{"DP-1", QRectF(0, 0, 1920, 1080)};
const Screen rightScreen{"HDMI-1", QRectF(1920, 0, 1280, 1024)};

TEST(EngineRecordingStarter, FindsTheDisplayByNameOrElseByItsFrame)
{
    const ShareableContent content = desktop();
    struct Case {
        Screen screen;
        std::optional<uint32_t> displayID;
    };
    // A matching name wins, and otherwise the rectangle decides. "renamed" at (1920, 0, 1280,
    // 1024) equals the right display's nativeFrame and finds 12, while "gone" at (0, 1080, 800,
    // 600) equals no display's rectangle and finds none.
    for (const Case& c : {Case{rightScreen, 12u}, Case{Screen{"renamed", QRectF(1920, 0, 1280, 1024)}, 12u},
                          Case{Screen{"", QRectF(0, 0, 1920, 1080)}, 11u},
                          Case{Screen{"gone", QRectF(0, 1080, 800, 600)}, std::nullopt}}) {
        const CaptureDisplay* found = EngineRecordingStarter::displayFor(content, c.screen);
        // ASSERT rather than EXPECT, so a missing display stops the test before found is
        // dereferenced for its displayID.
        ASSERT_EQ(found != nullptr, c.displayID.has_value()) << c.screen.name.toStdString();
        if (found) {
            EXPECT_EQ(found->displayID, *c.displayID) << c.screen.name.toStdString();
        }
    }
}

TEST(EngineRecordingStarter, DisplayLeavesOutTheProgramButKeepsAVisibleBubble)
{
    const ShareableContent content = desktop();
    struct Case {
        std::optional<uint32_t> included;
        std::vector<uint32_t> excepted;
    };
    // included is the window ID the caller asks to keep visible. The test expects exactly that ID
    // in exceptedWindowIDs, even 0x500099, which is absent from the content, and an empty list
    // when none is passed.
    for (const Case& c : {Case{0x500001u, {0x500001u}}, Case{std::nullopt, {}},
                          // The bubble bypasses the window manager: kept although it is not
                          // among the managed windows.
                          Case{0x500099u, {0x500099u}}}) {
        const auto target = EngineRecordingStarter::resolve(content, SelectionResult::display(nullptr), leftScreen,
                                                            ownPid, c.included);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->filter.kind(), ContentFilter::Kind::display);
        EXPECT_EQ(target->filter.excludedProcessIDs(), std::vector<int64_t>{ownPid});
        EXPECT_EQ(target->filter.exceptedWindowIDs(), c.excepted);
        // The HUD shares ownPid and is never passed as included, so the exclusion by process ID
        // must still hide it.
        EXPECT_TRUE(target->filter.excludes(ownPid, 0x500002)) << "the HUD never shows";
        // A whole display records at the screen geometry's size, 1920 by 1080 here, with no source
        // rectangle.
        EXPECT_EQ(target->pointSize, (Size{1920, 1080}));
        EXPECT_FALSE(target->sourceRect);
    }
}

TEST(EngineRecordingStarter, AreaIsThePartOfItsDisplayInThatDisplaysOwnCoordinates)
{
    const ShareableContent content = desktop();
    struct Case {
        QRectF area;
        Screen screen;
        Rect local;
    };
    for (const Case& c : {
             // The local rectangle is the area intersected with its screen, minus the screen's
             // top-left. On the right screen 2000 - 1920 gives x 80 and 50 - 0 gives y 50. Past
             // the left screen's edge, 1800 to 1920 leaves width 120 and 1000 to 1080 leaves
             // height 80. An area starting below y 1080 leaves an empty rectangle, which is still
             // returned.
             Case{QRectF(100, 120, 640, 360), leftScreen, Rect{100, 120, 640, 360}},
             // On the right display, its own top-left is the origin.
             Case{QRectF(2000, 50, 400, 300), rightScreen, Rect{80, 50, 400, 300}},
             // Dragged past the right edge of the left display: clipped to it.
             Case{QRectF(1800, 1000, 300, 200), leftScreen, Rect{1800, 1000, 120, 80}},
             // Wholly off its display: nothing to record.
             Case{QRectF(100, 1100, 200, 200), leftScreen, Rect{0, 0, 0, 0}},
         }) {
        const auto target = EngineRecordingStarter::resolve(content, SelectionResult::area(nullptr, c.area), c.screen,
                                                            ownPid, std::nullopt);
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->sourceRect);
        EXPECT_EQ(*target->sourceRect, c.local);
        // pointSize follows the clipped rectangle, so an off-display area reports a zero size.
        EXPECT_EQ(target->pointSize, c.local.size());
        EXPECT_EQ(target->filter.excludedProcessIDs(), std::vector<int64_t>{ownPid});
    }
}

TEST(EngineRecordingStarter, WindowIsRecordedAloneAndAClosedOneIsUnavailable)
{
    const ShareableContent content = desktop();
    // A window pick records only that window, at its own frame size of 800 by 600, even when a
    // bubble ID is passed as included.
    const auto target = EngineRecordingStarter::resolve(content, SelectionResult::window(0x600001, nullptr), rightScreen,
                                                        ownPid, 0x500001u);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->filter.kind(), ContentFilter::Kind::window);
    EXPECT_EQ(target->filter.capturedWindow().windowID, 0x600001u);
    EXPECT_EQ(target->pointSize, (Size{800, 600}));
    EXPECT_FALSE(target->sourceRect);

    // A window ID missing from the content, or a display pick whose screen matches no display by
    // name or rectangle, yields no target at all.
    EXPECT_FALSE(EngineRecordingStarter::resolve(content, SelectionResult::window(0x700000, nullptr), rightScreen,
                                                 ownPid, std::nullopt));
    EXPECT_FALSE(EngineRecordingStarter::resolve(content, SelectionResult::display(nullptr),
                                                 Screen{"gone", QRectF(5000, 0, 10, 10)}, ownPid, std::nullopt));
}

} // namespace

TEST(EngineRecordingStarter, FolderNameInMessagesIsItsLastComponent)
{
    // Trailing slashes, one or several, are dropped before the last component is taken. The root
    // alone has nothing left and stays "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ana/Videos/Tandry", "Tandry"},
        {"/home/ana/Videos/Tandry/", "Tandry"},
        {"/home/ana/Videos/Tandry//", "Tandry"},
        {"/", "/"},
    };
    for (const auto& [folder, name] : cases)
        EXPECT_EQ(EngineRecordingStarter::folderName(folder).toStdString(), name) << folder;
}

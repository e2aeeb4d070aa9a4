/*
 * Tests WindowCandidates, which turns the windows in a ShareableContent into the list offered for
 * picking. A window is offered only if it belongs to another process, lies in an ordinary layer,
 * is on screen, has a nonzero id, measures at least 60 by 40 and has alpha of at least 0.05. Each
 * offered candidate gets a title of the application and window names and a frame moved by the
 * primary display's native origin, in the input order. current() asks a CaptureService for content
 * and yields an empty list when none comes back.
 */
#include "pipeline/CaptureStream.h"
#include "pipeline/ShareableContent.h"
#include "selection/WindowCandidates.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Makes failure messages print a QString title as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Passed to from as the caller's own process id; windows with this id are left out.
constexpr int64_t ownPID = 1000;

// An ordinary window of another program that every filter keeps.
CaptureWindow plainWindow()
{
    // Fields not set here keep their defaults, which the "plain" case shows the filter accepts.
    CaptureWindow w;
    w.windowID = 77;
    w.frame = {100, 50, 800, 600};
    w.processID = 2000;
    w.applicationName = "Editor";
    w.title = "notes.txt";
    return w;
}

// One primary display at the given native frame; with the default at (0, 0), window frames come
// back unchanged.
ShareableContent contentWith(std::vector<CaptureWindow> windows, Rect primaryNative = {0, 0, 1920, 1080})
{
    ShareableContent content;
    CaptureDisplay primary;
    primary.nativeFrame = primaryNative;
    primary.isPrimary = true;
    content.displays.push_back(primary);
    content.windows = std::move(windows);
    return content;
}

// change alters a copy of plainWindow in one way, and offered is whether that window must still
// appear.
struct FilterCase {
    const char* name;
    std::function<void(CaptureWindow&)> change;
    bool offered;
};

class WindowCandidatesFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(WindowCandidatesFilter, OffersOnlyOrdinaryVisibleWindowsOfOtherPrograms)
{
    CaptureWindow window = plainWindow();
    GetParam().change(window);
    const QList<WindowCandidate> candidates = WindowCandidates::from(contentWith({window}), ownPID);
    EXPECT_EQ(candidates.size(), GetParam().offered ? 1 : 0);
}

// The pairs mark boundaries: width 59 or height 39 is dropped while exactly 60 by 40 is kept,
// alpha 0.04 is dropped while 0.05 is kept, and process id 0 is kept, so an unknown process is not
// taken for this one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCandidatesFilter,
    testing::Values(
        FilterCase{"plain", [](CaptureWindow&) {}, true},
        FilterCase{"ours", [](CaptureWindow& w) { w.processID = ownPID; }, false},
        FilterCase{"unknownProcess", [](CaptureWindow& w) { w.processID = 0; }, true},
        FilterCase{"keepAbove", [](CaptureWindow& w) { w.layer = CaptureWindow::above; }, false},
        FilterCase{"dock", [](CaptureWindow& w) { w.layer = CaptureWindow::dock; }, false},
        FilterCase{"desktop", [](CaptureWindow& w) { w.layer = CaptureWindow::desktop; }, false},
        FilterCase{"offScreen", [](CaptureWindow& w) { w.isOnScreen = false; }, false},
        FilterCase{"noWindowNumber", [](CaptureWindow& w) { w.windowID = 0; }, false},
        FilterCase{"width59", [](CaptureWindow& w) { w.frame.width = 59; }, false},
        FilterCase{"height39", [](CaptureWindow& w) { w.frame.height = 39; }, false},
        FilterCase{"exactly60x40", [](CaptureWindow& w) { w.frame.width = 60, w.frame.height = 40; }, true},
        FilterCase{"alpha004", [](CaptureWindow& w) { w.alpha = 0.04; }, false},
        FilterCase{"alpha005", [](CaptureWindow& w) { w.alpha = 0.05; }, true}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

struct TitleCase {
    std::string application;
    std::optional<std::string> name;
    QString title;
};

class WindowCandidatesTitle : public testing::TestWithParam<TitleCase> {};

// A missing or empty window name leaves just the application name, while an empty application name
// still keeps " — " before the window name; non-ASCII text passes through unchanged.
TEST_P(WindowCandidatesTitle, NamesTheApplicationAndTheWindowWithAnEmDash)
{
    CaptureWindow window = plainWindow();
    window.applicationName = GetParam().application;
    window.title = GetParam().name;
    const QList<WindowCandidate> candidates = WindowCandidates::from(contentWith({window}), ownPID);
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.front().title, GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCandidatesTitle,
                         testing::Values(TitleCase{"Editor", "notes.txt", QStringLiteral("Editor \u2014 notes.txt")},
                                         TitleCase{"Editor", std::nullopt, QStringLiteral("Editor")},
                                         TitleCase{"Editor", "", QStringLiteral("Editor")},
                                         TitleCase{"", "notes.txt", QStringLiteral(" \u2014 notes.txt")},
                                         TitleCase{"Café", "ü — ß", QStringLiteral("Café \u2014 ü — ß")}));

// Worked example: the primary display's native origin is x 1280, so the front window at x 100
// comes back at 1380 and the back one at −300 at 980; the 10-wide window is dropped and the other
// two keep their order.
TEST(WindowCandidates, KeepsTheOrderAndMovesFramesToTheRootOrigin)
{
    CaptureWindow front = plainWindow();
    front.windowID = 1;
    CaptureWindow tooSmall = plainWindow();
    tooSmall.windowID = 2;
    tooSmall.frame.width = 10;
    CaptureWindow back = plainWindow();
    back.windowID = 3;
    back.frame = {-300, 20, 500, 400}; // partly on a display left of the primary one
    // The primary display sits at (1280, 0) of the root window, right of another one.
    const QList<WindowCandidate> candidates =
        WindowCandidates::from(contentWith({front, tooSmall, back}, {1280, 0, 1920, 1080}), ownPID);
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].id, 1u);
    EXPECT_EQ(candidates[0].frame, QRectF(1380, 50, 800, 600));
    EXPECT_EQ(candidates[1].id, 3u);
    EXPECT_EQ(candidates[1].frame, QRectF(980, 20, 500, 400));
}

TEST(WindowCandidates, CurrentIsEmptyWhenTheListCannotBeRead)
{
    // Stub service that returns its content, or nullopt with an error message when content is
    // unset.
    struct Service final : CaptureService {
        std::optional<ShareableContent> content;
        std::optional<ShareableContent> shareableContent(std::string* error) override
        {
            if (!content && error)
                *error = "unreachable";
            return content;
        }
        std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&, StreamDelegate*) override
        {
            return nullptr;
        }
    } service;
    // With no content readable, current yields an empty list; once content is set, the plain
    // window is offered.
    EXPECT_TRUE(WindowCandidates::current(service, ownPID).isEmpty());
    service.content = contentWith({plainWindow()});
    EXPECT_EQ(WindowCandidates::current(service, ownPID).size(), 1);
}

} // namespace

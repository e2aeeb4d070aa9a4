/*
 * Tests OverlayView's static text and geometry helpers and how it paints. Parameterised cases
 * check that pillText cuts after seventy user-perceived characters and that labelCentre keeps the
 * label off the display's bottom. The rendered tests build a SelectionOverlay, drive its mouse
 * calls, then paint an OverlayView covering the primary screen and read the alpha of chosen
 * pixels.
 */
#include "selection/OverlayView.h"
#include "selection/SelectionOverlay.h"
#include "views/LiquidGlassStyle.h"

#include "ViewTestSupport.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

struct PillTextCase {
    const char* name;
    QString text;
    QString shown;
};

QString repeated(const QString& unit, int count) { return unit.repeated(count); }

class OverlayViewPillText : public testing::TestWithParam<PillTextCase> {};

TEST_P(OverlayViewPillText, CutsAfterSeventyCharactersAsTheReaderCountsThem)
{
    EXPECT_EQ(OverlayView::pillText(GetParam().text), GetParam().shown);
}

const QString ellipsis = QStringLiteral("\u2026");
// Counts are by grapheme: 71 of these are 142 code points, and the cut falls after 70 clusters
// rather than 70 code units.
const QString eAcute = QStringLiteral("e\u0301");           // two code points, one character
const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // four UTF-16 units, one character

// "seventy" and "combiningSeventy" keep exactly seventy characters whole; seventy-one is the first
// length that gets the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayViewPillText,
    testing::Values(PillTextCase{"seventyFive", repeated(QStringLiteral("a"), 75), repeated(QStringLiteral("a"), 70) + ellipsis},
                    PillTextCase{"seventy", repeated(QStringLiteral("a"), 70), repeated(QStringLiteral("a"), 70)},
                    PillTextCase{"seventyOne", repeated(QStringLiteral("a"), 71), repeated(QStringLiteral("a"), 70) + ellipsis},
                    PillTextCase{"combining", repeated(eAcute, 71), repeated(eAcute, 70) + ellipsis},
                    PillTextCase{"combiningSeventy", repeated(eAcute, 70), repeated(eAcute, 70)},
                    PillTextCase{"flags", repeated(flag, 72), repeated(flag, 70) + ellipsis},
                    PillTextCase{"empty", QString(), QString()}),
    [](const testing::TestParamInfo<PillTextCase>& info) { return info.param.name; });

struct LabelCase {
    const char* name;
    CaptureMode mode;
    QRectF highlight;
    QPointF centre;
};

class OverlayViewLabel : public testing::TestWithParam<LabelCase> {};

// On a view 1080 points tall.
TEST_P(OverlayViewLabel, SitsBelowTheHighlightButNotTooLow)
{
    EXPECT_EQ(OverlayView::labelCentre(GetParam().mode, GetParam().highlight, 1080), GetParam().centre);
}

// Traced: "below" has bottom 200 + 300 = 500 and centre 522, 22 below it, at x 100 + 400 / 2 =
// 300. "floor" would be 1050 + 22 = 1072 but is held at 1080 − 20 = 1060; "justAtTheFloor" gives
// 1038 + 22 = 1060 exactly, "justAboveTheFloor" 1059. Display mode centres the label in the
// highlight.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayViewLabel,
    testing::Values(LabelCase{"below", CaptureMode::window, {100, 200, 400, 300}, {300, 522}},
                    // Bottom edge 30 above the display's bottom: centre 20 above it, not 8.
                    LabelCase{"floor", CaptureMode::area, {100, 650, 400, 400}, {300, 1060}},
                    LabelCase{"justAtTheFloor", CaptureMode::area, {100, 638, 400, 400}, {300, 1060}},
                    LabelCase{"justAboveTheFloor", CaptureMode::area, {100, 637, 400, 400}, {300, 1059}},
                    LabelCase{"display", CaptureMode::display, {0, 0, 1920, 1080}, {960, 540}}),
    [](const testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

TEST(OverlayView, PillIsTheMeasuredTextWithItsMarginsAroundTheCentre)
{
    const QString text = QStringLiteral("Click to record this display");
    for (const bool large : {true, false}) {
        const QFontMetricsF metrics(TD::font(large ? 15 : 12.5, QFont::DemiBold));
        const QRectF pill = OverlayView::pillRect(text, QPointF(400, 300), large);
        EXPECT_EQ(pill.center(), QPointF(400, 300));
        // The margins are totals for both sides: 18 or 13 each side across, 10 or 7 above and
        // below.
        EXPECT_DOUBLE_EQ(pill.width(), metrics.horizontalAdvance(text) + (large ? 36 : 26));
        EXPECT_DOUBLE_EQ(pill.height(), metrics.height() + (large ? 20 : 14));
    }
    // A long title is measured as it is shown.
    const QString longTitle = repeated(QStringLiteral("w"), 90);
    // Ninety characters are measured after the cut to seventy plus the ellipsis, not at full
    // length.
    EXPECT_EQ(OverlayView::pillRect(longTitle, {}, false).width(),
              OverlayView::pillRect(OverlayView::pillText(longTitle), {}, false).width());
}

TEST(OverlayView, TextsAreTheUsersOwn)
{
    EXPECT_EQ(OverlayView::hint(CaptureMode::display), QStringLiteral("Esc to cancel"));
    EXPECT_EQ(OverlayView::hint(CaptureMode::window), QStringLiteral("Click a window to record it  \u00B7  Esc to cancel"));
    EXPECT_EQ(OverlayView::hint(CaptureMode::area), QStringLiteral("Drag to select an area  \u00B7  Esc to cancel"));
    // Only the width and height go into the label; the origin is ignored.
    EXPECT_EQ(OverlayView::sizeLabel(QRectF(12, 40, 640, 360)), QStringLiteral("640 \u00D7 360"));
}

// Drawn alone onto a clear image, the view's alpha is exactly its own ink.
struct RenderedView : testing::Test {
    void SetUp() override
    {
        screen = QGuiApplication::primaryScreen()->geometry();
    }
    QImage draw(SelectionOverlay& overlay)
    {
        // A fresh view per draw, destroyed on return; only the image outlives it.
        OverlayView view(&overlay);
        view.setGeometry(screen);
        return render(&view);
    }
    QRect screen;
};

TEST_F(RenderedView, WindowModeHoleIsRoundAndTheLabelKeepsOffTheBottom)
{
    // A window whose bottom edge is 30 points above the display's bottom.
    const QRectF frame(200, screen.height() - 330, 300, 300);
    SelectionOverlay overlay(CaptureMode::window, {{7, frame, QStringLiteral("Editor \u2014 notes.txt")}});
    // With the pointer at the frame's centre, window mode highlights that window.
    overlay.mouseMoved(frame.center());
    const QImage image = draw(overlay);
    // The dimming alpha: 0.28 × 255 rounds to 71.
    const int dim = qRound(0.28 * 255);
    EXPECT_NEAR(qAlpha(image.pixel(100, 100)), dim, 1);
    EXPECT_EQ(qAlpha(image.pixel(frame.center().toPoint())), 0);
    EXPECT_EQ(qAlpha(image.pixel(int(frame.left()) + 12, int(frame.top()) + 12)), 0);
    // Twelve in from the corner the hole is clear, but at the exact corner the rounding leaves the
    // dimming.
    EXPECT_NEAR(qAlpha(image.pixel(int(frame.left()), int(frame.top()))), dim, 2); // the corner is rounded off
    // The label's capsule is centred 20 above the display's bottom edge, not 8: its fill
    // shows 31 above the edge and the last rows stay merely dimmed.
    EXPECT_GT(qAlpha(image.pixel(int(frame.center().x()) - 20, screen.height() - 31)), 150);
    EXPECT_NEAR(qAlpha(image.pixel(int(frame.center().x()) - 20, screen.height() - 2)), dim, 2);
}

TEST_F(RenderedView, AreaModeCrosshairOnlyBeforeTheDrag)
{
    SelectionOverlay overlay(CaptureMode::area, {});
    overlay.mouseMoved(QPointF(300, 200));
    const QImage before = draw(overlay);
    const int dim = qRound(0.28 * 255);
    EXPECT_GT(qAlpha(before.pixel(50, 200)), dim + 5); // horizontal line
    EXPECT_GT(qAlpha(before.pixel(300, 50)), dim + 5); // vertical line
    EXPECT_NEAR(qAlpha(before.pixel(50, 150)), dim, 1);

    overlay.mouseDown(QPointF(100, 100));
    overlay.mouseDragged(QPointF(340.5, 260.2));
    // The far corner is rounded up to whole points: 340.5 − 100 = 240.5 gives 241 and 260.2 − 100
    // = 160.2 gives 161.
    ASSERT_EQ(overlay.dragRect(), QRectF(100, 100, 241, 161));
    const QImage during = draw(overlay);
    // Row 261 lies at the pointer's height, where a crosshair would show if one were still drawn.
    EXPECT_NEAR(qAlpha(during.pixel(50, 261)), dim, 1); // no crosshair through the pointer
    EXPECT_EQ(qAlpha(during.pixel(200, 200)), 0);         // the hole
    EXPECT_EQ(qAlpha(during.pixel(100, 100)), 0);
    EXPECT_NEAR(qAlpha(during.pixel(96, 150)), dim, 1);
    // Column 96 is plain dimming and column 98 is lit, so the border occupies the two columns just
    // left of the hole.
    EXPECT_GT(qAlpha(during.pixel(98, 150)), 0);          // the border: 2 wide just outside
    EXPECT_GT(qAlpha(during.pixel(101, 98)), 200);        // the first dash along the top
    EXPECT_NEAR(qAlpha(during.pixel(107, 98)), dim, 1);   // and the first gap
}

} // namespace

// Where the camera bubble goes and how big it is, on given displays: the stored size,
// clamping into the usable area, restoring a stored origin, and the "{x, y}" text with
// its upward y measured from the primary display's bottom-left corner.

#include "camera/CameraBubble.h"
#include "desktop/QSettingsDefaultsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

using Displays = CameraBubble::Displays;

// One 1920 x 1080 display with a 40-point panel along its bottom.
Displays oneDisplay() { return Displays{QRect(0, 0, 1920, 1080), {QRect(0, 0, 1920, 1040)}}; }

// The same, with a second 1280 x 1024 display to its right whose top is 200 points lower;
// its usable area is the whole of it.
Displays twoDisplays()
{
    return Displays{QRect(0, 0, 1920, 1080), {QRect(0, 0, 1920, 1040), QRect(1920, 200, 1280, 1024)}};
}

// --- the stored size -----------------------------------------------------------------------

struct StoredSize {
    std::optional<int> stored;
    int diameter;
};

void PrintTo(const StoredSize& c, std::ostream* os)
{
    *os << (c.stored ? std::to_string(*c.stored) : std::string("nothing")) << " stored";
}

class StoredSizeTest : public testing::TestWithParam<StoredSize> {};

TEST_P(StoredSizeTest, IsClampedIntoTheTable)
{
    QTemporaryDir dir;
    QSettingsDefaultsStore defaults(dir.filePath("Tandry.conf"));
    if (GetParam().stored)
        defaults.setInteger(CameraBubble::sizeIndexKey, *GetParam().stored);
    EXPECT_EQ(CameraBubble::diameterFor(CameraBubble::storedSizeIndex(defaults)), GetParam().diameter);
}

INSTANTIATE_TEST_SUITE_P(Values, StoredSizeTest,
                         testing::Values(StoredSize{std::nullopt, 210}, StoredSize{7, 290}, StoredSize{-3, 150},
                                         StoredSize{0, 150}, StoredSize{2, 290}));

// --- clamping ------------------------------------------------------------------------------

struct Clamping {
    const char* name;
    Displays displays;
    QRect rect;
    QRect expected;
};

void PrintTo(const Clamping& c, std::ostream* os) { *os << c.name; }

class ClampedTest : public testing::TestWithParam<Clamping> {};

TEST_P(ClampedTest, KeepsTheRectangleInTheUsableArea)
{
    EXPECT_EQ(CameraBubble::clamped(GetParam().rect, GetParam().displays), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClampedTest,
    testing::Values(
        Clamping{"Inside", oneDisplay(), QRect(100, 100, 210, 210), QRect(100, 100, 210, 210)},
        Clamping{"FlushWithTheBottomRight", oneDisplay(), QRect(1710, 830, 210, 210), QRect(1710, 830, 210, 210)},
        // Over the panel at the bottom and past the right edge.
        Clamping{"PastBottomRight", oneDisplay(), QRect(1800, 1000, 290, 290), QRect(1630, 750, 290, 290)},
        Clamping{"PastTopLeft", oneDisplay(), QRect(-50, -20, 150, 150), QRect(0, 0, 150, 150)},
        // Taller and wider than the area: its top and right edges win.
        Clamping{"LargerThanTheArea", Displays{QRect(0, 0, 200, 200), {QRect(0, 0, 200, 200)}}, QRect(-30, 40, 290, 290),
                 QRect(-90, 0, 290, 290)},
        // On the second display only: pushed into that one, not the primary.
        Clamping{"OnTheSecondDisplay", twoDisplays(), QRect(3100, 100, 210, 210), QRect(2990, 200, 210, 210)},
        // Overlapping both: the first in screen order, the primary, takes it.
        Clamping{"AcrossTwoDisplays", twoDisplays(), QRect(1850, 300, 150, 150), QRect(1770, 300, 150, 150)},
        // On no display at all: the primary's area.
        Clamping{"OnNoDisplay", twoDisplays(), QRect(5000, -900, 150, 150), QRect(1770, 0, 150, 150)},
        Clamping{"NoDisplays", Displays{}, QRect(5000, -900, 150, 150), QRect(5000, -900, 150, 150)}),
    [](const testing::TestParamInfo<Clamping>& info) { return info.param.name; });

// --- restoring the stored origin -----------------------------------------------------------

struct Restoring {
    const char* name;
    Displays displays;
    std::optional<QString> stored;
    int diameter;
    QPoint expected;
};

void PrintTo(const Restoring& c, std::ostream* os) { *os << c.name; }

class RestoredOriginTest : public testing::TestWithParam<Restoring> {};

TEST_P(RestoredOriginTest, PlacesTheBubble)
{
    const Restoring& c = GetParam();
    EXPECT_EQ(CameraBubble::restoredOrigin(c.diameter, c.stored, c.displays), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredOriginTest,
    testing::Values(
        // 32 in from the left and from the bottom of the usable area (which ends at 1040).
        Restoring{"NothingStored", oneDisplay(), std::nullopt, 210, QPoint(32, 1040 - 32 - 210)},
        Restoring{"NothingStoredLarge", oneDisplay(), std::nullopt, 290, QPoint(32, 1040 - 32 - 290)},
        // y = 300 upwards from the bottom of the 1080-high primary: the bottom edge is at 780.
        Restoring{"Stored", oneDisplay(), QStringLiteral("{500, 300}"), 210, QPoint(500, 1080 - 300 - 210)},
        Restoring{"StoredFractions", oneDisplay(), QStringLiteral("{500.4, 299.6}"), 150, QPoint(500, 1080 - 300 - 150)},
        // Half over the bottom panel: pushed up into the usable area.
        Restoring{"StoredOverThePanel", oneDisplay(), QStringLiteral("{500, -100}"), 210, QPoint(500, 1040 - 210)},
        // At the second display's top-left corner (Qt's y = 200) the bubble's bottom edge is
        // at 410, that is 1080 - 410 = 670 above the primary's bottom.
        Restoring{"StoredOnTheSecondDisplay", twoDisplays(), QStringLiteral("{1920, 670}"), 210, QPoint(1920, 200)},
        Restoring{"StoredOnARemovedDisplay", oneDisplay(), QStringLiteral("{2500, 500}"), 210, QPoint(32, 798)},
        Restoring{"StoredBelowEveryDisplay", twoDisplays(), QStringLiteral("{100, -3000}"), 150, QPoint(32, 858)},
        // Unreadable text counts as "{0, 0}", a position like any other: the bottom-left
        // corner, above the panel.
        Restoring{"Unreadable", oneDisplay(), QStringLiteral("bubble"), 210, QPoint(0, 1040 - 210)},
        // Absurd values neither overflow nor land anywhere but the default corner.
        Restoring{"Huge", oneDisplay(), QStringLiteral("{1e300, -1e300}"), 210, QPoint(32, 798)},
        Restoring{"NoDisplays", Displays{}, QStringLiteral("{500, 300}"), 210, QPoint(32, 32)}),
    [](const testing::TestParamInfo<Restoring>& info) { return info.param.name; });

// The primary display need not start at Qt's origin: a second display to its left moves it.
TEST(CameraBubbleGeometry, StoredCoordinatesStartAtThePrimaryDisplaysBottomLeft)
{
    const Displays displays{QRect(1280, 100, 1920, 1080), {QRect(1280, 100, 1920, 1080), QRect(0, 0, 1280, 1024)}};
    const QRect frame(1380, 1180 - 50 - 210, 210, 210); // 100 in from the left, 50 up from the bottom
    const QPointF stored = CameraBubble::toStoredOrigin(frame, displays);
    EXPECT_EQ(stored, QPointF(100, 50));
    EXPECT_EQ(CameraBubble::fromStoredOrigin(stored, 210, displays), frame.topLeft());
    // On the display to the left of the primary, x is negative.
    EXPECT_EQ(CameraBubble::toStoredOrigin(QRect(0, 0, 150, 150), displays), QPointF(-1280, 1180 - 150));
}

struct OriginText {
    QString text;
    QPointF point;
};

void PrintTo(const OriginText& c, std::ostream* os) { *os << '"' << c.text.toStdString() << '"'; }

class OriginTextTest : public testing::TestWithParam<OriginText> {};

TEST_P(OriginTextTest, Parses)
{
    EXPECT_EQ(CameraBubble::parseOrigin(GetParam().text), GetParam().point);
}

INSTANTIATE_TEST_SUITE_P(Values, OriginTextTest,
                         testing::Values(OriginText{"{32, 32}", QPointF(32, 32)},
                                         OriginText{"{-1280.5, 7e2}", QPointF(-1280.5, 700)},
                                         OriginText{"{12,34}", QPointF(12, 34)},
                                         OriginText{"{12}", QPointF(12, 0)},
                                         OriginText{"", QPointF(0, 0)},
                                         OriginText{"{x, y}", QPointF(0, 0)}));

TEST(CameraBubbleGeometry, OriginTextIsTheBracedPairThatReadsBack)
{
    EXPECT_EQ(CameraBubble::originText(QPointF(32, 32)), QStringLiteral("{32, 32}"));
    EXPECT_EQ(CameraBubble::originText(QPointF(-1280, 0.5)), QStringLiteral("{-1280, 0.5}"));
    for (const QPointF p : {QPointF(0, 0), QPointF(1700, 830), QPointF(-1280, 1004)})
        EXPECT_EQ(CameraBubble::parseOrigin(CameraBubble::originText(p)), p);
}

} // namespace

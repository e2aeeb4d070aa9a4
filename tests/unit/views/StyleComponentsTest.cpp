/*
 * Checks the views' shared drawing pieces: a spring easing curve against the spring's own value
 * over time, the named symbols painted into small images, the colours and opacities of two style
 * helpers, the pill switch's knob geometry and change reporting, and the segmented picker's
 * layout, selection and sliding highlight. The painted checks draw into a cleared transparent ARGB
 * image and then count or sample pixel alpha and colour. The widget checks drive the widgets with
 * synthetic mouse clicks, and for the animation they spin the event loop through waitFor until a
 * condition holds.
 */
#include "views/GlassIconButton.h"
#include "views/GlassSegmented.h"
#include "views/LiquidGlassStyle.h"
#include "views/MinimalPillSwitch.h"
#include "views/SymbolPainter.h"

#include "ViewTestSupport.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Only Window and WindowText are set: dark grey with white text, or light grey with black text.
// Each test gets either appearance from one flag.
QPalette appearance(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    return palette;
}

TEST(TD, BrandRed)
{
    EXPECT_EQ(TD::red().rgba(), qRgba(255, 69, 58, 255));
}

TEST(Spring, EasingFollowsTheSpringAndEndsAtRest)
{
    // Five response and damping pairs: three at damping 0.85 with different responses, one at 1.0
    // and one at 1.6. Each pair is checked at both ends and at every 0.05 of progress in between.
    for (const auto& [response, damping] : {std::pair{0.2, 0.85}, {0.3, 0.85}, {0.12, 0.85}, {0.5, 1.0}, {0.5, 1.6}}) {
        const QEasingCurve curve = TD::springEasing(response, damping);
        // springDurationMs is in milliseconds, so dividing by 1000 turns u * duration into the
        // spring's time in seconds. For example, with a 500 ms duration, progress 0.4 is compared
        // with springValue at 0.2 s.
        const double duration = TD::springDurationMs(response, damping) / 1000.0;
        EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0.0);
        EXPECT_NEAR(curve.valueForProgress(1), 1.0, 1e-9);
        // Each sample must match the spring within 0.01. The streamed response and u name the
        // failing case.
        for (double u = 0.05; u < 1; u += 0.05)
            EXPECT_NEAR(curve.valueForProgress(u), TD::springValue(response, damping, u * duration), 0.01) << response << " " << u;
    }
    // Underdamped springs overshoot a little; critically damped ones do not.
    double peak = 0;
    // A scan over the first second in 1 ms steps finds the peak. With response 0.3 and damping
    // 0.85 it must lie above 1 but below 1.02, which is an overshoot of under 2 percent.
    for (double t = 0; t < 1; t += 0.001)
        peak = std::max(peak, TD::springValue(0.3, 0.85, t));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.02);
    for (double t = 0; t < 1; t += 0.001)
        EXPECT_LE(TD::springValue(0.3, 1.0, t), 1.0);
}

TEST(Symbols, EveryNameTheViewsUseIsDrawn)
{
    // Each name must be known to SymbolPainter, and painting it at 24 points, centred in a 40 by
    // 40 transparent image, must leave ink.
    for (const char* name : {"pause.fill", "play.fill", "trash", "xmark", "folder", "mic.fill", "mic.slash",
                             "exclamationmark.triangle.fill", "display", "macwindow", "rectangle.dashed", "speaker.wave.2.fill",
                             "speaker.slash", "video.fill", "video.slash", "slider.horizontal.3", "lock.shield", "chevron.down",
                             "checkmark"}) {
        // ASSERT ends the test at the first unknown name, before any attempt to paint it.
        ASSERT_TRUE(SymbolPainter::has(name)) << name;
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SymbolPainter::paint(painter, name, QPointF(20, 20), 24, Qt::black);
        painter.end();
        // Counts the pixels whose alpha is above 128. More than 20 of the 1600 must be covered
        // this way for the symbol to count as drawn.
        int ink = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ink += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(ink, 20) << name;
        // A 24-point square centred at 20 spans 8 to 32 on each axis, so the pixel at (1, 1) lies
        // well outside it.
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << name; // stays inside its square
    }
    // has must also reject a name it does not know.
    EXPECT_FALSE(SymbolPainter::has("no.such.symbol"));
}

TEST(GlassIconButtonStyle, TintAtFullStrengthElsePrimary)
{
    const QPalette palette = appearance(false);
    // With a tint, foreground returns exactly that tint. With std::nullopt it falls back to
    // TD::primary of the palette at 0.85.
    EXPECT_EQ((GlassIconButtonStyle{QColor(Qt::blue), 24}.foreground(palette)), QColor(Qt::blue));
    EXPECT_EQ((GlassIconButtonStyle{std::nullopt, 24}.foreground(palette)), TD::primary(palette, 0.85));
}

TEST(FrostedCardModifier, OpacitiesFollowTheAppearance)
{
    EXPECT_DOUBLE_EQ(FrostedCardModifier::fillOpacity(appearance(true)), 0.065);
    EXPECT_DOUBLE_EQ(FrostedCardModifier::borderOpacity(appearance(true)), 0.10);
    EXPECT_DOUBLE_EQ(FrostedCardModifier::fillOpacity(appearance(false)), 0.045);
    EXPECT_DOUBLE_EQ(FrostedCardModifier::borderOpacity(appearance(false)), 0.07);
    // Painted: the same card is lighter on the dark appearance (primary is white there).
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    // The same image is cleared and painted once per appearance. In a premultiplied pixel, black
    // at any opacity leaves red at 0, so a red channel above 0 at the centre tells the dark card
    // from the light one.
    for (bool dark : {false, true}) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        FrostedCardModifier{14}.paint(painter, QRectF(0, 0, 40, 40), appearance(dark));
        painter.end();
        EXPECT_EQ(qRed(image.pixel(20, 20)) > 0, dark);
    }
}

TEST(MinimalPillSwitch, KnobSitsTwoPointsFromTheMatchingEnd)
{
    // In a 32 by 18 switch the 14-point knob is inset 2 on every side. Off, it spans x 2 to 16;
    // on, it spans x 16 to 30, that is 32 minus 2 minus 14.
    MinimalPillSwitch toggle(32, 18);
    EXPECT_EQ(toggle.knobRect(false), QRectF(2, 2, 14, 14));
    EXPECT_EQ(toggle.knobRect(true), QRectF(16, 2, 14, 14));
    // A new switch starts off, with its knob already at rest.
    EXPECT_EQ(toggle.currentKnobRect(), toggle.knobRect(false));
    std::vector<bool> reported;
    toggle.onChange = [&](bool on) { reported.push_back(on); };
    // A click near the off end (x 3) turns the switch on, and a click near the on end (x 30) turns
    // it off. So each click toggles the switch, whatever its position, and both changes are
    // reported.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(3, 9));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(30, 9));
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    // With false as the second argument, the knob is at the on position at once, without running
    // the event loop.
    toggle.setOn(true, false); // the owner's value: not reported back
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_EQ(toggle.currentKnobRect(), toggle.knobRect(true));
}

struct GlassSegmentedTest : testing::Test {
    QList<GlassSegmented::Segment> modes{{"Display", "display"}, {"Window", "macwindow"}, {"Area", "rectangle.dashed"}};
};

TEST_F(GlassSegmentedTest, CompactIgnoresSymbols)
{
    // The second constructor argument is the compact flag. A compact picker drops the symbols even
    // when they are given, so its height equals that of a compact picker with no symbols, and the
    // full one is taller.
    GlassSegmented full(modes, false);
    GlassSegmented compact(modes, true);
    GlassSegmented plain({{"30", {}}, {"60", {}}}, true);
    EXPECT_TRUE(full.showsSymbols());
    EXPECT_FALSE(compact.showsSymbols());
    EXPECT_EQ(compact.sizeHint().height(), plain.sizeHint().height());
    EXPECT_GT(full.sizeHint().height(), compact.sizeHint().height());
}

TEST_F(GlassSegmentedTest, HighlightOnlyOnAnOptionOfTheList)
{
    GlassSegmented picker(modes, false);
    // Nothing is selected after construction, so there is no highlight.
    picker.resize(300, picker.sizeHint().height());
    EXPECT_TRUE(picker.highlightRect().isEmpty());
    picker.setSelection(1);
    EXPECT_EQ(picker.highlightRect(), picker.segmentRect(1));
    // An index outside the three segments resets the selection to -1 instead of keeping 1, and the
    // highlight goes with it.
    picker.setSelection(7);
    EXPECT_EQ(picker.selection(), -1);
    EXPECT_TRUE(picker.highlightRect().isEmpty());
}

TEST_F(GlassSegmentedTest, EqualSegmentsAndEveryPressReported)
{
    GlassSegmented picker(modes, true);
    // At width 303 the three segments are equal in width, and the last one ends at x 300 rather
    // than at the widget's edge.
    picker.resize(303, picker.sizeHint().height());
    EXPECT_DOUBLE_EQ(picker.segmentRect(0).width(), picker.segmentRect(2).width());
    EXPECT_DOUBLE_EQ(picker.segmentRect(2).right(), 300.0);
    picker.setSelection(2);
    std::vector<int> chosen;
    // Here the handler sets the selection itself, so the test checks reporting apart from
    // selecting. A press on the already selected segment 2 is still reported, and then the press
    // on 0 is reported.
    picker.onSelect = [&](int index) {
        chosen.push_back(index);
        picker.setSelection(index);
    };
    QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.segmentRect(2).center().toPoint());
    QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.segmentRect(0).center().toPoint());
    EXPECT_EQ(chosen, (std::vector<int>{2, 0}));
    EXPECT_EQ(picker.selection(), 0);
}

TEST_F(GlassSegmentedTest, HighlightSlidesToTheNewSegment)
{
    GlassSegmented picker(modes, false);
    picker.resize(300, picker.sizeHint().height());
    // Selecting before show() puts the highlight at rest on segment 0. The change made after
    // show() animates instead of jumping.
    picker.setSelection(0);
    picker.show();
    picker.setSelection(2);
    // Mid-slide it lies between the two; at rest on the new one.
    EXPECT_EQ(picker.highlightRect(), picker.segmentRect(0));
    // The first wait needs the highlight's left edge more than one point right of segment 0, so it
    // is seen between the segments. The second needs it to settle exactly on segment 2. Each wait
    // gives up at waitFor's default limit.
    ASSERT_TRUE(waitFor([&] { return picker.highlightRect().left() > picker.segmentRect(0).left() + 1; }));
    ASSERT_TRUE(waitFor([&] { return picker.highlightRect() == picker.segmentRect(2); }));
}

} // namespace

#include "windows/GlassWindow.h"

#include "ViewTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// A hosted view that draws nothing, so every pixel of the card is the window's own.
class BlankView : public QWidget {
public:
    BlankView(int width, int height) { setFixedSize(width, height); }
    QSize sizeHint() const override { return size(); }
};

struct GlassWindowTest : testing::Test {
    GlassWindow window{new BlankView(300, 120), 20, GlassWindow::Level::statusBar, false};
};

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

TEST_F(GlassWindowTest, WindowIsTheCardPlusItsMargins)
{
    EXPECT_EQ(window.fittingSize(), QSize(300, 120));
    EXPECT_EQ(window.panel()->size(), QSize(348, 154));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(GlassWindowTest, PlacingTheCardMovesTheWindowAroundIt)
{
    window.placeCard(QRectF(500, 400, 300, 120));
    // 24 left and right, 6 above, 28 below (Qt's y grows downwards).
    EXPECT_EQ(window.panel()->geometry(), QRect(476, 394, 348, 154));
    EXPECT_EQ(window.shadowView()->cardFrameInSelf(), QRectF(24, 6, 300, 120));
    EXPECT_EQ(window.cardFrame(), QRectF(500, 400, 300, 120));
}

TEST_F(GlassWindowTest, ShadowFallsOnlyOutsideThePlacedCard)
{
    const QImage before = render(window.panel());
    // Nothing placed: outside the card the window is fully transparent.
    for (const QPoint p : {QPoint(174, 140), QPoint(174, 152), QPoint(10, 60), QPoint(338, 60)})
        EXPECT_EQ(alphaAt(before, p.x(), p.y()), 0) << p.x() << "," << p.y();

    window.placeCard(QRectF(500, 400, 300, 120));
    const QImage after = render(window.panel());
    // Below the card (the offset side) and beside it there is shadow now.
    EXPECT_GT(alphaAt(after, 174, 132), 20);
    EXPECT_GT(alphaAt(after, 14, 80), 0);
    EXPECT_GT(alphaAt(after, 334, 80), 0);
    // Every pixel of the card's inside is exactly what it was without a shadow.
    for (int y = 12; y < 120; y += 3) {
        for (int x = 34; x < 314; x += 5)
            ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    }
    // The card is translucent glass, not opaque.
    const int cardAlpha = alphaAt(after, 174, 66);
    EXPECT_GT(cardAlpha, 150);
    EXPECT_LT(cardAlpha, 255);
}

TEST_F(GlassWindowTest, HairlineIsBrighterThanTheGlassBesideIt)
{
    window.placeCard(QRectF(0, 0, 300, 120));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    window.panel()->setPalette(dark);
    const QImage image = render(window.panel());
    // On the card's left edge, half way down: the hairline, then the glass.
    EXPECT_GT(qRed(image.pixel(24, 66)), qRed(image.pixel(30, 66)));
}

TEST_F(GlassWindowTest, ShowAndHideWithoutAnimation)
{
    window.hide(false); // hidden already: nothing
    window.show(false, false);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.panel()->windowOpacity(), 1.0);
    window.hide(false);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(GlassWindowTest, FadesInThenOutAndIsReadyForTheNextShow)
{
    window.show(false, true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_LT(window.panel()->windowOpacity(), 1.0);
    ASSERT_TRUE(waitFor([&] { return window.panel()->windowOpacity() == 1.0; }));

    window.hide(true);
    EXPECT_TRUE(window.isVisible()); // still fading
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.panel()->windowOpacity(), 1.0);
}

TEST_F(GlassWindowTest, ShowingDuringAFadeOutKeepsTheWindow)
{
    window.show(false, false);
    window.hide(true);
    window.show(false, false);
    QTest::qWait(GlassWindow::fadeOutMs * 3);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.panel()->windowOpacity(), 1.0);
}

TEST_F(GlassWindowTest, EscapeReachesTheCallbackWhenSet)
{
    window.show(true, false);
    QTest::keyClick(window.panel(), Qt::Key_Escape); // no callback yet: nothing happens
    int calls = 0;
    window.onEscapePressed() = [&] { ++calls; };
    QTest::keyClick(window.panel(), Qt::Key_Escape);
    QTest::keyClick(window.panel(), Qt::Key_A);
    EXPECT_EQ(calls, 1);
}

TEST(GlassWindowFlags, LevelsAndKeyBehaviour)
{
    struct Case {
        GlassWindow::Level level;
        bool allowsKey;
        bool bypassesWindowManager;
        bool refusesFocus;
    };
    for (const Case& c : {Case{GlassWindow::Level::statusBar, true, false, false},
                          // Never key (the HUD, the toast): above full-screen windows too.
                          Case{GlassWindow::Level::statusBar, false, true, true},
                          Case{GlassWindow::Level::screenSaver, true, true, false}}) {
        GlassWindow window(new BlankView(10, 10), 10, c.level, false);
        window.setAllowsKey(c.allowsKey);
        const Qt::WindowFlags flags = window.panel()->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::Tool));
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(flags.testFlag(Qt::X11BypassWindowManagerHint), c.bypassesWindowManager);
        EXPECT_EQ(flags.testFlag(Qt::WindowDoesNotAcceptFocus), c.refusesFocus);
        EXPECT_TRUE(window.panel()->testAttribute(Qt::WA_TranslucentBackground));
    }
}

} // namespace

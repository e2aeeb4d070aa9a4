// The camera bubble on a real X server with a real window manager and no camera: where it
// first appears, real double clicks and drags through XTest, what it remembers across a
// relaunch, that a click leaves the keyboard with the active window, and what it looks
// like on screen (a black circle inside its ring, the desktop visible around it).

#include "support/TestSupport.h"
#include "X11TestWindows.h"
#include "camera/BubblePanel.h"
#include "camera/CameraBubble.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "x11/X11FloatingWindowSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QApplication& app() { return testApplication<QApplication>(); }

// A person's mouse: XTest from a client of its own.
struct FakeMouse {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ~FakeMouse() { xcb_disconnect(c); }

    void moveTo(QPoint p)
    {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(p.x()), int16_t(p.y()), 0);
        xcb_flush(c);
    }
    void button(bool down)
    {
        xcb_test_fake_input(c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    void click(QPoint p)
    {
        moveTo(p);
        button(true);
        button(false);
    }
    void doubleClick(QPoint p)
    {
        click(p);
        click(p);
    }
    // Pressed at `from`, moved in steps with pauses for the window to follow, released at `to`.
    void drag(QPoint from, QPoint to)
    {
        moveTo(from);
        button(true);
        pumpFor(50);
        constexpr int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            moveTo(from + (to - from) * i / steps);
            pumpFor(30);
        }
        button(false);
    }
    bool isViewable(xcb_window_t window) { return windowIsViewable(c, window); }
};

// An ordinary application window in one flat colour, to be the desktop under the bubble
// and the active window a click on the bubble must not take the keyboard from.
class Backdrop : public QWidget {
public:
    static constexpr QRgb colour = 0xff1ea05a;
    Backdrop()
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(colour));
        setPalette(p);
        setAutoFillBackground(true);
    }
};

struct CameraBubbleTest : testing::Test {
    void SetUp() override
    {
        FloatingWindowSupport::install(&floating);
        backdrop.setGeometry(200, 150, 1000, 700);
        backdrop.show();
        backdrop.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }));
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == backdrop.windowHandle(); }));
    }
    void TearDown() override { FloatingWindowSupport::install(nullptr); }

    // Shows the bubble and waits until the window is really on screen and has settled.
    void showAndWait(CameraBubble& bubble)
    {
        bubble.show(std::nullopt);
        const auto window = xcb_window_t(bubble.windowID());
        ASSERT_TRUE(pumpUntil([&] { return mouse.isViewable(window); }));
        ASSERT_TRUE(pumpUntil([&] { return bubble.panel()->windowHandle()->isExposed(); }));
        pumpFor(400);
    }
    QRect frame(const CameraBubble& bubble) const { return bubble.panel()->circleGeometry(); }
    std::optional<QString> storedOrigin() const { return defaults.string(CameraBubble::originKey); }
    // The stored text for a bubble whose Qt frame is `frame`.
    static QString originTextFor(const QRect& frame)
    {
        return CameraBubble::originText(CameraBubble::toStoredOrigin(frame, CameraBubble::Displays::current()));
    }
    QRect usable() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QApplication& application = app(); // before any widget
    X11FloatingWindowSupport floating;
    QTemporaryDir dir;
    QSettingsDefaultsStore defaults{dir.filePath("Tandry.conf")};
    Backdrop backdrop;
    FakeMouse mouse;
};

TEST_F(CameraBubbleTest, FirstLaunchSits32PointsInFromTheBottomLeftOfTheUsableArea)
{
    CameraBubble bubble(defaults);
    EXPECT_FALSE(bubble.isVisible());
    showAndWait(bubble);
    EXPECT_TRUE(bubble.isVisible());
    const QRect area = usable();
    EXPECT_EQ(frame(bubble), QRect(area.x() + 32, area.y() + area.height() - 32 - 210, 210, 210));
    // Showing alone stores nothing.
    EXPECT_FALSE(defaults.contains(CameraBubble::sizeIndexKey));
    EXPECT_FALSE(storedOrigin());

    bubble.hide();
    EXPECT_FALSE(bubble.isVisible());
    const auto window = xcb_window_t(bubble.windowID());
    EXPECT_TRUE(pumpUntil([&] { return !mouse.isViewable(window); }));
}

TEST_F(CameraBubbleTest, DoubleClicksCycleTheSizeAroundTheCentreAndARelaunchKeepsIt)
{
    // Well away from every edge, so only the size changes.
    defaults.setString(CameraBubble::originKey, originTextFor(QRect(600, 300, 210, 210)));
    QPoint centre;
    {
        CameraBubble bubble(defaults);
        showAndWait(bubble);
        ASSERT_EQ(frame(bubble), QRect(600, 300, 210, 210));
        centre = frame(bubble).center();

        const struct {
            int index;
            int diameter;
        } steps[] = {{2, 290}, {0, 150}, {1, 210}, {2, 290}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.diameter);
            mouse.doubleClick(centre);
            const QRect expected(centre.x() + 1 - step.diameter / 2, centre.y() + 1 - step.diameter / 2, step.diameter,
                                 step.diameter);
            ASSERT_TRUE(pumpUntil([&] { return frame(bubble) == expected; })) << frame(bubble).width();
            EXPECT_EQ(bubble.sizeIndex(), step.index);
            EXPECT_EQ(defaults.integer(CameraBubble::sizeIndexKey), step.index);
            EXPECT_EQ(storedOrigin(), originTextFor(expected));
            // Past the double-click interval, so the next press starts a new pair.
            pumpFor(QApplication::doubleClickInterval() + 100);
        }
    }
    // Relaunched: as large and where it was.
    CameraBubble bubble(defaults);
    EXPECT_EQ(bubble.diameter(), 290);
    showAndWait(bubble);
    EXPECT_EQ(frame(bubble), QRect(centre.x() + 1 - 145, centre.y() + 1 - 145, 290, 290));
}

TEST_F(CameraBubbleTest, GrowingInTheCornerStaysInsideTheUsableArea)
{
    CameraBubble bubble(defaults);
    showAndWait(bubble);
    const QRect area = usable();
    mouse.doubleClick(frame(bubble).center());
    // Around its centre it would stick out 8 points left and below: pushed flush instead.
    const QRect expected(area.x(), area.y() + area.height() - 290, 290, 290);
    ASSERT_TRUE(pumpUntil([&] { return frame(bubble) == expected; })) << frame(bubble).x() << "," << frame(bubble).y();
    EXPECT_EQ(storedOrigin(), originTextFor(expected));
}

TEST_F(CameraBubbleTest, ADraggedBubbleIsShownThereAgainAndAfterARelaunch)
{
    QRect dragged;
    {
        CameraBubble bubble(defaults);
        showAndWait(bubble);
        const QRect start = frame(bubble);
        mouse.drag(start.center(), start.center() + QPoint(700, -400));
        dragged = start.translated(700, -400);
        ASSERT_TRUE(pumpUntil([&] { return storedOrigin() == originTextFor(dragged); })) << storedOrigin().value_or("none").toStdString();
        EXPECT_EQ(frame(bubble), dragged);
        EXPECT_EQ(bubble.diameter(), 210); // a drag is no double click

        bubble.hide();
        showAndWait(bubble);
        EXPECT_EQ(frame(bubble), dragged);
    }
    CameraBubble bubble(defaults);
    showAndWait(bubble);
    EXPECT_EQ(frame(bubble), dragged);
}

TEST_F(CameraBubbleTest, AnOriginOnARemovedDisplayFallsBackToTheCorner)
{
    // This desktop is one 1920-point display: x = 2500 was on a second one, now gone.
    defaults.setString(CameraBubble::originKey, QStringLiteral("{2500, 400}"));
    defaults.setInteger(CameraBubble::sizeIndexKey, 0);
    CameraBubble bubble(defaults);
    showAndWait(bubble);
    const QRect area = usable();
    EXPECT_EQ(frame(bubble), QRect(area.x() + 32, area.y() + area.height() - 32 - 150, 150, 150));
}

TEST_F(CameraBubbleTest, AClickLeavesTheKeyboardWithTheActiveWindow)
{
    CameraBubble bubble(defaults);
    bubble.show(QStringLiteral("no-such-camera"));
    ASSERT_TRUE(pumpUntil([&] { return mouse.isViewable(xcb_window_t(bubble.windowID())); }));
    pumpFor(400);
    mouse.click(frame(bubble).center());
    pumpFor(600);
    EXPECT_EQ(QGuiApplication::focusWindow(), backdrop.windowHandle());
    EXPECT_FALSE(bubble.panel()->isActiveWindow());
    EXPECT_EQ(bubble.diameter(), 210);
    // Only the end of the (still) drag was noticed.
    EXPECT_EQ(storedOrigin(), originTextFor(frame(bubble)));
}

TEST_F(CameraBubbleTest, WithoutACameraItIsABlackCircleInItsRingWithTheDesktopAroundIt)
{
    // Over the middle of the backdrop window.
    defaults.setString(CameraBubble::originKey, originTextFor(QRect(500, 350, 210, 210)));
    CameraBubble bubble(defaults);
    showAndWait(bubble);
    EXPECT_FALSE(bubble.isCameraActive());
    const QRect f = frame(bubble);
    ASSERT_EQ(f, QRect(500, 350, 210, 210));

    // What the X server shows there, the way a screen recording sees it.
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), f.size());
    const auto expectColour = [&](QPoint p, QRgb colour, int tolerance) {
        const QRgb c = shot.pixel(p);
        EXPECT_NEAR(qRed(c), qRed(colour), tolerance) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(c), qGreen(colour), tolerance) << p.x() << "," << p.y();
        EXPECT_NEAR(qBlue(c), qBlue(colour), tolerance) << p.x() << "," << p.y();
    };
    // The square's corners, and just outside the circle on its diagonals: the backdrop.
    for (const QPoint p : {QPoint(2, 2), QPoint(207, 2), QPoint(2, 207), QPoint(207, 207), QPoint(27, 27), QPoint(182, 27),
                           QPoint(27, 182), QPoint(182, 182)})
        expectColour(p, Backdrop::colour, 8);
    // The ring just inside the edge: white at 0.55 over black.
    for (const QPoint p : {QPoint(1, 105), QPoint(105, 1), QPoint(208, 105), QPoint(105, 208)})
        expectColour(p, qRgb(140, 140, 140), 20);
    // Black inside.
    for (const QPoint p : {QPoint(105, 105), QPoint(8, 105), QPoint(105, 8), QPoint(201, 105), QPoint(40, 40), QPoint(170, 170)})
        expectColour(p, qRgb(0, 0, 0), 4);
}

} // namespace

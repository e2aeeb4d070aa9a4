// The picker on a real X server with a real window manager and two RandR monitors side by
// side (L at 0–959, R at 960–1919): pointer moves, clicks, drags and keys come through XTest
// from a client of their own, the window list is the real one, and the drawing is checked
// on screenshots of the root window. Screenshots are kept in artifacts/selection beside the
// test binary (or in $TANDRY_ARTIFACTS_DIR).

#include "support/TestSupport.h"
#include "X11TestWindows.h"
#include "selection/OverlayView.h"
#include "selection/OverlayWindow.h"
#include "selection/SelectionOverlay.h"
#include "selection/WindowCandidates.h"
#include "x11/X11CaptureService.h"
#include "x11/X11Compositing.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

QApplication& app() { return testApplication<QApplication>(); }

constexpr uint8_t escapeKeycode = 9;
constexpr uint8_t aKeycode = 38;

// A person's mouse and keyboard, from a client of its own.
struct FakeInput {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ~FakeInput()
    {
        xcb_disconnect(c);
    }

    void send(uint8_t type, uint8_t detail, QPoint at = {})
    {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(c);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // handled by the server
    }
    void move(QPoint to) { send(XCB_MOTION_NOTIFY, 0, to); }
    void press(uint8_t button = 1) { send(XCB_BUTTON_PRESS, button); }
    void release(uint8_t button = 1) { send(XCB_BUTTON_RELEASE, button); }
    void key(uint8_t keycode)
    {
        send(XCB_KEY_PRESS, keycode);
        send(XCB_KEY_RELEASE, keycode);
    }
    // The picker reads the pointer when it handles an event, as a person's hand would
    // leave it: each step waits until Qt has seen it.
    void click(QPoint at, uint8_t button = 1)
    {
        move(at);
        pumpFor(60);
        press(button);
        pumpFor(60);
        release(button);
        pumpFor(60);
    }
    void drag(QPoint from, QPoint to)
    {
        move(from);
        pumpFor(60);
        press();
        pumpFor(60);
        // In a few steps, like a hand.
        for (int step = 1; step <= 4; ++step) {
            move(from + (to - from) * step / 4);
            pumpFor(40);
        }
        release();
        pumpFor(60);
    }

    bool isViewable(xcb_window_t window) { return windowIsViewable(c, window); }
    bool isOverrideRedirect(xcb_window_t window) { return windowIsOverrideRedirect(c, window); }
    // The root's viewable children, bottom to top.
    std::vector<xcb_window_t> stacking()
    {
        std::vector<xcb_window_t> viewable;
        auto tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)>(
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &free);
        if (!tree)
            return viewable;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (isViewable(children[i]))
                viewable.push_back(children[i]);
        return viewable;
    }
    // Another program trying to take the pointer: refused while the picker holds it.
    bool pointerIsFree()
    {
        auto reply = std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)>(
            xcb_grab_pointer_reply(c,
                                   xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr),
            &free);
        const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        if (free)
            xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return free;
    }
    // The whole root window as the server shows it.
    QImage screenshot()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto image = std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, screen->width_in_pixels,
                                              screen->height_in_pixels, ~0u),
                                nullptr),
            &free);
        if (!image)
            return {};
        // Depth 24 arrives as 32-bit BGRX, which is QImage's RGB32 on this little-endian machine.
        return QImage(xcb_get_image_data(image.get()), screen->width_in_pixels, screen->height_in_pixels,
                      QImage::Format_RGB32)
            .copy();
    }
};

// Two monitors side by side for the test's lifetime; the one automatic monitor after it.
class TwoMonitors {
public:
    TwoMonitors()
    {
        int status = 0;
        runCommand("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                   "xrandr --setmonitor R 960/254x1080/286+960+0 none",
                   &status);
        ok_ = status == 0 && pumpUntil([] { return screensAre({QRect(0, 0, 960, 1080), QRect(960, 0, 960, 1080)}); });
    }
    ~TwoMonitors()
    {
        runCommand("xrandr --delmonitor R; xrandr --delmonitor L");
        pumpUntil([] { return screensAre({QRect(0, 0, 1920, 1080)}); });
    }
    bool ok() const { return ok_; }
    static QScreen* left() { return SelectionOverlay::screens().value(0); }
    static QScreen* right() { return SelectionOverlay::screens().value(1); }

private:
    static bool screensAre(const QList<QRect>& expected)
    {
        QList<QRect> actual;
        for (QScreen* screen : SelectionOverlay::screens())
            actual.append(screen->geometry());
        return actual == expected;
    }
    bool ok_ = false;
};

QString artifactsDir()
{
    const char* fromEnvironment = std::getenv("TANDRY_ARTIFACTS_DIR");
    const QString dir = fromEnvironment ? QString::fromLocal8Bit(fromEnvironment) + QStringLiteral("/selection")
                                        : QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts/selection");
    QDir().mkpath(dir);
    return dir;
}

// The channel `value` behind black at 0.28, as the dimming leaves it.
int dimmed(int value) { return int(value * (1 - OverlayView::dimAlpha) + 0.5); }

bool near(QRgb pixel, QRgb expected, int tolerance = 3)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

QRgb dimmedColour(QRgb colour) { return qRgb(dimmed(qRed(colour)), dimmed(qGreen(colour)), dimmed(qBlue(colour))); }

std::string describe(QRgb pixel)
{
    return "rgb(" + std::to_string(qRed(pixel)) + ", " + std::to_string(qGreen(pixel)) + ", "
        + std::to_string(qBlue(pixel)) + ")";
}

constexpr uint32_t grey = 0x808080;
constexpr QRgb greyRgb = 0xff808080;

struct SelectionOverlayTest : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(monitors.ok()) << "Qt did not report the two RandR monitors as screens";
        ASSERT_TRUE(input.pointerIsFree());
        // A plain grey desktop under everything the tests open, so dimming is measurable.
        setRootBackground(grey);
    }
    void TearDown() override
    {
        overlay.reset();
        pumpFor(100);
        setRootBackground(std::nullopt);
    }
    void setRootBackground(std::optional<uint32_t> rgb)
    {
        // No colour: the server's default background again.
        const uint32_t mask = rgb ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP;
        const uint32_t value = rgb ? *rgb : uint32_t(XCB_BACK_PIXMAP_NONE);
        xcb_change_window_attributes(windows.connection(), windows.root(), mask, &value);
        xcb_clear_area(windows.connection(), 0, windows.root(), 0, 0, 0, 0);
        windows.settle(50);
    }

    // The picker as the application makes it.
    void start(CaptureMode mode, QList<WindowCandidate> candidates = {})
    {
        overlay = std::make_unique<SelectionOverlay>(
            mode, std::move(candidates),
            X11Compositing::isActive() ? SelectionOverlay::Backdrop::live : SelectionOverlay::Backdrop::frozen);
        overlay->begin([this](std::optional<SelectionResult> result) {
            ++deliveries;
            delivered = std::move(result);
            // The windows are gone before the result arrives.
            for (const auto& window : shownWindows)
                windowsHiddenAtDelivery = windowsHiddenAtDelivery && (!window || !window->isVisible());
        });
        for (OverlayWindow* window : overlay->windows())
            shownWindows.append(window);
        ASSERT_TRUE(pumpUntil([&] {
            for (OverlayWindow* window : overlay->windows())
                if (!window->windowHandle() || !window->windowHandle()->isExposed())
                    return false;
            return true;
        }));
        ASSERT_TRUE(pumpUntil([&] {
            for (OverlayWindow* window : overlay->windows())
                if (window->hasGrabs())
                    return true;
            return false;
        }));
        pumpFor(150);
    }

    bool delivered1() { return pumpUntil([&] { return deliveries == 1; }); }

    QImage shoot(const char* name)
    {
        pumpFor(200); // every view has painted and the server shows it
        QImage image = input.screenshot();
        image.save(artifactsDir() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
        return image;
    }

    QApplication& application = app(); // before any widget
    TwoMonitors monitors;
    FakeInput input;
    TestWindows windows;
    std::unique_ptr<SelectionOverlay> overlay;
    QList<QPointer<OverlayWindow>> shownWindows;
    int deliveries = 0;
    std::optional<SelectionResult> delivered;
    bool windowsHiddenAtDelivery = true;
};

TEST_F(SelectionOverlayTest, CoversEveryDisplayAboveEverythingAndHoldsThePointer)
{
    start(CaptureMode::display);
    const QList<OverlayWindow*> shown = overlay->windows();
    ASSERT_EQ(shown.size(), 2);
    const std::vector<xcb_window_t> stack = input.stacking();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->geometry(), SelectionOverlay::screens()[i]->geometry());
        const auto id = xcb_window_t(shown[i]->winId());
        EXPECT_TRUE(input.isOverrideRedirect(id));
        // Above every other viewable window, the panel included.
        ASSERT_GE(stack.size(), 2u);
        EXPECT_TRUE(id == stack[stack.size() - 1] || id == stack[stack.size() - 2]);
    }
    EXPECT_FALSE(input.pointerIsFree());
    overlay->finish(std::nullopt);
    EXPECT_TRUE(pumpUntil([&] { return input.pointerIsFree(); }));
}

struct DisplayClick {
    QPoint at;
    int screen; // 0 = L, 1 = R
};

class DisplayPick : public SelectionOverlayTest, public testing::WithParamInterface<DisplayClick> {};

TEST_P(DisplayPick, ClickPicksTheDisplayUnderThePointer)
{
    start(CaptureMode::display);
    input.click(GetParam().at);
    ASSERT_TRUE(delivered1());
    ASSERT_TRUE(delivered.has_value());
    const auto* display = std::get_if<SelectionResult::Display>(&delivered->target);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->screen, SelectionOverlay::screens()[GetParam().screen]);
    EXPECT_TRUE(windowsHiddenAtDelivery);
    pumpFor(100);
    EXPECT_EQ(deliveries, 1);
}

INSTANTIATE_TEST_SUITE_P(SelectionOverlay, DisplayPick,
                         testing::Values(DisplayClick{{300, 500}, 0}, DisplayClick{{1500, 200}, 1},
                                         DisplayClick{{959, 10}, 0}, // last column of L
                                         DisplayClick{{960, 10}, 1})); // first column of R

TEST_F(SelectionOverlayTest, DisplayClickOffEveryDisplayKeepsPicking)
{
    start(CaptureMode::display);
    overlay->mouseDown(QPointF(1920, 500)); // the right edge of R belongs to no display
    overlay->mouseDown(QPointF(500, 1080));
    pumpFor(50);
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(overlay->windows().size(), 2);
}

// Managed windows of another program, picked through the real window list.
struct WindowModeTest : SelectionOverlayTest {
    xcb_window_t open(QRect frame, uint32_t rgb, const char* title)
    {
        const xcb_window_t w =
            windows.create(frame.x(), frame.y(), frame.width(), frame.height(), rgb, false, title, otherProcess, "Painter");
        opened.push_back(w);
        return w;
    }
    void TearDown() override
    {
        overlay.reset();
        for (xcb_window_t w : opened)
            windows.destroy(w);
        SelectionOverlayTest::TearDown();
    }
    QList<WindowCandidate> current()
    {
        X11CaptureService service;
        return WindowCandidates::current(service, QCoreApplication::applicationPid());
    }
    const WindowCandidate* find(const QList<WindowCandidate>& list, xcb_window_t id)
    {
        for (const auto& c : list)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    static constexpr uint32_t otherProcess = 4242;
    std::vector<xcb_window_t> opened;
};

TEST_F(WindowModeTest, CurrentListsOtherProgramsWindowsFrontFirstAndNeverOurs)
{
    const xcb_window_t back = open({200, 200, 400, 300}, 0x3060c0, "Back");
    const xcb_window_t front = open({400, 300, 400, 300}, 0xc03030, "Front");
    windows.settle();
    QWidget ours;
    ours.setWindowTitle(QStringLiteral("Ours"));
    ours.setGeometry(1100, 300, 300, 200);
    ours.show();
    ASSERT_TRUE(pumpUntil([&] { return ours.windowHandle()->isExposed(); }));
    windows.settle();

    const QList<WindowCandidate> list = current();
    const WindowCandidate* f = find(list, front);
    const WindowCandidate* b = find(list, back);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_LT(f, b); // in front, so listed first
    EXPECT_EQ(f->title, QStringLiteral("Painter \u2014 Front"));
    const TestWindows::Rectangle seen = windows.outerFrame(front); // title bar and border included
    EXPECT_EQ(f->frame, QRectF(seen.x, seen.y, seen.width, seen.height));
    EXPECT_EQ(find(list, xcb_window_t(ours.winId())), nullptr);
    for (const auto& c : list)
        EXPECT_NE(c.title, QStringLiteral("Ours"));
}

TEST_F(WindowModeTest, ClickPicksTheFrontWindowAndTheDisplayShowingMostOfIt)
{
    const xcb_window_t back = open({100, 150, 500, 400}, 0x3060c0, "Back");
    const xcb_window_t front = open({350, 300, 500, 400}, 0xc03030, "Front");
    // 360 points on L, 440 on R.
    const xcb_window_t spanning = open({600, 750, 800, 200}, 0x30a040, "Spanning");
    windows.settle();
    const QList<WindowCandidate> list = current();
    ASSERT_NE(find(list, front), nullptr);
    const QRectF frontFrame = find(list, front)->frame;
    const QRectF backFrame = find(list, back)->frame;
    const QRectF spanningFrame = find(list, spanning)->frame;

    struct Case {
        QPointF at;
        xcb_window_t expected;
        int screen;
    };
    const Case cases[] = {
        {frontFrame.topLeft() + QPointF(20, 20), front, 0},  // inside both: the front one
        {backFrame.topLeft() + QPointF(20, 20), back, 0},    // only the back one
        {spanningFrame.center() + QPointF(100, 0), spanning, 1},
        {spanningFrame.topLeft() + QPointF(20, 20), spanning, 1}, // clicked on L, mostly on R
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        deliveries = 0;
        delivered.reset();
        start(CaptureMode::window, list);
        input.click(c.at.toPoint());
        ASSERT_TRUE(delivered1());
        ASSERT_TRUE(delivered.has_value());
        const auto* picked = std::get_if<SelectionResult::Window>(&delivered->target);
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(picked->windowID, c.expected);
        EXPECT_EQ(picked->screen, SelectionOverlay::screens()[c.screen]);
        EXPECT_TRUE(windowsHiddenAtDelivery);
    }
}

// The window manager's frame is part of the window: hovering the title bar highlights the
// whole framed window, and a click there picks it, not the window behind.
TEST_F(WindowModeTest, TheTitleBarBelongsToItsWindow)
{
    const xcb_window_t behind = open({150, 100, 700, 600}, 0x3060c0, "Behind");
    const xcb_window_t red = open({300, 300, 400, 300}, 0xc03030, "Red");
    windows.settle();
    const TestWindows::Rectangle outer = windows.outerFrame(red);
    const TestWindows::Rectangle client = windows.clientArea(red);
    ASSERT_GT(client.y - outer.y, 5) << "the window manager gave the window no title bar";
    const QRect frame(outer.x, outer.y, outer.width, outer.height);
    const QList<WindowCandidate> list = current();
    ASSERT_NE(find(list, red), nullptr);
    EXPECT_EQ(find(list, red)->frame, QRectF(frame));

    start(CaptureMode::window, list);
    input.move({1500, 900});
    const QImage nothing = shoot("window-title-bar-not-hovered");
    const QPoint titleBar(frame.center().x(), frame.top() + (client.y - outer.y) / 2);
    input.move(titleBar);
    const QImage hovered = shoot("window-title-bar-hovered");
    // Not dimmed: the hovered picture dimmed again is the picture with nothing hovered.
    for (const QPoint p : {titleBar, QPoint(frame.left() + 1, frame.center().y()), QPoint(frame.center().x(), frame.bottom() - 1)}) {
        const QRgb lit = hovered.pixel(p);
        EXPECT_TRUE(near(dimmedColour(lit), nothing.pixel(p))) << "at " << p.x() << "," << p.y() << ": " << describe(lit);
        EXPECT_GT(qRed(lit) + qGreen(lit) + qBlue(lit), qRed(nothing.pixel(p)) + qGreen(nothing.pixel(p)) + qBlue(nothing.pixel(p)));
    }
    // The border runs outside the frame, above the title bar.
    EXPECT_GT(qGreen(hovered.pixel(frame.center().x(), frame.top() - 2)), 220);
    input.click(titleBar);
    ASSERT_TRUE(delivered1());
    ASSERT_TRUE(delivered.has_value());
    const auto* picked = std::get_if<SelectionResult::Window>(&delivered->target);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->windowID, red);
    EXPECT_NE(picked->windowID, behind);
}

// A window that draws its own decorations keeps a transparent band for its shadow
// (_GTK_FRAME_EXTENTS). The band is not the window: it is neither highlighted nor picked.
TEST_F(WindowModeTest, TheShadowBandOfAClientSideDecoratedWindowIsNotPartOfIt)
{
    const xcb_window_t behind = open({150, 100, 700, 600}, 0x3060c0, "Behind");
    const xcb_window_t drawn = windows.createClientSideDecorated(300, 250, 440, 340, 0xc03030, {20, 20, 15, 25},
                                                                 0x404040, "Drawn", otherProcess, "Painter");
    opened.push_back(drawn);
    windows.settle();
    const TestWindows::Rectangle outer = windows.outerFrame(drawn);
    const QRectF seen(outer.x + 20, outer.y + 15, outer.width - 40, outer.height - 40);
    const QList<WindowCandidate> list = current();
    ASSERT_NE(find(list, drawn), nullptr);
    EXPECT_EQ(find(list, drawn)->frame, seen);

    const struct {
        QPoint at;
        xcb_window_t expected;
    } cases[] = {
        {QPoint(outer.x + 10, outer.y + 100), behind},               // in the left band
        {QPoint(outer.x + 200, outer.y + outer.height - 5), behind}, // in the bottom band
        {QPoint(int(seen.x()) + 2, int(seen.y()) + 2), drawn},       // just inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.x());
        deliveries = 0;
        delivered.reset();
        start(CaptureMode::window, list);
        input.click(c.at);
        ASSERT_TRUE(delivered1());
        ASSERT_TRUE(delivered.has_value());
        const auto* picked = std::get_if<SelectionResult::Window>(&delivered->target);
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(picked->windowID, c.expected);
    }
}

TEST_F(WindowModeTest, ClickOnNoWindowKeepsPicking)
{
    open({100, 150, 300, 200}, 0x3060c0, "Only");
    windows.settle();
    start(CaptureMode::window, current());
    input.click(QPoint(1500, 700));
    pumpFor(100);
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(overlay->windows().size(), 2);
}

TEST_F(SelectionOverlayTest, TheDisplayShowingMostOfAWindowAndTiesGoToTheFirst)
{
    struct Case {
        QRectF frame;
        int screen;
    };
    const Case cases[] = {
        {{660, 100, 600, 100}, 0},  // 300 and 300
        {{661, 100, 600, 100}, 1},  // 299 and 301
        {{100, 100, 200, 200}, 0},
        {{3000, 100, 200, 200}, 0}, // on no display
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectionOverlay::screenShowingMostOf(c.frame), SelectionOverlay::screens()[c.screen])
            << c.frame.x();
}

struct AreaDrag {
    QPoint from;
    QPoint to;
    int screen;
    QRectF rect;
};

class AreaPick : public SelectionOverlayTest, public testing::WithParamInterface<AreaDrag> {};

TEST_P(AreaPick, DragIsClampedToItsDisplay)
{
    start(CaptureMode::area);
    input.drag(GetParam().from, GetParam().to);
    ASSERT_TRUE(delivered1());
    ASSERT_TRUE(delivered.has_value());
    const SelectionResult::Area* area = delivered->areaTarget();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->screen, SelectionOverlay::screens()[GetParam().screen]);
    EXPECT_EQ(area->rect, GetParam().rect);
    EXPECT_TRUE(windowsHiddenAtDelivery);
}

INSTANTIATE_TEST_SUITE_P(
    SelectionOverlay, AreaPick,
    testing::Values(AreaDrag{{100, 120}, {500, 420}, 0, {100, 120, 400, 300}},
                    AreaDrag{{500, 420}, {100, 120}, 0, {100, 120, 400, 300}},  // dragged up and left
                    AreaDrag{{700, 200}, {1300, 400}, 0, {700, 200, 260, 200}}, // stops at L's right edge
                    AreaDrag{{1200, 900}, {800, 1079}, 1, {960, 900, 240, 179}},
                    AreaDrag{{1000, 100}, {1040, 140}, 1, {1000, 100, 40, 40}})); // exactly 40 × 40

// A busy program handles the drag's events well after the hand made them, when the
// pointer is already somewhere else: the area is still where the button went down and up.
TEST_F(SelectionOverlayTest, DragHandledLateIsWhereTheButtonWentDownAndUp)
{
    start(CaptureMode::area);
    // Every event reaches the server before the picker handles the first of them.
    input.move({200, 200});
    input.press();
    for (int step = 1; step <= 4; ++step)
        input.move(QPoint(200, 200) + QPoint(640, 360) * step / 4);
    input.release();
    input.move({1500, 900});
    ASSERT_TRUE(delivered1());
    ASSERT_TRUE(delivered && delivered->areaTarget());
    EXPECT_EQ(delivered->areaTarget()->rect, QRectF(200, 200, 640, 360));
    EXPECT_EQ(delivered->areaTarget()->screen, TwoMonitors::left());
}

TEST_F(SelectionOverlayTest, TooSmallDragIsDroppedAndPickingGoesOn)
{
    start(CaptureMode::area);
    input.drag({200, 200}, {239, 500}); // 39 wide
    pumpFor(100);
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(overlay->windows().size(), 2);
    EXPECT_FALSE(overlay->dragRect().has_value()); // no longer drawn
    const QImage afterRejected = shoot("area-rejected");
    // No border where the rejected rectangle was: the grey is dimmed like everywhere else.
    EXPECT_TRUE(near(afterRejected.pixel(198, 300), dimmedColour(greyRgb))) << describe(afterRejected.pixel(198, 300));
    EXPECT_TRUE(near(afterRejected.pixel(220, 300), dimmedColour(greyRgb))) << describe(afterRejected.pixel(220, 300));

    input.drag({200, 200}, {260, 260}); // a new drag
    ASSERT_TRUE(delivered1());
    ASSERT_TRUE(delivered && delivered->areaTarget());
    EXPECT_EQ(delivered->areaTarget()->rect, QRectF(200, 200, 60, 60));
}

TEST_F(SelectionOverlayTest, FractionalDragsRoundOutwardAndFortyIsTheMinimum)
{
    struct Case {
        QPointF from;
        QPointF to;
        std::optional<QRectF> picked;
    };
    const Case cases[] = {
        {{100.25, 100}, {139.75, 200}, QRectF(100, 100, 40, 100)}, // 39.5 wide rounds out to 40
        {{100, 100}, {139, 400}, std::nullopt},                    // 39 wide
        {{300, 300}, {400, 339.5}, QRectF(300, 300, 100, 40)},
    };
    for (const Case& c : cases) {
        deliveries = 0;
        delivered.reset();
        start(CaptureMode::area);
        overlay->mouseDown(c.from);
        overlay->mouseDragged(c.to);
        overlay->mouseUp(c.to);
        if (c.picked) {
            ASSERT_EQ(deliveries, 1);
            ASSERT_TRUE(delivered && delivered->areaTarget());
            EXPECT_EQ(delivered->areaTarget()->rect, *c.picked);
        } else {
            EXPECT_EQ(deliveries, 0);
            EXPECT_FALSE(overlay->dragRect());
            overlay->finish(std::nullopt);
        }
    }
}

TEST_F(SelectionOverlayTest, DragThatBeganOffEveryDisplayDrawsNothingAndKeepsPicking)
{
    start(CaptureMode::area);
    overlay->mouseDown(QPointF(1920, 500));
    overlay->mouseDragged(QPointF(1500, 300));
    EXPECT_FALSE(overlay->dragRect());
    overlay->mouseUp(QPointF(1500, 300));
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(overlay->windows().size(), 2);
}

enum class Cancel { escape, rightClick, rightClickWhileDragging, fromOutside };

struct CancelCase {
    CaptureMode mode;
    Cancel how;
};

class CancelPick : public SelectionOverlayTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelPick, DeliversNothingExactlyOnceAndLetsGo)
{
    // Another window of ours has the keyboard: the picker takes it anyway.
    struct Target : QWidget {
        int presses = 0;
        int escapes = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
        void keyPressEvent(QKeyEvent* event) override { escapes += event->key() == Qt::Key_Escape; }
    } target;
    target.setGeometry(1200, 600, 300, 200);
    target.show();
    target.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == target.windowHandle(); }));

    start(GetParam().mode);
    input.move({300, 300});
    pumpFor(60);
    input.key(aKeycode); // any other key does nothing
    pumpFor(100);
    EXPECT_EQ(deliveries, 0);
    switch (GetParam().how) {
    case Cancel::escape:
        input.key(escapeKeycode);
        break;
    case Cancel::rightClick:
        input.click({400, 400}, 3);
        break;
    case Cancel::rightClickWhileDragging:
        input.press();
        pumpFor(60);
        input.move({500, 500});
        pumpFor(60);
        input.press(3);
        pumpFor(60);
        input.release(3);
        input.release();
        break;
    case Cancel::fromOutside:
        overlay->finish(std::nullopt);
        break;
    }
    ASSERT_TRUE(delivered1());
    EXPECT_FALSE(delivered.has_value());
    EXPECT_TRUE(windowsHiddenAtDelivery);
    overlay->finish(std::nullopt); // a second finish delivers nothing more
    pumpFor(150);
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(target.escapes, 0);

    // The pointer is free again: a click reaches the window beneath.
    EXPECT_TRUE(pumpUntil([&] { return input.pointerIsFree(); }));
    input.click({1350, 700});
    EXPECT_TRUE(pumpUntil([&] { return target.presses == 1; }));
}

INSTANTIATE_TEST_SUITE_P(SelectionOverlay, CancelPick,
                         testing::Values(CancelCase{CaptureMode::display, Cancel::escape},
                                         CancelCase{CaptureMode::window, Cancel::escape},
                                         CancelCase{CaptureMode::area, Cancel::escape},
                                         CancelCase{CaptureMode::display, Cancel::rightClick},
                                         CancelCase{CaptureMode::window, Cancel::rightClick},
                                         CancelCase{CaptureMode::area, Cancel::rightClickWhileDragging},
                                         CancelCase{CaptureMode::area, Cancel::fromOutside}));

// ---- Drawing, read back from screenshots of the desktop ---------------------------------

// The hint pill: a dark capsule at a display's centre (display mode: 46 below it).
bool hasPillAt(const QImage& shot, QPoint centre, QRgb around)
{
    // Pill fill is black at 0.62 over the (dimmed) backdrop: far darker than the dimming
    // alone. Sampled in the margin above the text, off the crosshair.
    const QRgb fill = shot.pixel(centre.x() - 20, centre.y() - 11);
    return qRed(fill) < qRed(around) * 0.6;
}

TEST_F(SelectionOverlayTest, AreaModeDimsAroundTheDashedRectangleAndShowsItsSize)
{
    start(CaptureMode::area);
    input.move({480, 540});
    const QImage idle = shoot("area-idle");
    const QRgb dim = dimmedColour(greyRgb);
    EXPECT_TRUE(near(idle.pixel(200, 200), dim)) << describe(idle.pixel(200, 200));
    EXPECT_TRUE(near(idle.pixel(1500, 200), dim)) << describe(idle.pixel(1500, 200));
    // The crosshair through the pointer, lighter than the dimming.
    EXPECT_GT(qRed(idle.pixel(200, 540)), qRed(dim) + 8) << describe(idle.pixel(200, 540));
    EXPECT_GT(qRed(idle.pixel(480, 200)), qRed(dim) + 8);
    // The hint on the pointer's display only, and the crosshair not on the other display.
    EXPECT_TRUE(hasPillAt(idle, {480, 540}, dim));
    EXPECT_FALSE(hasPillAt(idle, {1440, 540}, dim));
    EXPECT_TRUE(near(idle.pixel(1500, 540), dim)) << describe(idle.pixel(1500, 540));

    // The hint follows the pointer to the other display.
    input.move({1440, 300});
    const QImage moved = shoot("area-pointer-on-right");
    EXPECT_FALSE(hasPillAt(moved, {480, 540}, dim));
    EXPECT_TRUE(hasPillAt(moved, {1440, 540}, dim));

    // Mid-drag from (200, 300) to (600, 500): a 400 × 200 hole, dashed border just outside.
    input.move({200, 300});
    pumpFor(60);
    input.press();
    pumpFor(60);
    input.move({400, 400});
    pumpFor(60);
    input.move({600, 500});
    ASSERT_TRUE(pumpUntil([&] { return overlay->dragRect() == QRectF(200, 300, 400, 200); }));
    const QImage dragging = shoot("area-dragging");
    EXPECT_TRUE(near(dragging.pixel(400, 400), greyRgb)) << describe(dragging.pixel(400, 400)); // the hole
    EXPECT_TRUE(near(dragging.pixel(201, 301), greyRgb)) << describe(dragging.pixel(201, 301));
    EXPECT_TRUE(near(dragging.pixel(150, 400), dim)) << describe(dragging.pixel(150, 400));
    EXPECT_TRUE(near(dragging.pixel(700, 400), dim));
    // The top border covers rows 298–299 (the rectangle outset by 1, 2 wide), starting
    // at x = 199 with 6 lit, 4 dark.
    const int row = 298;
    int lit = 0;
    for (int x = 199; x < 601; ++x)
        lit += qRed(dragging.pixel(x, row)) > 200;
    EXPECT_NEAR(lit, 402 * 0.6, 8);
    EXPECT_GT(qRed(dragging.pixel(201, row)), 200) << describe(dragging.pixel(201, row));
    EXPECT_TRUE(near(dragging.pixel(207, row), dim)) << describe(dragging.pixel(207, row)); // first gap
    EXPECT_GT(qRed(dragging.pixel(211, row)), 200);
    // No crosshair while dragging; no hint while there is a highlight.
    EXPECT_TRUE(near(dragging.pixel(100, 500), dim)) << describe(dragging.pixel(100, 500));
    EXPECT_FALSE(hasPillAt(dragging, {480, 540}, dim));
    // The size label 22 below the rectangle's bottom edge, centred under it.
    EXPECT_TRUE(hasPillAt(dragging, {400, 522}, dim)) << describe(dragging.pixel(380, 511));
    EXPECT_TRUE(near(dragging.pixel(400, 560), dim));
    input.release();
    ASSERT_TRUE(delivered1());
}

TEST_F(WindowModeTest, WindowModeCutsTheHoveredWindowOutWithItsTitleBelow)
{
    const xcb_window_t red = open({300, 250, 400, 300}, 0xc03030, "Red");
    windows.settle();
    const QList<WindowCandidate> list = current();
    ASSERT_NE(find(list, red), nullptr);
    const QRect frame = find(list, red)->frame.toRect();
    start(CaptureMode::window, list);

    input.move({1500, 900}); // over no window: the hint at the centre of R only
    const QImage nothing = shoot("window-nothing-hovered");
    const QRgb dim = dimmedColour(greyRgb);
    EXPECT_TRUE(hasPillAt(nothing, {1440, 540}, dim));
    EXPECT_FALSE(hasPillAt(nothing, {480, 540}, dim));

    input.move(frame.center());
    const QImage hovered = shoot("window-hovered");
    const QRgb redRgb = 0xffc03030;
    EXPECT_TRUE(near(hovered.pixel(frame.center()), redRgb)) << describe(hovered.pixel(frame.center()));
    EXPECT_TRUE(near(hovered.pixel(frame.left() + 30, frame.top() + 30), redRgb));
    EXPECT_TRUE(near(hovered.pixel(frame.left() - 30, frame.center().y()), dim));
    // Its border outside the frame, round at the corners.
    EXPECT_GT(qRed(hovered.pixel(frame.left() - 2, frame.center().y())), 220);
    EXPECT_GT(qGreen(hovered.pixel(frame.center().x(), frame.top() - 2)), 220);
    EXPECT_LT(qGreen(hovered.pixel(frame.left() - 1, frame.top() - 1)), 200); // corner rounded off
    // The title pill 22 below the window; no hint.
    EXPECT_TRUE(hasPillAt(hovered, {frame.center().x(), frame.top() + frame.height() + 22}, dim));
    EXPECT_FALSE(hasPillAt(hovered, {1440, 540}, dim));
    EXPECT_FALSE(hasPillAt(hovered, {480, 540}, dim));
}

TEST_F(SelectionOverlayTest, DisplayModeBrightensThePointersDisplayOnly)
{
    // A patch on each display: each window shows its own display's picture, in place.
    const xcb_window_t bluePatch = windows.create(100, 100, 80, 80, 0x2040c0);
    const xcb_window_t yellowPatch = windows.create(1700, 800, 80, 80, 0xd0c020);
    windows.settle(100);
    start(CaptureMode::display);
    input.move({1400, 200});
    const QImage shot = shoot("display-pointer-on-right");
    const QRgb dim = dimmedColour(greyRgb);
    const QRgb bright = qRgb(int(0x80 * 0.92 + 255 * 0.08 + 0.5), int(0x80 * 0.92 + 255 * 0.08 + 0.5),
                             int(0x80 * 0.92 + 255 * 0.08 + 0.5));
    // L: only the dark fill, no pills.
    EXPECT_TRUE(near(shot.pixel(480, 540), dim)) << describe(shot.pixel(480, 540));
    EXPECT_TRUE(near(shot.pixel(480, 586), dim));
    EXPECT_TRUE(near(shot.pixel(5, 540), dim)) << describe(shot.pixel(5, 540));
    // R: brightened, with a 4-wide border inset 3: columns 961–964 and rows 1075–1078.
    EXPECT_TRUE(near(shot.pixel(1200, 300), bright)) << describe(shot.pixel(1200, 300));
    EXPECT_TRUE(near(shot.pixel(960, 540), bright)) << describe(shot.pixel(960, 540));
    EXPECT_GT(qRed(shot.pixel(962, 540)), 230) << describe(shot.pixel(962, 540));
    EXPECT_TRUE(near(shot.pixel(966, 540), bright)) << describe(shot.pixel(966, 540));
    EXPECT_GT(qRed(shot.pixel(1440, 1076)), 230) << describe(shot.pixel(1440, 1076));
    // The large label at R's centre and the hint 46 below it.
    EXPECT_TRUE(hasPillAt(shot, {1440, 540}, bright));
    EXPECT_TRUE(hasPillAt(shot, {1440, 586}, bright));
    EXPECT_TRUE(near(shot.pixel(1440, 640), bright)) << describe(shot.pixel(1440, 640));

    EXPECT_TRUE(near(shot.pixel(140, 140), dimmedColour(0xff2040c0))) << describe(shot.pixel(140, 140));
    const auto brightened = [](int v) { return int(v * 0.92 + 255 * 0.08 + 0.5); };
    EXPECT_TRUE(near(shot.pixel(1740, 840), qRgb(brightened(0xd0), brightened(0xc0), brightened(0x20))))
        << describe(shot.pixel(1740, 840));
    EXPECT_TRUE(near(shot.pixel(1740 - 960, 840), dimmedColour(greyRgb)));
    windows.destroy(bluePatch);
    windows.destroy(yellowPatch);
}

} // namespace

// The floating windows on a real X server with a real window manager: the area frame lets
// every click through, a window that may not become key never takes the keyboard (and so
// never sees Escape), its first click still reaches its controls, a key window gets Escape,
// and floating windows are put on every workspace.

#include "support/TestSupport.h"
#include "X11TestWindows.h"
#include "selection/AreaFrameWindow.h"
#include "views/CountdownView.h"
#include "views/GlassIconButton.h"
#include "views/RecordingHUDView.h"
#include "windows/GlassWindow.h"
#include "x11/X11FloatingWindowSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

QApplication& app() { return testApplication<QApplication>(); }

// A person's mouse and keyboard: XTest from a client of its own.
struct FakeInput {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ~FakeInput() { xcb_disconnect(c); }

    void click(QPoint global)
    {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(global.x()), int16_t(global.y()), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    void key(uint8_t keycode)
    {
        xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    bool isViewable(xcb_window_t window) { return windowIsViewable(c, window); }
    bool isOverrideRedirect(xcb_window_t window) { return windowIsOverrideRedirect(c, window); }
    uint32_t cardinal(xcb_window_t window, const char* name)
    {
        auto atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)>(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
        if (!atom)
            return 0;
        auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&free)>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr), &free);
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return 0;
        return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    }
};

constexpr uint8_t escapeKeycode = 9;

// An ordinary application window that counts what reaches it.
class Target : public QWidget {
public:
    int presses = 0;
    int escapes = 0;
    QPoint lastPress;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        lastPress = event->globalPosition().toPoint();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
    }
};

struct FloatingWindowsTest : testing::Test {
    void SetUp() override
    {
        target.setGeometry(200, 200, 700, 450);
        target.show();
        target.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }));
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == target.windowHandle(); }));
    }
    QApplication& application = app(); // before any widget
    Target target;
    FakeInput input;
};

TEST_F(FloatingWindowsTest, AreaFrameLetsEveryClickThrough)
{
    auto frame = std::make_unique<AreaFrameWindow>(QRectF(400, 350, 200, 100));
    frame->show();
    const auto frameId = xcb_window_t(frame->winId());
    ASSERT_TRUE(pumpUntil([&] { return input.isViewable(frameId); })); // really there, over the target
    pumpFor(300);
    // On the dashed line itself (1.5 points outside the area) and inside the area.
    input.click(QPoint(398, 400));
    ASSERT_TRUE(pumpUntil([&] { return target.presses == 1; }));
    EXPECT_EQ(target.lastPress, QPoint(398, 400));
    input.click(QPoint(500, 400));
    ASSERT_TRUE(pumpUntil([&] { return target.presses == 2; }));
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(FloatingWindowsTest, NonKeyWindowNeverTakesTheKeyboardButGetsItsFirstClick)
{
    auto* hud = new RecordingHUDView();
    GlassWindow window(hud, 21, GlassWindow::Level::statusBar, true);
    window.setAllowsKey(false);
    int escapes = 0, discards = 0;
    window.onEscapePressed() = [&] { ++escapes; };
    hud->onDiscard = [&] { ++discards; };
    window.placeCard(QRectF(QPointF(1000, 100), QSizeF(window.fittingSize())));
    window.show(true, false); // asked to be key: still refused
    ASSERT_TRUE(pumpUntil([&] { return window.panel()->windowHandle()->isExposed(); }));
    pumpFor(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), target.windowHandle());

    input.key(escapeKeycode);
    ASSERT_TRUE(pumpUntil([&] { return target.escapes == 1; }));
    EXPECT_EQ(escapes, 0);

    GlassIconButton* discard = hud->discardButton();
    input.click(discard->mapToGlobal(discard->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return discards == 1; }));
    pumpFor(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), target.windowHandle());
}

TEST_F(FloatingWindowsTest, KeyWindowGetsEscape)
{
    GlassWindow window(new CountdownView(), 30, GlassWindow::Level::screenSaver, false);
    int escapes = 0;
    window.onEscapePressed() = [&] { ++escapes; };
    window.placeCard(QRectF(900, 500, 120, 120));
    window.show(true, false);
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == window.panel()->windowHandle(); }));
    input.key(escapeKeycode);
    ASSERT_TRUE(pumpUntil([&] { return escapes == 1; }));
    EXPECT_EQ(target.escapes, 0);
}

TEST_F(FloatingWindowsTest, FloatingWindowsAreOnEveryWorkspace)
{
    X11FloatingWindowSupport support;
    FloatingWindowSupport::install(&support);
    {
        GlassWindow window(new CountdownView(), 30, GlassWindow::Level::statusBar, false);
        window.setAllowsKey(false);
        window.placeCard(QRectF(300, 300, 120, 120));
        window.show(false, false);
        auto frame = std::make_unique<AreaFrameWindow>(QRectF(600, 600, 100, 100));
        frame->show();
        const auto panelId = xcb_window_t(window.panel()->winId());
        const auto frameId = xcb_window_t(frame->winId());
        EXPECT_TRUE(pumpUntil([&] { return input.cardinal(panelId, "_NET_WM_DESKTOP") == 0xFFFFFFFF; }));
        // The area frame is not managed at all, which keeps it on every workspace.
        EXPECT_TRUE(input.isOverrideRedirect(frameId));
    }
    FloatingWindowSupport::install(nullptr);
}

} // namespace

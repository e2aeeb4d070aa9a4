// The floating windows on a real X server with a real window manager: the area frame lets
// every click through, a window that may not become key never takes the keyboard (and so
// never sees Escape), its first click still reaches its controls, a key window gets Escape,
// floating windows are put on every workspace, and the windows that must stay visible
// while recording stay above a focused full-screen program.

#include "support/TestSupport.h"
#include "unit/views/RecorderFakes.h"
#include "GlassHudWindow.h"
#include "X11TestWindows.h"
#include "selection/AreaFrameWindow.h"
#include "views/CountdownView.h"
#include "views/GlassIconButton.h"
#include "views/RecordingHUDView.h"
#include "windows/GlassWindow.h"
#include "camera/BubblePanel.h"
#include "x11/X11FloatingWindowSupport.h"

#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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
        // A managed one, as the options panel is; the unmanaged ones are everywhere anyway.
        GlassWindow window(new CountdownView(), 30, GlassWindow::Level::statusBar, false);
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

// A program the user records in full screen: a managed window that asks the window manager
// for the full-screen state and for the focus, as such programs do.
struct FullScreenProgram {
    static constexpr uint32_t colour = 0x00ff00;
    TestWindows x;
    xcb_window_t client = x.create(0, 0, 800, 600, colour, false, "Full-screen program");

    ~FullScreenProgram() { x.destroy(client); }

    void send(const char* type, uint32_t d0, uint32_t d1 = 0, uint32_t d2 = 0)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = client;
        event.type = x.atom(type);
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        xcb_send_event(x.connection(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        x.sync();
    }
    // Full screen, focused and raised, as when the user clicks into it or switches to it.
    void enterAndFocus()
    {
        // The window manager heeds these requests only for a window it has taken on.
        EXPECT_TRUE(pumpUntil([&] { return topLevel(client) != client; }));
        send("_NET_WM_STATE", 1, x.atom("_NET_WM_STATE_FULLSCREEN"));
        activate();
    }
    void activate() { send("_NET_ACTIVE_WINDOW", 2 /* from a pager: the user's own request */, XCB_CURRENT_TIME); }

    xcb_window_t focus()
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
            xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr), &free);
        return reply ? reply->focus : XCB_NONE;
    }
    // The child of the root holding `window`: the window manager's frame, or the window.
    xcb_window_t topLevel(xcb_window_t window)
    {
        for (;;) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
                xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), window), nullptr), &free);
            if (!tree || tree->parent == XCB_NONE || tree->parent == x.root())
                return window;
            window = tree->parent;
        }
    }
    // The root's children bottom to top.
    std::vector<xcb_window_t> stacking()
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), x.root()), nullptr), &free);
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }
    bool isAbove(xcb_window_t window, xcb_window_t other)
    {
        const std::vector<xcb_window_t> order = stacking();
        const auto a = std::find(order.begin(), order.end(), topLevel(window));
        const auto b = std::find(order.begin(), order.end(), topLevel(other));
        return a != order.end() && b != order.end() && a > b;
    }
    // Covers the screen, has the keyboard, and the window manager is done raising it.
    bool isFocusedAndFullScreen()
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
            xcb_get_geometry_reply(x.connection(), xcb_get_geometry(x.connection(), topLevel(client)), nullptr), &free);
        if (!geometry || geometry->width != 1920 || geometry->height != 1080 || focus() != client)
            return false;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> list(
            xcb_get_property_reply(x.connection(),
                                   xcb_get_property(x.connection(), 0, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"),
                                                    XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr),
            &free);
        const int count = list ? xcb_get_property_value_length(list.get()) / 4 : 0;
        return count > 0 && static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()))[count - 1] == client;
    }
    // What the screen shows at `point` (0xRRGGBB).
    uint32_t pixelAt(QPoint point)
    {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
            xcb_get_image_reply(x.connection(),
                                xcb_get_image(x.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(point.x()),
                                              int16_t(point.y()), 1, 1, ~0u),
                                nullptr),
            &free);
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return 0;
        return *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get())) & 0xffffff;
    }
};

// The HUD, the toast, the countdown and the camera bubble: shown before or after the user
// focuses a full-screen program, and still there after the program is raised again.
// From one hour on the time needs more room than its 40 points: the HUD card grows about its
// centre, so it stays centred on the screen, and after the user has dragged it, centred
// where they put it. Its controls keep their place against the card's right edge.
TEST(HudWindow, GrowsAboutItsCentreWhenTheTimeReachesAnHour)
{
    app();
    fakes::Recorder recorder;
    GlassHudWindow hud(*recorder.recorder);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    hud.view().setElapsed(59 * 60 + 59);
    hud.showOn(screen);
    ASSERT_TRUE(pumpUntil([&] { return hud.isVisible() && hud.glass().panel()->windowOpacity() > 0.99; }));
    pumpFor(200);
    const auto stopFromRight = [&] {
        const QWidget* stop = hud.view().stopButton();
        return hud.glass().cardFrame().right() - stop->mapToGlobal(QPoint(0, 0)).x();
    };
    const QRectF short_ = hud.glass().cardFrame();
    const qreal controls = stopFromRight();
    EXPECT_NEAR(short_.center().x(), QRectF(screen->availableGeometry()).center().x(), 1);

    hud.view().setElapsed(3600);
    ASSERT_TRUE(pumpUntil([&] { return hud.glass().cardFrame().width() > short_.width(); }));
    pumpFor(100);
    const QRectF hour = hud.glass().cardFrame();
    EXPECT_NEAR(hour.center().x(), short_.center().x(), 1) << "the card grew from one side";
    EXPECT_EQ(hour.top(), short_.top());
    EXPECT_EQ(hour.height(), short_.height());
    EXPECT_NEAR(stopFromRight(), controls, 0.5);

    // Dragged up and to the left by its background, as a user would.
    FakeInput input;
    const QPoint grip(int(hour.left()) + 6, int(hour.center().y()));
    const QPoint to = grip + QPoint(-150, -300);
    xcb_test_fake_input(input.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input.root, int16_t(grip.x()), int16_t(grip.y()), 0);
    xcb_test_fake_input(input.c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(input.c);
    pumpFor(100);
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = grip + (to - grip) * step / 10;
        xcb_test_fake_input(input.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input.root, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(input.c);
        pumpFor(30);
    }
    xcb_test_fake_input(input.c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(input.c);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(hud.glass().cardFrame().left() - (hour.left() - 150)) <= 1; }))
        << "the HUD was not dragged";
    const QRectF dragged = hud.glass().cardFrame();

    hud.view().setElapsed(10 * 3600);
    ASSERT_TRUE(pumpUntil([&] { return hud.glass().cardFrame().width() > dragged.width(); }));
    pumpFor(100);
    EXPECT_NEAR(hud.glass().cardFrame().center().x(), dragged.center().x(), 1);
    EXPECT_EQ(hud.glass().cardFrame().top(), dragged.top());
    EXPECT_NEAR(stopFromRight(), controls, 0.5);
    hud.hide(false);
}

TEST_F(FloatingWindowsTest, StayAboveAFocusedFullScreenProgram)
{
    X11FloatingWindowSupport support;
    FloatingWindowSupport::install(&support);
    struct Floating {
        const char* name;
        std::function<QWidget*()> show; // shows the window at (1000, 400), returns it
    };
    std::unique_ptr<GlassWindow> glass;
    std::unique_ptr<BubblePanel> bubble;
    // The hosted view makes no difference; the window's kind does.
    const auto glassWindow = [&](std::function<QWidget*()> view, qreal radius, GlassWindow::Level level, bool allowsKey) {
        return [&, view, radius, level, allowsKey]() -> QWidget* {
            glass = std::make_unique<GlassWindow>(view(), radius, level, false);
            glass->setAllowsKey(allowsKey);
            glass->placeCard(QRectF(QPointF(1000, 400), QSizeF(glass->fittingSize())));
            glass->show(allowsKey, false);
            return glass->panel();
        };
    };
    const std::vector<Floating> cases{
        {"HUD", glassWindow([] { return new RecordingHUDView(); }, 21, GlassWindow::Level::statusBar, false)},
        {"toast", glassWindow([] { return new CountdownView(); }, 20, GlassWindow::Level::statusBar, false)},
        {"countdown", glassWindow([] { return new CountdownView(); }, 30, GlassWindow::Level::screenSaver, true)},
        {"camera bubble", [&]() -> QWidget* {
             bubble = std::make_unique<BubblePanel>();
             auto* face = new QWidget();
             face->setAutoFillBackground(true);
             face->setPalette(QPalette(QColor(255, 0, 0)));
             bubble->setContentView(face);
             bubble->setCircleGeometry(QRect(1000, 400, 210, 210));
             bubble->show();
             return bubble.get();
         }},
    };
    for (const Floating& c : cases) {
        for (const bool programFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (programFirst ? ", shown over the program" : ", the program focused after"));
            std::unique_ptr<FullScreenProgram> program;
            if (programFirst) {
                program = std::make_unique<FullScreenProgram>();
                program->enterAndFocus();
                ASSERT_TRUE(pumpUntil([&] { return program->isFocusedAndFullScreen(); }));
            }
            QWidget* window = c.show();
            const auto id = xcb_window_t(window->winId());
            ASSERT_TRUE(pumpUntil([&] { return input.isViewable(id); }));
            if (!programFirst) {
                program = std::make_unique<FullScreenProgram>();
                program->enterAndFocus();
                ASSERT_TRUE(pumpUntil([&] { return program->isFocusedAndFullScreen(); }));
            }
            const QPoint centre = window->geometry().center();
            for (const int raise : {0, 1}) {
                if (raise) { // the user clicks into the program again
                    program->activate();
                    program->x.settle(200);
                    ASSERT_TRUE(pumpUntil([&] { return program->isFocusedAndFullScreen(); }));
                }
                EXPECT_TRUE(pumpUntil([&] { return program->isAbove(id, program->client); }, 2000)) << "raise " << raise;
                // Seen on screen, not merely stacked: the program's green is not there.
                EXPECT_TRUE(pumpUntil([&] { return program->pixelAt(centre) != FullScreenProgram::colour; }, 2000))
                    << "raise " << raise;
            }
            glass.reset();
            bubble.reset();
        }
    }
    FloatingWindowSupport::install(nullptr);
}

} // namespace

// The tray item in tint2's tray on the private desktop, used with real clicks and keys
// (XTest): the panel opens by the item and closes on the item, elsewhere and on Escape but
// not for a press just beside the item; the right button shows the menu; Return starts the
// flow; while recording the icon and tool tip follow the phase and a click stops. The
// recorder runs over fakes so a "recording" needs no capture.

#include "support/TestSupport.h"
#include "unit/views/RecorderFakes.h"

#include "views/GlassSegmented.h"
#include "views/PanelView.h"
#include "views/StatusBarController.h"
#include "windows/GlassWindow.h"
#include "x11/XInputClickMonitor.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kind = RecorderController::Phase::Kind;

// A person's mouse and keyboard.
struct FakeInput {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ~FakeInput() { xcb_disconnect(c); }

    void click(QPoint at, uint8_t button = 1)
    {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    void key(uint8_t keycode)
    {
        xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
};

constexpr uint8_t escapeKey = 9;
constexpr uint8_t returnKey = 36;

class StatusBarInTray : public testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<StatusBarController>(*recorder.recorder, *recorder.prefs, recorder.desktop,
                                                           std::make_unique<XInputClickMonitor>());
        ASSERT_TRUE(pumpUntil([&] { return itemRect().isValid() && !itemRect().isEmpty(); }))
            << "the icon never appeared in the tray";
        // Let the tray finish placing it.
        pumpFor(300);
        item = itemRect();
    }

    QRect itemRect() const { return controller->statusItem().geometry(); }
    QRectF card() const { return controller->panelWindow().cardFrame(); }

    void clickItem(uint8_t button = 1)
    {
        input.click(item.center(), button);
    }
    // Far enough apart that the second is not a double click.
    void pause() { pumpFor(600); }

    QApplication& application = testApplication<QApplication>(); // before any widget
    fakes::Recorder recorder;
    std::unique_ptr<StatusBarController> controller;
    FakeInput input;
    QRect item;
};

TEST_F(StatusBarInTray, LeftClicksOpenThePanelByTheItemAndCloseIt)
{
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->isPanelVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return controller->panelWindow().panel()->isVisible(); }));
    pumpFor(200);

    const QRectF c = card();
    const QScreen* screen = QGuiApplication::screenAt(item.center());
    ASSERT_NE(screen, nullptr);
    const QRectF work = screen->availableGeometry();
    // Inside the work area, 8 points from its sides; centred on the item unless that margin
    // moved it.
    EXPECT_GE(c.left(), work.left() + 8);
    EXPECT_LE(c.right(), work.right() + 1 - 8);
    if (c.right() < work.right() + 1 - 8 && c.left() > work.left() + 8) {
        EXPECT_NEAR(c.center().x(), QRectF(item).center().x(), 1);
    }
    // On the item's side of the screen, 6 points away from it (or held at the work area's edge).
    if (item.center().y() > screen->geometry().center().y()) {
        EXPECT_LE(c.bottom(), item.top() - 6 + 0.5);
        EXPECT_TRUE(std::abs(c.bottom() - (item.top() - 6)) <= 0.5 || std::abs(c.bottom() - (work.bottom() + 1)) <= 0.5)
            << c.bottom() << " item top " << item.top() << " work bottom " << work.bottom() + 1;
    } else {
        EXPECT_GE(c.top(), QRectF(item).bottom() + 6 - 0.5);
    }
    EXPECT_EQ(controller->panelWindow().panel()->geometry(), c.marginsAdded(GlassWindow::cardMargins).toRect());

    pause();
    clickItem();
    EXPECT_TRUE(pumpUntil([&] { return !controller->isPanelVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return !controller->panelWindow().panel()->isVisible(); }));
}

TEST_F(StatusBarInTray, PressesBesideTheItemKeepThePanelAndPressesElsewhereCloseIt)
{
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->isPanelVisible(); }));
    pumpFor(300);

    // Within 4 points of the item, on the tray's own panel.
    input.click(QPoint(item.right() + 3, item.center().y()));
    pumpFor(400);
    EXPECT_TRUE(controller->isPanelVisible());

    // On the panel itself.
    input.click(card().center().toPoint() + QPoint(0, int(card().height() / 2) - 4));
    pumpFor(400);
    EXPECT_TRUE(controller->isPanelVisible());

    // On the desktop.
    input.click(QPoint(300, 300));
    EXPECT_TRUE(pumpUntil([&] { return !controller->isPanelVisible(); }));
    EXPECT_FALSE(controller->panelWindow().panel()->isVisible());
}

TEST_F(StatusBarInTray, EscapeClosesThePanelAndReturnStartsTheFlow)
{
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->isPanelVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == controller->panelWindow().panel(); }))
        << "the panel never took the keyboard";
    input.key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isPanelVisible(); }));

    pause();
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == controller->panelWindow().panel(); }));
    input.key(returnKey);
    EXPECT_TRUE(pumpUntil([&] { return recorder.recorder->phase().isCapturing(); }));
    EXPECT_EQ(recorder.starter.starts, 1);
    EXPECT_FALSE(controller->isPanelVisible()) << "a start closes the panel";
}

TEST_F(StatusBarInTray, RightClickClosesThePanelAndShowsTheMenu)
{
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->isPanelVisible(); }));
    pause();
    clickItem(3);
    ASSERT_TRUE(pumpUntil([&] { return controller->contextMenu() && controller->contextMenu()->isVisible(); }));
    EXPECT_FALSE(controller->isPanelVisible());
    QStringList items;
    for (QAction* action : controller->contextMenu()->actions())
        if (!action->isSeparator())
            items.push_back(action->text());
    EXPECT_EQ(items, (QStringList{"New Recording", "Open Recordings Folder", "Quit Tandry"}));
    // The menu sits by the item, not across it.
    EXPECT_FALSE(controller->contextMenu()->geometry().intersects(item));
    input.key(escapeKey);
    EXPECT_TRUE(pumpUntil([&] { return !controller->contextMenu() || !controller->contextMenu()->isVisible(); }));
}

TEST_F(StatusBarInTray, WhileRecordingTheItemShowsThePhaseAndAClickStops)
{
    ASSERT_TRUE(recorder.startRecording([](auto done) { return pumpUntil(done); }));
    EXPECT_EQ(controller->iconKind(), StatusBarController::IconKind::recording);
    recorder.starter.engine->elapsed = 3.2;
    ASSERT_TRUE(pumpUntil([&] { return controller->toolTip().endsWith("\n0:03"); })) << controller->toolTip().toStdString();
    EXPECT_TRUE(controller->toolTip().startsWith(QString::fromUtf8("Recording — click to stop (Alt+Super+R)")));

    clickItem(3);
    ASSERT_TRUE(pumpUntil([&] { return controller->contextMenu() && controller->contextMenu()->isVisible(); }));
    EXPECT_EQ(controller->contextMenu()->actions().value(0)->text(), "Pause");
    controller->contextMenu()->actions().value(0)->trigger();
    controller->contextMenu()->close();
    EXPECT_EQ(controller->iconKind(), StatusBarController::IconKind::paused);
    EXPECT_TRUE(controller->toolTip().startsWith(QString::fromUtf8("Paused — click to stop")));

    pause();
    clickItem();
    EXPECT_TRUE(pumpUntil([&] { return recorder.recorder->phase().kind() == Kind::idle; }));
    EXPECT_EQ(recorder.starter.engine->stops, 1);
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_EQ(controller->iconKind(), StatusBarController::IconKind::idle);
}

// The panel's controls stay where the user sees them. A click on the Window segment adds
// the camera note and a click on Area takes it away: the panel grows and shrinks away from
// the mode picker, which stays under the pointer, so a second click lands where it was
// aimed. A mode set while the panel is closed (a command line, the hot key) gives the
// panel that mode's layout when it opens: no row squeezed, no empty band.
TEST_F(StatusBarInTray, ModeClicksKeepThePickerUnderThePointerAndTheLayoutFollowsTheMode)
{
    recorder.prefs->setCameraEnabled(true);
    recorder.prefs->setMode(CaptureMode::display);
    PanelView& view = controller->panelView();
    auto* picker = view.findChild<GlassSegmented*>("modePicker");
    ASSERT_NE(picker, nullptr);
    const auto segmentOnScreen = [&](int index) {
        return picker->mapToGlobal(picker->segmentRect(index).center().toPoint());
    };
    // Every control inside the card, at the size its layout asks for.
    const auto laidOut = [&]() -> testing::AssertionResult {
        const QRectF c = card();
        const QSize fitting = controller->panelWindow().fittingSize();
        if (std::abs(c.height() - fitting.height()) > 0.5)
            return testing::AssertionFailure() << "card " << c.height() << " high, its content needs " << fitting.height();
        if (view.height() != fitting.height())
            return testing::AssertionFailure() << "content laid out " << view.height() << " high in a card of "
                                               << fitting.height();
        auto* record = view.findChild<QWidget*>("recordButton");
        if (!record)
            return testing::AssertionFailure() << "no record button";
        const int gap = view.height() - record->geometry().bottom() - 1;
        if (gap != PanelView::padding)
            return testing::AssertionFailure() << "the record button ends " << gap << " above the card's bottom";
        return testing::AssertionSuccess();
    };

    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->panelWindow().panel()->isVisible(); }));
    pumpFor(300);
    ASSERT_TRUE(laidOut());

    const QPoint window = segmentOnScreen(1);
    const QRectF opened = card();
    input.click(window);
    ASSERT_TRUE(pumpUntil([&] { return recorder.prefs->mode() == CaptureMode::window; }));
    ASSERT_TRUE(pumpUntil([&] { return laidOut(); })) << laidOut().message();
    EXPECT_EQ(segmentOnScreen(1), window) << "the mode picker moved under the pointer: the card went from "
                                          << opened.top() << "-" << opened.bottom() << " to " << card().top() << "-"
                                          << card().bottom() << ", pointer " << QCursor::pos().y();

    const QPoint area = segmentOnScreen(2);
    input.click(area);
    ASSERT_TRUE(pumpUntil([&] { return recorder.prefs->mode() == CaptureMode::area; }));
    ASSERT_TRUE(pumpUntil([&] { return laidOut(); })) << laidOut().message();
    EXPECT_EQ(segmentOnScreen(2), area) << "the mode picker moved under the pointer";
    EXPECT_EQ(segmentOnScreen(1), window);
    EXPECT_TRUE(QRectF(QGuiApplication::primaryScreen()->geometry()).contains(card()));

    // Closed, set to Window from outside the panel, opened again.
    input.key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return !controller->panelWindow().panel()->isVisible(); }));
    recorder.prefs->setMode(CaptureMode::window);
    pumpFor(200);
    pause();
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->panelWindow().panel()->isVisible(); }));
    pumpFor(300);
    EXPECT_TRUE(view.findChild<QWidget*>("cameraNote")->isVisible());
    EXPECT_TRUE(laidOut());
    input.key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return !controller->panelWindow().panel()->isVisible(); }));

    // And back to Display the same way, with the options open: "Save to" and "Quit Tandry"
    // each where they are drawn.
    view.toggleOptions();
    recorder.prefs->setMode(CaptureMode::display);
    pumpFor(200);
    pause();
    clickItem();
    ASSERT_TRUE(pumpUntil([&] { return controller->panelWindow().panel()->isVisible(); }));
    pumpFor(300);
    EXPECT_FALSE(view.findChild<QWidget*>("cameraNote")->isVisible());
    EXPECT_TRUE(laidOut());
    auto* saveTo = view.findChild<QWidget*>("saveToButton");
    auto* quit = view.findChild<QWidget*>("quitButton");
    ASSERT_TRUE(saveTo && quit);
    const QRect saveOnScreen(saveTo->mapToGlobal(QPoint(0, 0)), saveTo->size());
    const QRect quitOnScreen(quit->mapToGlobal(QPoint(0, 0)), quit->size());
    EXPECT_FALSE(saveOnScreen.intersects(quitOnScreen));
    EXPECT_TRUE(card().contains(QRectF(quitOnScreen))) << "Quit Tandry lies outside the card";
    recorder.prefs->setCameraEnabled(false);
}

// Two displays as two RandR monitors on the one screen; put back afterwards.
class PanelWithTwoDisplays : public testing::Test {
protected:
    void TearDown() override
    {
        runCommand("xrandr --delmonitor L >/dev/null 2>&1; xrandr --delmonitor R >/dev/null 2>&1");
        pumpUntil([] { return QGuiApplication::screens().size() == 1; });
    }
    QApplication& application = testApplication<QApplication>();
};

TEST_F(PanelWithTwoDisplays, RecordTitleAsksToChooseTheDisplay)
{
    fakes::Recorder recorder;
    PanelView panel(*recorder.recorder, *recorder.prefs, recorder.desktop);
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    EXPECT_EQ(panel.recordTitle(), "Record Screen");
    runCommand("xrandr --setmonitor L 960/254x1080/286+0+0 screen && xrandr --setmonitor R 960/254x1080/286+960+0 none");
    ASSERT_TRUE(pumpUntil([] { return QGuiApplication::screens().size() == 2; })) << "the second display never came";
    EXPECT_TRUE(pumpUntil([&] { return panel.recordTitle() == "Choose Display"; }));
}

} // namespace

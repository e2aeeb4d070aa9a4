// The tray item offscreen, over a real recorder driven through fakes: its icons and tool
// tips by phase, what a click does in each phase, the context menu, where the panel goes,
// and the ways the panel closes. The real tray and real clicks are in the integration tests.

#include "RecorderFakes.h"
#include "ViewTestSupport.h"

#include "views/GlobalClickMonitor.h"
#include "views/LiquidGlassStyle.h"
#include "views/PanelView.h"
#include "views/StatusBarController.h"
#include "windows/GlassWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kind = RecorderController::Phase::Kind;
using IconKind = StatusBarController::IconKind;

// Lets the test press the mouse "somewhere on the desktop".
class FakeClickMonitor final : public GlobalClickMonitor {
public:
    bool start(std::function<void()> onPress) override
    {
        handler = std::move(onPress);
        return true;
    }
    void stop() override { handler = nullptr; }
    bool isRunning() const override { return handler != nullptr; }

    void pressAt(QPoint global)
    {
        QCursor::setPos(global);
        if (handler)
            handler();
    }
    std::function<void()> handler;
};

class StatusBarControllerTest : public testing::Test {
protected:
    StatusBarControllerTest()
    {
        auto monitor = std::make_unique<FakeClickMonitor>();
        clicks = monitor.get();
        controller = std::make_unique<StatusBarController>(*recorder.recorder, *recorder.prefs, recorder.desktop,
                                                           std::move(monitor));
        controller->quit = [this] { ++quits; };
    }

    bool record() { return recorder.startRecording([](auto done) { return waitFor(done); }); }

    QStringList menuItems()
    {
        QStringList items;
        for (QAction* action : controller->contextMenu()->actions())
            items.push_back(action->isSeparator() ? "-" : action->text());
        return items;
    }
    QAction* menuItem(const QString& text)
    {
        for (QAction* action : controller->contextMenu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    fakes::Recorder recorder;
    FakeClickMonitor* clicks = nullptr;
    std::unique_ptr<StatusBarController> controller;
    int quits = 0;
};

// --- appearance -----------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, ToolTipIconAndTitleFollowThePhase)
{
    EXPECT_EQ(controller->toolTip(), "Tandry");
    EXPECT_EQ(controller->iconKind(), IconKind::idle);
    EXPECT_EQ(controller->title(), "");

    ASSERT_TRUE(record());
    EXPECT_EQ(controller->iconKind(), IconKind::recording);
    recorder.starter.engine->elapsed = 7.4;
    ASSERT_TRUE(waitFor([&] { return controller->title() == " 0:07"; }));
    EXPECT_EQ(controller->toolTip(), QString::fromUtf8("Recording — click to stop (Alt+Super+R)\n0:07"));

    recorder.recorder->togglePause();
    EXPECT_EQ(controller->iconKind(), IconKind::paused);
    EXPECT_EQ(controller->toolTip(), QString::fromUtf8("Paused — click to stop\n0:07"));
    EXPECT_EQ(controller->title(), " 0:07");

    recorder.starter.engine->stopDelay = std::chrono::milliseconds(300);
    recorder.recorder->stop();
    EXPECT_EQ(recorder.recorder->phase().kind(), Kind::saving);
    EXPECT_EQ(controller->iconKind(), IconKind::idle);
    EXPECT_EQ(controller->toolTip(), QString::fromUtf8("Saving…"));
    EXPECT_EQ(controller->title(), "");
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::idle; }));
    EXPECT_EQ(controller->toolTip(), "Tandry");
}

// Samples of each icon on its 18-point grid (y up from the bottom-left), drawn in a
// foreground that no default palette uses.
struct IconSample {
    IconKind kind;
    QPointF at;
    enum { foreground, red, empty } expect;
};

class StatusBarIconTest : public testing::TestWithParam<IconSample> {};

TEST_P(StatusBarIconTest, TemplateIconsTakeTheForegroundAndRecordingStaysRed)
{
    const QColor foreground(20, 160, 200);
    const QImage image = StatusBarController::icon(GetParam().kind, foreground).pixmap(72, 72).toImage();
    ASSERT_EQ(image.width(), 72);
    const QColor pixel = image.pixelColor(int(GetParam().at.x() * 4), int((18 - GetParam().at.y()) * 4));
    switch (GetParam().expect) {
    case IconSample::foreground:
        EXPECT_EQ(pixel.rgb(), foreground.rgb());
        EXPECT_GT(pixel.alpha(), 240);
        break;
    case IconSample::red:
        EXPECT_EQ(pixel.rgb(), TD::red().rgb());
        break;
    case IconSample::empty:
        EXPECT_EQ(pixel.alpha(), 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Icons, StatusBarIconTest,
                         testing::Values(IconSample{IconKind::idle, {9, 9}, IconSample::foreground},          // dot
                                         IconSample{IconKind::idle, {9, 2.9}, IconSample::foreground},        // ring
                                         IconSample{IconKind::idle, {9, 4.5}, IconSample::empty},             // between
                                         IconSample{IconKind::recording, {9, 9}, IconSample::red},
                                         IconSample{IconKind::recording, {9, 3}, IconSample::empty},
                                         IconSample{IconKind::paused, {6.4, 5}, IconSample::foreground},      // left bar
                                         IconSample{IconKind::paused, {11.6, 13}, IconSample::foreground},    // right bar
                                         IconSample{IconKind::paused, {9, 9}, IconSample::empty},             // gap
                                         IconSample{IconKind::paused, {6.4, 15}, IconSample::empty}));        // above

TEST_F(StatusBarControllerTest, TemplateIconRedrawsWhenThePaletteChanges)
{
    const QPalette original = QApplication::palette();
    QPalette palette = original;
    palette.setColor(QPalette::WindowText, QColor(250, 20, 200));
    QApplication::setPalette(palette);
    QApplication::processEvents();
    const QImage image = controller->statusItem().icon().pixmap(72, 72).toImage();
    QApplication::setPalette(original);
    EXPECT_EQ(image.pixelColor(36, 36).rgb(), QColor(250, 20, 200).rgb());
}

// --- clicks ---------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, LeftClickWhileIdleTogglesThePanelAndHighlightsTheItem)
{
    controller->handleClick(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller->isPanelVisible());
    EXPECT_TRUE(controller->panelWindow().isVisible());
    EXPECT_TRUE(controller->isHighlighted());
    EXPECT_TRUE(clicks->isRunning());

    // A quick second press arrives as a double click.
    controller->handleClick(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_FALSE(controller->panelWindow().isVisible());
    EXPECT_FALSE(controller->isHighlighted());
    EXPECT_FALSE(clicks->isRunning());
}

TEST_F(StatusBarControllerTest, LeftClickStopsARecordingAndCancelsAPick)
{
    ASSERT_TRUE(record());
    controller->handleClick(QSystemTrayIcon::Trigger);
    EXPECT_EQ(recorder.starter.engine->stops, 1);
    EXPECT_FALSE(controller->isPanelVisible());
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::idle; }));

    recorder.prefs->setMode(CaptureMode::area);
    recorder.recorder->startFlow();
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::selecting; }));
    controller->handleClick(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::idle; }));
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_EQ(recorder.starter.starts, 1);
}

struct MenuCase {
    const char* phase;
    QStringList items;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.phase; }

class StatusBarMenuTest : public StatusBarControllerTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(StatusBarMenuTest, RightClickClosesThePanelAndShowsThePhasesItems)
{
    const QString phase = GetParam().phase;
    if (phase == "idle") {
        controller->handleClick(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(controller->isPanelVisible());
    } else {
        ASSERT_TRUE(record());
        if (phase == "paused")
            recorder.recorder->togglePause();
    }
    controller->handleClick(QSystemTrayIcon::Context);
    EXPECT_FALSE(controller->isPanelVisible());
    ASSERT_NE(controller->contextMenu(), nullptr);
    EXPECT_TRUE(controller->contextMenu()->isVisible());
    EXPECT_EQ(menuItems(), GetParam().items);
    EXPECT_EQ(menuItem("Quit Tandry")->shortcut(), QKeySequence("Ctrl+Q"));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StatusBarMenuTest,
    testing::Values(MenuCase{"idle", {"New Recording", "-", "Open Recordings Folder", "-", "Quit Tandry"}},
                    MenuCase{"recording", {"Pause", "Stop and Save", "-", "Open Recordings Folder", "-", "Quit Tandry"}},
                    MenuCase{"paused", {"Resume", "Stop and Save", "-", "Open Recordings Folder", "-", "Quit Tandry"}}));

TEST_F(StatusBarControllerTest, MenuActionsReachTheRecorder)
{
    controller->handleClick(QSystemTrayIcon::Context);
    EXPECT_EQ(menuItem("New Recording")->shortcut(), QKeySequence("Ctrl+R"));
    menuItem("New Recording")->trigger();
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::recording; }));

    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Pause")->trigger();
    EXPECT_EQ(recorder.recorder->phase().kind(), Kind::paused);
    EXPECT_EQ(recorder.starter.engine->pauses, 1);
    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Resume")->trigger();
    EXPECT_EQ(recorder.recorder->phase().kind(), Kind::recording);

    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Stop and Save")->trigger();
    EXPECT_EQ(recorder.starter.engine->stops, 1);

    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Quit Tandry")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusBarControllerTest, OpenRecordingsFolderCreatesItFirst)
{
    const QString folder = recorder.dir.filePath("Videos/Not yet/Tandry");
    recorder.prefs->setSaveFolder(folder);
    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Open Recordings Folder")->trigger();
    EXPECT_TRUE(QDir(folder).exists());
    ASSERT_EQ(recorder.desktop.opened.size(), 1u);
    EXPECT_EQ(QString::fromStdString(recorder.desktop.opened[0].string()), folder);

    // A folder that cannot be made is still handed on.
    recorder.prefs->setSaveFolder("/proc/tandry-cannot-exist");
    controller->handleClick(QSystemTrayIcon::Context);
    menuItem("Open Recordings Folder")->trigger();
    ASSERT_EQ(recorder.desktop.opened.size(), 2u);
}

// --- no tray --------------------------------------------------------------------------------

// Without a tray the panel is an ordinary window: framed, titled, in the task switcher, not
// closed by a start but out of the way until the recording ends; its close only hides it.
TEST_F(StatusBarControllerTest, WithoutATrayThePanelIsAWindowThatStepsAsideWhileRecording)
{
    bool tray = false;
    controller->isTrayHostPresent = [&tray] { return tray; };
    controller->openPanel();
    EXPECT_FALSE(controller->isPanelVisible());
    QWidget* window = controller->panelFrameWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tandry");
    EXPECT_EQ(window->windowType(), Qt::Window);
    EXPECT_FALSE(window->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));

    auto* recordButton = window->findChild<QWidget*>("recordButton");
    ASSERT_NE(recordButton, nullptr);
    QTest::mouseClick(recordButton, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::recording; }));
    recorder.recorder->stop();
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::idle; }));
    EXPECT_TRUE(window->isVisible());

    // Closed by the user: hidden, the program goes on, and only a new open shows it.
    window->close();
    EXPECT_FALSE(controller->isPanelWindowVisible());
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(record());
    recorder.recorder->stop();
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().kind() == Kind::idle; }));
    EXPECT_FALSE(controller->isPanelWindowVisible());
    controller->openPanel();
    EXPECT_TRUE(controller->isPanelWindowVisible());
    // Its "Quit Tandry" is the way out.
    auto* quitButton = window->findChild<QAbstractButton*>("quitButton");
    ASSERT_NE(quitButton, nullptr);
    quitButton->click();
    EXPECT_EQ(quits, 1);

    // A tray came: the panel opens at its item again.
    window->close();
    tray = true;
    controller->openPanel();
    EXPECT_TRUE(controller->isPanelVisible());
    EXPECT_FALSE(controller->isPanelWindowVisible());
}

// --- closing --------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, PanelClosesWhenAStartIsAnnounced)
{
    controller->handleClick(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(controller->isPanelVisible());
    QTest::mouseClick(controller->panelView().findChild<QWidget*>("recordButton"), Qt::LeftButton);
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_FALSE(controller->panelWindow().isVisible());
    EXPECT_NE(recorder.recorder->phase().kind(), Kind::idle);
}

TEST_F(StatusBarControllerTest, EscapeClosesThePanel)
{
    controller->handleClick(QSystemTrayIcon::Trigger);
    QTest::keyClick(controller->panelWindow().panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_FALSE(clicks->isRunning());
}

TEST_F(StatusBarControllerTest, PressesElsewhereCloseThePanelButNotPressesOnIt)
{
    controller->handleClick(QSystemTrayIcon::Trigger);
    const QRect frame = controller->panelWindow().panel()->frameGeometry();
    clicks->pressAt(frame.center());
    QApplication::processEvents();
    EXPECT_TRUE(controller->isPanelVisible());

    // Judged on a later turn of the loop, at the place where the press happened.
    clicks->pressAt(frame.bottomRight() + QPoint(40, 40));
    QCursor::setPos(frame.center());
    EXPECT_TRUE(controller->isPanelVisible());
    EXPECT_TRUE(waitFor([&] { return !controller->isPanelVisible(); }));
    // Where the tray does not say where the item is, the next press is still watched for:
    // it tells a click of its own from the activation of the press that closed the panel.
    clicks->pressAt(frame.center());
    EXPECT_FALSE(clicks->isRunning());
    EXPECT_FALSE(controller->isPanelVisible());
}

// A tray that does not say where its items are (status notifier items over D-Bus): a press
// on the item closes the panel as a press elsewhere does, and the tray's activation follows.
TEST_F(StatusBarControllerTest, OnATrayWithoutItemGeometryEachClickTogglesThePanel)
{
    struct Case {
        const char* name;
        bool pressElsewhereFirst; // then a press of its own on the item before its activation
        bool opensAgain;
    };
    for (const Case& c : {Case{"second click on the item", false, false}, Case{"click elsewhere, then on the item", true, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(controller->isPanelVisible());
        const QPoint item(1900, 10);
        QCursor::setPos(item);
        controller->handleClick(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(controller->isPanelVisible());

        clicks->pressAt(c.pressElsewhereFirst ? QPoint(400, 700) : item);
        ASSERT_TRUE(waitFor([&] { return !controller->isPanelVisible(); }));
        if (c.pressElsewhereFirst)
            clicks->pressAt(item);
        controller->handleClick(QSystemTrayIcon::Trigger);
        QApplication::processEvents();
        EXPECT_EQ(controller->isPanelVisible(), c.opensAgain);
        EXPECT_EQ(clicks->isRunning(), c.opensAgain) << "watching for presses only while it matters";
        EXPECT_EQ(controller->isHighlighted(), c.opensAgain);
        if (!c.opensAgain) {
            clicks->pressAt(item);
            controller->handleClick(QSystemTrayIcon::Trigger);
            EXPECT_TRUE(controller->isPanelVisible()) << "the third click opens it";
        }
        controller->closePanel();
    }
}

// --- size and place -------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, PanelFollowsOnlyReportedHeightChanges)
{
    recorder.devices.mics = {{"usb", "USB Microphone"}};
    controller->handleClick(QSystemTrayIcon::Trigger);
    const QRectF closed = controller->panelWindow().cardFrame();
    EXPECT_EQ(closed.width(), PanelView::panelWidth);

    controller->panelView().toggleOptions();
    ASSERT_TRUE(waitFor([&] { return controller->panelWindow().cardFrame().height() > closed.height() + 100; }));
    const QRectF open = controller->panelWindow().cardFrame();
    EXPECT_NEAR(open.height(), controller->panelWindow().fittingSize().height(), 0.5);

    // The device line goes, but that is not a reported change: the card keeps its size.
    recorder.devices.mics.clear();
    recorder.recorder->refreshDevices();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(controller->panelWindow().cardFrame(), open);
}

TEST_F(StatusBarControllerTest, WithoutTrayGeometryThePanelOpensAtThePointer)
{
    ASSERT_FALSE(controller->statusItem().geometry().isValid() && !controller->statusItem().geometry().isEmpty());
    QCursor::setPos(QPoint(500, 100));
    controller->handleClick(QSystemTrayIcon::Trigger);
    const QRectF card = controller->panelWindow().cardFrame();
    EXPECT_NEAR(card.center().x(), 500, 1);
    EXPECT_EQ(card.top(), 106);
}

struct PlacementCase {
    const char* name;
    QRectF item;
    QRectF expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class CardPlacementTest : public testing::TestWithParam<PlacementCase> {};

// A 1920 × 1080 screen; the work area leaves a 30-point panel at the top or at the bottom.
TEST_P(CardPlacementTest, CardSitsByTheItemInsideTheWorkArea)
{
    const QRectF screen(0, 0, 1920, 1080);
    const bool bottomTray = GetParam().item.center().y() > 540;
    const QRectF work = bottomTray ? QRectF(0, 0, 1920, 1050) : QRectF(0, 30, 1920, 1050);
    EXPECT_EQ(StatusBarController::cardFrame(GetParam().item, QSizeF(300, 400), screen, work), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, CardPlacementTest,
    testing::Values(
        // Centred under the item, its top edge 6 below the item's bottom (19 + 6 = 25 lies in the
        // tray's panel, so the card starts where the work area does).
        PlacementCase{"top tray, middle", {1000, 5, 18, 14}, {859, 30, 300, 400}},
        PlacementCase{"top tray, tall item", {1000, 5, 18, 24}, {859, 35, 300, 400}},
        // Halves round away from zero: 1000.5 + 9 − 150 = 859.5 → 860.
        PlacementCase{"half point", {1000.5, 5, 18, 14}, {860, 30, 300, 400}},
        PlacementCase{"top tray, right end", {1900, 5, 18, 14}, {1612, 30, 300, 400}},
        PlacementCase{"top tray, left end", {2, 5, 18, 14}, {8, 30, 300, 400}},
        // The tray at the bottom: the card's bottom edge 6 points above the item, but never
        // lower than the work area's bottom.
        PlacementCase{"bottom tray", {1000, 1053, 18, 24}, {859, 647, 300, 400}},
        PlacementCase{"bottom tray, small item", {1000, 1058, 18, 14}, {859, 650, 300, 400}},
        PlacementCase{"bottom tray, right end", {1910, 1053, 18, 24}, {1612, 647, 300, 400}}));

TEST(CardPlacement, NarrowWorkAreaKeepsTheLeftMarginAndTallCardsKeepTheFarMargin)
{
    const QRectF screen(0, 0, 400, 500);
    const QRectF work(0, 30, 250, 470);
    const QRectF card = StatusBarController::cardFrame(QRectF(200, 5, 18, 14), QSizeF(300, 480), screen, work);
    EXPECT_EQ(card.left(), 8);
    // Too tall for the far margin: it stays by the item.
    EXPECT_EQ(card.top(), 30);
    // An item further down: the card moves up to keep 8 points off the work area's bottom.
    const QRectF lower = StatusBarController::cardFrame(QRectF(200, 100, 18, 14), QSizeF(200, 400), screen, work);
    EXPECT_EQ(lower.bottom(), 500 - 8);
}

// The open panel changes height (a section comes or goes): the edge nearer the pointer
// holds, the card grows or shrinks away from it, and it is pushed back only at the screen's
// edge. A 1920 × 1080 screen; the card is 300 × 400 at (1600, 644).
TEST(CardPlacement, AResizedCardKeepsTheEdgeNearestThePointer)
{
    struct Case {
        const char* name;
        QPointF pointer;
        qreal height;
        QRectF expected;
    };
    const QRectF screen(0, 0, 1920, 1080);
    const QRectF card(1600, 644, 300, 400);
    for (const Case& c : {
             Case{"pointer at the top, grows down", {1700, 700}, 424, {1600, 644, 300, 424}},
             Case{"pointer at the top, shrinks up", {1700, 700}, 376, {1600, 644, 300, 376}},
             Case{"pointer at the bottom, grows up", {1700, 1000}, 424, {1600, 620, 300, 424}},
             Case{"pointer at the bottom, shrinks down", {1700, 1000}, 376, {1600, 668, 300, 376}},
             Case{"pointer outside, below", {100, 1070}, 424, {1600, 620, 300, 424}},
             // Growing down past the screen's bottom: pushed up only by what does not fit.
             Case{"grows past the bottom", {1700, 700}, 500, {1600, 580, 300, 500}},
             // Taller than the screen: the top stays on it.
             Case{"taller than the screen", {1700, 1000}, 1200, {1600, 0, 300, 1200}},
         })
        EXPECT_EQ(StatusBarController::resizedCard(card, c.height, c.pointer, screen), c.expected) << c.name;
}

} // namespace

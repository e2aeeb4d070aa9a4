// The options panel over a real recorder and a real settings file: every control writes its
// setting (read back from the file), the record title and keycap, the permission banner,
// the camera note, the device menus, and when the panel reports a change of its height.

#include "RecorderFakes.h"
#include "ViewTestSupport.h"

#include "views/GlassIconButton.h"
#include "views/GlassLabel.h"
#include "views/GlassSegmented.h"
#include "views/MinimalPillSwitch.h"
#include "views/OptionLine.h"
#include "views/PanelButtons.h"
#include "views/PanelView.h"
#include "views/SourceRow.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fixture shared by the parameterised panel tests: it builds one PanelView over the fake
// recorder's controller, settings and desktop. It counts each onLayoutChanged call and shows the
// panel before the test body runs.
class PanelViewTest : public testing::Test {
protected:
    PanelViewTest()
    {
        // The panel is given the controller, settings store and desktop of one fakes::Recorder, so
        // what the panel writes can be read back through recorder.stored.
        panel = std::make_unique<PanelView>(*recorder.recorder, *recorder.prefs, recorder.desktop);
        // The counter is attached before show(), so any report during the first showing would be
        // counted.
        panel->onLayoutChanged = [this] { ++layoutChanges; };
        panel->show();
        waitFor([this] { return panel->isVisible(); });
    }

    // Looks a widget up by object name anywhere under the panel. A miss records a non-fatal
    // failure naming it and returns nullptr, so callers must still guard before using the result.
    template <class T = QWidget>
    T* child(const char* name) const
    {
        T* found = panel->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A null widget is ignored so a failed child lookup does not crash. A negative x in at, as in
    // the default {-1, -1}, means the widget's centre.
    void click(QWidget* widget, QPointF at = {-1, -1})
    {
        if (!widget)
            return;
        if (at.x() < 0)
            at = QRectF(widget->rect()).center();
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }

    // Opens the options card through its button, then zeroes the counter, so later counts hold
    // only what the test itself causes and not the card opening.
    void openOptions()
    {
        click(child<QAbstractButton>("optionsButton"));
        ASSERT_TRUE(panel->showOptions());
        layoutChanges = 0;
    }

    // Has the named source row build its device menu with the panel as parent, so each call
    // reflects the current device list and stored choice.
    QMenu* deviceMenu(const char* row) { return child<SourceRow>(row)->makeDeviceMenu(panel.get()); }

    // Declared before panel, so the panel is destroyed first, while the controller and settings it
    // refers to still exist.
    fakes::Recorder recorder;
    std::unique_ptr<PanelView> panel;
    int layoutChanges = 0;
};

// --- every control writes its setting -------------------------------------------------------

struct ControlCase {
    // Object name of the widget to click, paired with the settings key it must write and the text
    // expected back from the store.
    const char* control;
    int segment; // −1: a switch
    const char* key;
    const char* stored;
};

// Lets gtest name a case as control→key instead of dumping the struct's bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.control << "→" << c.key; }

class PanelControlTest : public PanelViewTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(PanelControlTest, ClickWritesItsSettingToTheFile)
{
    const ControlCase& c = GetParam();
    openOptions();
    QWidget* control = child(c.control);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    // The static_cast relies on every case with segment ≥ 0 naming a GlassSegmented; in the table
    // these are the four pickers.
    if (c.segment >= 0)
        click(control, static_cast<GlassSegmented*>(control)->segmentRect(c.segment).center());
    else
        click(control);
    // Each expected value differs from the starting value, so one click must change the setting:
    // showCursor starts on, so the click must store "false".
    EXPECT_EQ(recorder.stored(c.key).toString().toStdString(), c.stored);
}

// Starting values (the fakes' and the store's defaults): display, mic off, system audio on,
// camera off, 60 fps, native, HEVC, cursor on, countdown off, hot key on.
INSTANTIATE_TEST_SUITE_P(Controls, PanelControlTest,
                         testing::Values(ControlCase{"modePicker", 2, "captureMode", "area"},
                                         ControlCase{"modePicker", 1, "captureMode", "window"},
                                         ControlCase{"frameRatePicker", 0, "frameRate", "30"},
                                         ControlCase{"resolutionPicker", 2, "resolution", "p720"},
                                         ControlCase{"resolutionPicker", 1, "resolution", "p1080"},
                                         ControlCase{"formatPicker", 1, "codec", "h264"},
                                         ControlCase{"showCursorSwitch", -1, "showCursor", "false"},
                                         ControlCase{"countdownSwitch", -1, "countdownEnabled", "true"},
                                         ControlCase{"shortcutSwitch", -1, "globalHotKeyEnabled", "false"}));

// Object name of a source row, the settings key its switch writes, and the value expected after
// one click.
struct SourceCase {
    const char* row;
    const char* key;
    const char* stored;
};

class PanelSourceSwitchTest : public PanelViewTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(PanelSourceSwitchTest, SwitchWritesItsSettingAndTheIconFollows)
{
    const SourceCase& c = GetParam();
    auto* row = child<SourceRow>(c.row);
    ASSERT_NE(row, nullptr);
    // The symbol is read before the click so the test can check that the row's icon changes along
    // with the setting.
    const QString before = row->content().symbol;
    // The source rows are clicked without opening the options card.
    click(row->toggle());
    EXPECT_EQ(recorder.stored(c.key).toString().toStdString(), c.stored);
    EXPECT_NE(row->content().symbol, before);
    // The switch must read on exactly when "true" was stored: systemAudioRow starts on, so one
    // click stores "false" and leaves the switch off.
    EXPECT_EQ(row->toggle()->isOn(), QString(c.stored) == "true");
}

INSTANTIATE_TEST_SUITE_P(Sources, PanelSourceSwitchTest,
                         testing::Values(SourceCase{"micRow", "micEnabled", "true"},
                                         SourceCase{"systemAudioRow", "systemAudioEnabled", "false"},
                                         SourceCase{"cameraRow", "cameraEnabled", "true"}));

// The first two clicks register and unregister the login item. With the fake then refusing, a
// third click must leave the item off and the switch off too, so the switch shows the result
// rather than the click.
TEST_F(PanelViewTest, LaunchAtLoginShowsWhatTheLoginItemReallyDid)
{
    openOptions();
    auto* toggle = child<MinimalPillSwitch>("launchAtLoginSwitch");
    click(toggle);
    EXPECT_TRUE(recorder.loginItem.enabled);
    EXPECT_TRUE(toggle->isOn());
    click(toggle);
    EXPECT_FALSE(recorder.loginItem.enabled);

    recorder.loginItem.refuses = true;
    click(toggle);
    EXPECT_FALSE(recorder.loginItem.enabled);
    EXPECT_FALSE(toggle->isOn()) << "a refused registration must not read as on";
}

TEST_F(PanelViewTest, SaveToAsksForAFolderStartingAtTheCurrentOneAndStoresTheChoice)
{
    openOptions();
    const QString chosen = recorder.dir.filePath("Elsewhere");
    // The fake folder dialog will answer with this path.
    recorder.windows.chosenFolder = chosen;
    const QString before = recorder.prefs->saveFolder();
    click(child("saveToButton"));
    // Exactly one dialog must open, starting at the folder stored before the click.
    ASSERT_EQ(recorder.windows.folderDialogStarts, QStringList{before});
    EXPECT_EQ(recorder.stored("saveFolderPath").toString(), chosen);
    // The button then shows only the folder's last path component.
    EXPECT_EQ(child<FolderPillButton>("saveToButton")->text(), "Elsewhere");
}

TEST_F(PanelViewTest, SaveToShortensALongFolderNameInTheMiddle)
{
    openOptions();
    // The name is long enough that the button must not show it whole.
    const QString name = "Screen recordings of the quarterly planning meetings 2025";
    recorder.prefs->setSaveFolder("/home/me/Videos/" + name);
    auto* button = child<FolderPillButton>("saveToButton");
    const QString shown = button->shownText();
    EXPECT_NE(shown, name);
    // Three characters from each end are checked: the shortened text keeps the name's start and
    // end, puts an ellipsis (U+2026) between them, and fits FolderPillButton::labelWidth.
    EXPECT_TRUE(shown.startsWith(name.left(3)) && shown.endsWith(name.right(3))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(button->labelContentWidth(), FolderPillButton::labelWidth);

    // The same button must follow a later setSaveFolder with no click and show a short name whole.
    recorder.prefs->setSaveFolder("/home/me/Videos/Tandry");
    EXPECT_EQ(button->shownText(), "Tandry");
}

TEST_F(PanelViewTest, FolderButtonCreatesTheFolderAndOpensIt)
{
    // The folder lies three levels below the temporary directory and does not exist yet; one click
    // must create it and open it once through the fake desktop.
    const QString folder = recorder.dir.filePath("Movies/Deep/Tandry");
    recorder.prefs->setSaveFolder(folder);
    click(child("folderButton"));
    EXPECT_TRUE(QDir(folder).exists());
    ASSERT_EQ(recorder.desktop.opened.size(), 1u);
    EXPECT_EQ(QString::fromStdString(recorder.desktop.opened[0].string()), folder);
}

TEST_F(PanelViewTest, QuitButtonEndsTheProgram)
{
    int quits = 0;
    // The quit callback is replaced before the click, so the test counts it instead of ending the
    // test program.
    panel->quit = [&] { ++quits; };
    openOptions();
    click(child("quitButton"));
    EXPECT_EQ(quits, 1);
}

TEST_F(PanelViewTest, RecordButtonStartsTheFlow)
{
    click(child("recordButton"));
    // Checked straight after the click, before events are processed, so the phase must leave idle
    // at once.
    EXPECT_NE(recorder.recorder->phase().kind(), RecorderController::Phase::Kind::idle);
    // Capturing is reached only after events are processed, hence the wait; the fake starter must
    // then have been started exactly once.
    ASSERT_TRUE(waitFor([&] { return recorder.recorder->phase().isCapturing(); }));
    EXPECT_EQ(recorder.starter.starts, 1);
}

// --- what the panel shows -------------------------------------------------------------------

TEST_F(PanelViewTest, RecordTitleFollowsTheModeAndTheKeycapTheShortcut)
{
    // The expected titles are for a setup with one screen, which this assertion requires.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    EXPECT_EQ(panel->recordTitle(), "Record Screen");
    recorder.prefs->setMode(CaptureMode::window);
    EXPECT_EQ(panel->recordTitle(), "Choose Window");
    recorder.prefs->setMode(CaptureMode::area);
    EXPECT_EQ(panel->recordTitle(), "Select Area");

    // The keycap shows while the hot key is on, as it starts, and must hide once the shortcut
    // switch turns the hot key off.
    EXPECT_TRUE(panel->keycapShown());
    openOptions();
    click(child("shortcutSwitch"));
    EXPECT_FALSE(panel->keycapShown());
}

// The key as this desktop writes keys, not in another system's keyboard glyphs.
TEST_F(PanelViewTest, KeycapAndShortcutLineNameTheKeyAsTheDesktopWritesIt)
{
    // keycapText is static, so it is checked without the panel; the shortcut line's title must
    // embed the same text.
    EXPECT_EQ(PanelRecordButton::keycapText(), "Alt+Super+R");
    // The shortcut switch sits in an OptionLine whose title names the key; qobject_cast gives null
    // if its parent is another type.
    auto* line = qobject_cast<OptionLine*>(child("shortcutSwitch")->parentWidget());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->title(), "Shortcut Alt+Super+R");
}

TEST_F(PanelViewTest, OptionsButtonIsTintedWhileTheCardIsOpen)
{
    // The button must carry a tint only while the card is open, and that tint is the palette's
    // primary colour.
    auto* options = child<GlassIconButton>("optionsButton");
    EXPECT_FALSE(options->style().tint.has_value());
    EXPECT_FALSE(child("optionsCard")->isVisible());
    click(options);
    ASSERT_TRUE(options->style().tint.has_value());
    EXPECT_EQ(*options->style().tint, TD::primary(panel->palette()));
    EXPECT_TRUE(child("optionsCard")->isVisible());
    click(options);
    EXPECT_FALSE(options->style().tint.has_value());
    EXPECT_FALSE(child("optionsCard")->isVisible());
}

TEST_F(PanelViewTest, BannerStaysWhileAccessIsRefusedAndGoesWhenItIsGranted)
{
    recorder.permissions.screenGranted = false;
    recorder.recorder->refreshPermission();
    QWidget* banner = child("permissionBanner");
    ASSERT_TRUE(banner->isVisible());
    // Reset after the banner appears, so only what the allow clicks cause is counted.
    layoutChanges = 0;

    click(child("allowButton"));
    EXPECT_EQ(recorder.permissions.screenRequests, 1);
    EXPECT_EQ(recorder.permissions.openedPanes, QStringList{"Privacy_ScreenCapture"});
    // While access stays refused, the banner and the panel's height must not change.
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(layoutChanges, 0);

    // The fake then grants access on the next request, so the banner must hide, with exactly one
    // layout report.
    recorder.permissions.screenGrantedOnRequest = true;
    click(child("allowButton"));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(layoutChanges, 1);
}

// Capture mode and camera switch to set, and whether the camera note is expected to show.
struct NoteCase {
    CaptureMode mode;
    bool camera;
    bool shown;
};

class PanelCameraNoteTest : public PanelViewTest, public testing::WithParamInterface<NoteCase> {};

TEST_P(PanelCameraNoteTest, NoteOnlyForTheCameraInWindowMode)
{
    recorder.prefs->setMode(GetParam().mode);
    recorder.prefs->setCameraEnabled(GetParam().camera);
    // The table covers both camera states in window mode, and camera on in display and area mode.
    EXPECT_EQ(child("cameraNote")->isVisible(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Conditions, PanelCameraNoteTest,
                         testing::Values(NoteCase{CaptureMode::window, true, true}, NoteCase{CaptureMode::window, false, false},
                                         NoteCase{CaptureMode::display, true, false},
                                         NoteCase{CaptureMode::area, true, false}));

// --- how window mode picks the window ------------------------------------------------------

struct WindowHintCase {
    const char* desktop;
    RecorderWindows::WindowPick pick;
    const char* says; // empty: no hint at all
};

void PrintTo(const WindowHintCase& c, std::ostream* os) { *os << c.desktop; }

class PanelWindowModeHintTest : public PanelViewTest, public testing::WithParamInterface<WindowHintCase> {
protected:
    // A panel made for a desktop that picks windows as the case says.
    void remakePanel()
    {
        // The pick is set before a new panel is built to replace the fixture's, so the panel is
        // made for this case's desktop.
        recorder.windows.pick = GetParam().pick;
        panel = std::make_unique<PanelView>(*recorder.recorder, *recorder.prefs, recorder.desktop);
        panel->onLayoutChanged = [this] { ++layoutChanges; };
        panel->show();
        waitFor([this] { return panel->isVisible(); });
        // Zeroed after showing, so the mode switch below counts alone.
        layoutChanges = 0;
    }
};

// Under the mode picker in window mode only, and only where the window is not picked on
// Tandry's own overlay (which says what to do itself); the panel is re-measured as it
// comes and goes.
TEST_P(PanelWindowModeHintTest, SaysHowTheWindowIsPickedInWindowModeOnly)
{
    remakePanel();
    const QString says = QString::fromUtf8(GetParam().says);
    // windowModeHint is static and maps the pick to its text; the empty text means no hint.
    EXPECT_EQ(PanelView::windowModeHint(GetParam().pick), says);
    auto* hint = child<GlassLabel>("windowModeHint");
    ASSERT_TRUE(hint);
    // The panel starts in display mode, where the hint must be hidden.
    EXPECT_FALSE(hint->isVisible()) << "display mode";

    auto* modes = child<GlassSegmented>("modePicker");
    ASSERT_TRUE(modes);
    // Segment 1 of the mode picker is window mode, as the next assertion confirms.
    click(modes, modes->segmentRect(1).center());
    ASSERT_EQ(recorder.prefs->mode(), CaptureMode::window);
    EXPECT_EQ(hint->isVisible(), !says.isEmpty());
    if (!says.isEmpty()) {
        EXPECT_EQ(hint->text(), says);
        EXPECT_TRUE(hint->isFullyShown());
        EXPECT_GT(hint->height(), 0);
        // Read out by screen readers, which is also how the desktop tests read it.
        EXPECT_EQ(hint->accessibleName(), says);
    }
    // In every case the mode change is reported once, even where no hint appears.
    EXPECT_EQ(layoutChanges, 1);

    // Leaving window mode must hide the hint again.
    recorder.prefs->setMode(CaptureMode::area);
    EXPECT_FALSE(hint->isVisible());
}

// The last argument names each instance after its desktop field instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Desktops, PanelWindowModeHintTest,
    testing::Values(WindowHintCase{"x11", RecorderWindows::WindowPick::ownPicker, ""},
                    WindowHintCase{"gnomeOrKde", RecorderWindows::WindowPick::desktopChooser,
                                   "Your desktop asks which window to share when the recording starts."},
                    WindowHintCase{"sway", RecorderWindows::WindowPick::none,
                                   "This desktop's screen sharing offers no single windows. Record the display or an "
                                   "area instead."}),
    [](const testing::TestParamInfo<WindowHintCase>& info) { return std::string(info.param.desktop); });

// --- device menus ---------------------------------------------------------------------------

QStringList checkedItems(QMenu* menu)
{
    QStringList checked;
    for (QAction* action : menu->actions())
        if (!action->icon().isNull())
            checked.push_back(action->text());
    return checked;
}

// Returns the first action with exactly this text, or nullptr; the tests use the result without
// checking it.
QAction* item(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

TEST_F(PanelViewTest, UnknownStoredMicrophoneShowsTheDefaultNameAndNoCheckMark)
{
    recorder.devices.mics = {{"usb", "USB Microphone"}, {"pci", "Built-in Audio"}};
    recorder.recorder->refreshDevices();
    // "unplugged" matches no listed microphone, so the button falls back to "System Default" and
    // the menu checks nothing, not even the default.
    recorder.prefs->setMicDeviceID(QString("unplugged"));
    auto* row = child<SourceRow>("micRow");
    ASSERT_TRUE(row->showsDeviceMenu());
    EXPECT_EQ(row->deviceMenuButton()->text(), "System Default");

    QMenu* menu = deviceMenu("micRow");
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"System Default", "-", "USB Microphone", "Built-in Audio"}));
    EXPECT_TRUE(checkedItems(menu).isEmpty());
}

TEST_F(PanelViewTest, ChoosingDevicesStoresTheirIdentifiersAndTheDefaultRemovesIt)
{
    recorder.devices.mics = {{"usb", "USB Microphone"}, {"pci", "Built-in Audio"}};
    recorder.devices.cams = {{"/dev/video0", "Integrated Camera"}};
    recorder.recorder->refreshDevices();

    // trigger runs the action as if the user had chosen it.
    item(deviceMenu("micRow"), "Built-in Audio")->trigger();
    EXPECT_EQ(recorder.stored("micDeviceID").toString(), "pci");
    EXPECT_EQ(child<SourceRow>("micRow")->deviceMenuButton()->text(), "Built-in Audio");
    EXPECT_EQ(checkedItems(deviceMenu("micRow")), QStringList{"Built-in Audio"});

    // Choosing the default removes the key rather than storing an ID, and the default then carries
    // the check.
    item(deviceMenu("micRow"), "System Default")->trigger();
    EXPECT_FALSE(recorder.isStored("micDeviceID"));
    EXPECT_EQ(checkedItems(deviceMenu("micRow")), QStringList{"System Default"});

    // Before any camera is chosen, the camera button reads "Default Camera".
    EXPECT_EQ(child<SourceRow>("cameraRow")->deviceMenuButton()->text(), "Default Camera");
    item(deviceMenu("cameraRow"), "Integrated Camera")->trigger();
    EXPECT_EQ(recorder.stored("cameraDeviceID").toString(), "/dev/video0");
}

TEST_F(PanelViewTest, RowsWithoutDevicesShowNoMenuAndSystemAudioAlwaysItsSubtitle)
{
    auto* mic = child<SourceRow>("micRow");
    auto* system = child<SourceRow>("systemAudioRow");
    // Without microphones the row shows neither menu nor subtitle. Once one appears the menu
    // button shows, while system audio never has a menu but always shows its subtitle.
    EXPECT_FALSE(mic->showsDeviceMenu());
    EXPECT_FALSE(mic->showsSubtitle());
    EXPECT_FALSE(mic->deviceMenuButton()->isVisible());

    recorder.devices.mics = {{"usb", "USB Microphone"}};
    recorder.recorder->refreshDevices();
    EXPECT_TRUE(mic->deviceMenuButton()->isVisible());
    EXPECT_FALSE(system->showsDeviceMenu());
    EXPECT_TRUE(system->showsSubtitle());
    EXPECT_EQ(system->content().subtitle, QString("Sound from apps"));
}

// --- size reporting -------------------------------------------------------------------------

struct LayoutCase {
    // Name of the change, the action that applies it to the fakes or the panel, and how many
    // layout reports it must cause.
    const char* change;
    std::function<void(fakes::Recorder&, PanelView&)> apply;
    int reports;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.change; }

class PanelLayoutChangeTest : public PanelViewTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(PanelLayoutChangeTest, ReportsExactlyTheFourChanges)
{
    // A microphone is listed first, so "device list emptied" has a menu to remove; the counter is
    // then zeroed so only apply's reports count.
    recorder.devices.mics = {{"usb", "USB Microphone"}};
    recorder.recorder->refreshDevices();
    layoutChanges = 0;
    GetParam().apply(recorder, *panel);
    EXPECT_EQ(layoutChanges, GetParam().reports);
}

// Only the options card (each time it toggles), the permission banner, a real change of mode and
// the camera switch report. Setting the current mode again, other settings, emptying the device
// list and hiding then showing must report nothing.
INSTANTIATE_TEST_SUITE_P(
    Changes, PanelLayoutChangeTest,
    testing::Values(
        LayoutCase{"options card", [](fakes::Recorder&, PanelView& p) { p.toggleOptions(); }, 1},
        LayoutCase{"options card twice", [](fakes::Recorder&, PanelView& p) { p.toggleOptions(); p.toggleOptions(); }, 2},
        LayoutCase{"permission",
                   [](fakes::Recorder& r, PanelView&) {
                       r.permissions.screenGranted = false;
                       // Refusing access and refreshing brings the banner in, which is one report.
                       r.recorder->refreshPermission();
                   },
                   1},
        LayoutCase{"mode", [](fakes::Recorder& r, PanelView&) { r.prefs->setMode(CaptureMode::area); }, 1},
        LayoutCase{"camera", [](fakes::Recorder& r, PanelView&) { r.prefs->setCameraEnabled(true); }, 1},
        LayoutCase{"same mode again", [](fakes::Recorder& r, PanelView&) { r.prefs->setMode(r.prefs->mode()); }, 0},
        LayoutCase{"microphone", [](fakes::Recorder& r, PanelView&) { r.prefs->setMicEnabled(true); }, 0},
        LayoutCase{"frame rate", [](fakes::Recorder& r, PanelView&) { r.prefs->setFrameRate(FrameRate::fps30); }, 0},
        LayoutCase{"shortcut", [](fakes::Recorder& r, PanelView&) { r.prefs->setGlobalHotKeyEnabled(false); }, 0},
        LayoutCase{"save folder", [](fakes::Recorder& r, PanelView&) { r.prefs->setSaveFolder("/tmp/x"); }, 0},
        LayoutCase{"device list emptied",
                   [](fakes::Recorder& r, PanelView&) {
                       // Clearing the microphones removes the mic row's menu, yet this must not be
                       // reported.
                       r.devices.mics.clear();
                       r.recorder->refreshDevices();
                   },
                   0},
        LayoutCase{"shown again",
                   [](fakes::Recorder&, PanelView& p) {
                       p.hide();
                       // Showing the panel again must not be reported.
                       p.show();
                   },
                   0}));

TEST(PanelViewConstruction, FirstShowingReportsNothing)
{
    // Built outside the fixture, so the counter is attached before the very first show; processing
    // events lets any queued report arrive before the count is checked.
    fakes::Recorder recorder;
    int reports = 0;
    PanelView panel(*recorder.recorder, *recorder.prefs, recorder.desktop);
    panel.onLayoutChanged = [&] { ++reports; };
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(reports, 0);
}

} // namespace

// The start and finish flows on the real application objects, on the private desktop: the
// real countdown, HUD and toast windows, the X11 capture service, the FFmpeg writer and
// the saved file read back. Key presses and pointer moves are real (XTest).

#include "support/TestSupport.h"

#include "GlassCountdownWindow.h"
#include "GlassHudWindow.h"
#include "GlassToastWindow.h"
#include "LaunchRecovery.h"
#include "PlatformLoader.h"
#include "TandryApplication.h"
#include "X11TestWindows.h"
#include "camera/BubblePanel.h"
#include "control/EngineRecordingStarter.h"
#include "control/RecorderController.h"
#include "desktop/DesktopPermissions.h"
#include "desktop/QtDesktopServices.h"
#include "media/FFmpegRecordingBackend.h"
#include "settings/PreferencesStore.h"
#include "views/PanelView.h"
#include "views/StatusBarController.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"
#include "x11/X11CaptureService.h"
#include "x11/X11Compositing.h"
#include "x11/X11FloatingWindowSupport.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Kind = RecorderController::Phase::Kind;

namespace {

QApplication& app()
{
    static X11FloatingWindowSupport floatingWindows;
    FloatingWindowSupport::install(&floatingWindows);
    return testApplication<QApplication>();
}

std::string quoted(const fs::path& p)
{
    // Appended piece by piece: GCC 12 warns falsely on "'" + string + "'".
    std::string text = "'";
    text += p.string();
    text += '\'';
    return text;
}

// One frame of a movie at full size, through the ffmpeg command.
QImage frameOf(const fs::path& movie, double seconds, const fs::path& scratch)
{
    const fs::path png = scratch / "frame.png";
    runCommand("ffmpeg -v error -y -ss " + std::to_string(seconds) + " -i " + quoted(movie) + " -frames:v 1 "
               + quoted(png));
    return QImage(QString::fromStdString(png.string()));
}

bool nearColor(QColor got, QColor want, int tolerance = 40)
{
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance
           && std::abs(got.blue() - want.blue()) <= tolerance;
}

// The whole program's objects over a fresh settings folder and an empty save folder, as
// a first launch would build them.
class RecordingFlow : public ::testing::Test {
protected:
    RecordingFlow()
    {
        app();
        qputenv("XDG_CONFIG_HOME", QByteArray(config.path().toUtf8()));
        tandry = std::make_unique<TandryApplication>(PlatformLoader::forSession());
        prefs().setSaveFolder(QString::fromStdString(saveFolder().string()));
        prefs().setMicEnabled(false);
        prefs().setSystemAudioEnabled(false);
        prefs().setCodec(VideoCodec::h264);
        prefs().setMode(CaptureMode::display);
    }
    ~RecordingFlow() override
    {
        if (tandry) {
            tandry->shutdown();
            tandry.reset();
        }
        pumpFor(50);
    }

    PreferencesStore& prefs() { return tandry->prefs(); }
    RecorderController& recorder() { return tandry->recorder(); }
    fs::path saveFolder() const { return fs::path(saves.path().toStdString()); }
    std::vector<fs::path> savedFiles() const
    {
        std::vector<fs::path> files;
        // The movies only: a recording's journal is a hidden file beside it while it runs.
        for (const auto& entry : fs::directory_iterator(saveFolder()))
            if (!entry.path().filename().string().starts_with('.'))
                files.push_back(entry.path());
        return files;
    }
    const ToastContent::Kind* toastKind() { return recorder().toastModel().content() ? &recorder().toastModel().content()->kind : nullptr; }

    QTemporaryDir config;
    QTemporaryDir saves;
    QTemporaryDir scratch;
    std::unique_ptr<TandryApplication> tandry;
};

TEST_F(RecordingFlow, OneDisplayGoesStraightToTheCountdownAndEscapeCancelsIt)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    prefs().setCountdownEnabled(true);
    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::countdown; }, 2000))
        << "no picker for the only display: the countdown comes at once";
    EXPECT_EQ(recorder().phase().secondsLeft(), 3);
    ASSERT_TRUE(pumpUntil([] { return QApplication::activeWindow() != nullptr; }, 2000))
        << "the countdown must take the keyboard";

    runCommand("xdotool key Escape");
    QElapsedTimer sinceEscape;
    sinceEscape.start();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::idle; }, 2500));
    EXPECT_LT(sinceEscape.elapsed(), 1500) << "idle within the second after Escape";
    EXPECT_TRUE(recorder().countdownCancelled());
    pumpFor(1200);
    EXPECT_FALSE(recorder().hasEngine());
    EXPECT_TRUE(savedFiles().empty()) << "a cancelled countdown records nothing";
    EXPECT_FALSE(recorder().toastModel().content()) << "and says nothing";
}

TEST_F(RecordingFlow, UnwritableSaveFolderGivesItsMessageAndNoFile)
{
    // A folder that can't exist: its parent is a file. (The tests may run as root, who may
    // write anywhere that does exist.)
    const fs::path blocker = scratch.filePath("plain-file").toStdString();
    std::ofstream(blocker) << "x";
    prefs().setSaveFolder(QString::fromStdString((blocker / "Screen Recordings").string()));
    prefs().setCountdownEnabled(false);

    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::idle && toastKind(); }));
    const auto* error = std::get_if<ToastContent::Error>(toastKind());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "Couldn't create the video file. Tandry can't write to \u201CScreen Recordings\u201D. "
                              "Choose another folder in Options.");
    EXPECT_FALSE(error->settingsPane);
    EXPECT_FALSE(recorder().hasEngine());
    EXPECT_FALSE(fs::exists(blocker / "Screen Recordings"));
}

// Two seconds of a display, stopped as the user would; the toast shows the file.
TEST_F(RecordingFlow, RecordingEndsInASavedToastWithTheFilesFacts)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    windows.create(300, 200, 400, 300, 0x2060ff); // something to see in the thumbnail
    windows.settle(100);
    prefs().setCountdownEnabled(false);

    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::recording; }));
    pumpFor(2000);
    recorder().stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder().toastModel().thumbnail().has_value(); }, 8000))
        << "the saved toast never got its picture";

    EXPECT_EQ(recorder().phase().kind(), Kind::idle);
    const auto* saved = std::get_if<ToastContent::Saved>(toastKind());
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(savedFiles().size(), 1u);
    EXPECT_EQ(saved->url, savedFiles().front());
    EXPECT_EQ(saved->bytes, int64_t(fs::file_size(saved->url)));
    EXPECT_GT(saved->bytes, 0);
    EXPECT_NEAR(saved->duration, 2.0, 0.5);
    const QImage& thumbnail = *recorder().toastModel().thumbnail();
    EXPECT_LE(thumbnail.width(), 320);
    EXPECT_LE(thumbnail.height(), 200);
    EXPECT_EQ(thumbnail.width(), 320) << "1920 × 1080 fits 320 wide";
    EXPECT_TRUE(nearColor(thumbnail.pixelColor(int(500 / 6.0), int(350 / 6.0)), QColor(0x20, 0x60, 0xff)))
        << "the picture shows the recorded screen";
}

// A recording is under way when launch recovery finds a cut-off one: that is rebuilt, but
// its toast does not cover the running recording (the recording's own toast matters more).
TEST_F(RecordingFlow, LaunchRecoveryShowsNoToastWhileARecordingRuns)
{
    // Cut off: the command-line recorder killed while it records into the save folder.
    const fs::path cutOff = saveFolder() / "Cut off.mp4";
    const fs::path journal = saveFolder() / ".Cut off.mp4.journal";
    {
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(TANDRY_RECORD_BINARY, {"--codec", "h264", "--fps", "30", "--area", "0,880,200,200", "--duration",
                                              "60", "--out", QString::fromStdString(cutOff.string())});
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(journal); }, 20000)) << "the recorder never started";
        pumpFor(2500); // a few seconds reach the disk and the journal
        recorder.kill();
        recorder.waitForFinished(5000);
    }
    ASSERT_TRUE(fs::exists(cutOff));

    prefs().setCountdownEnabled(false);
    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::recording; }));
    LaunchRecovery::start(prefs(), recorder());
    const fs::path recovered = saveFolder() / "Cut off (recovered).mp4";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(recovered) && !fs::exists(cutOff) && !fs::exists(journal); }, 30000))
        << "the cut-off recording was not rebuilt";
    pumpFor(1000); // the rebuild's report reaches the main thread
    EXPECT_EQ(recorder().phase().kind(), Kind::recording);
    EXPECT_EQ(toastKind(), nullptr) << "a toast over the running recording";
}

// The private desktop has no session manager; its save request reaches the program as
// Qt's commitDataRequest, whose handler is what runs here. A checkpoint is not the end:
// the recording goes on, and only the quit that follows finishes the file.
TEST_F(RecordingFlow, ASessionSaveRequestKeepsRecordingUntilTheRealQuit)
{
    prefs().setCountdownEnabled(false);
    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::recording; }));
    pumpFor(1000);
    tandry->commitData();
    ASSERT_TRUE(pumpUntil([&] { return recorder().elapsed() >= 3.0; }, 6000));
    EXPECT_EQ(recorder().phase().kind(), Kind::recording);
    EXPECT_TRUE(savedFiles().size() == 1u && !recorder().toastModel().content()) << "no toast while it records";

    tandry->shutdown(); // the quit
    ASSERT_EQ(savedFiles().size(), 1u);
    const std::string duration =
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(savedFiles().front()));
    EXPECT_GE(std::atof(duration.c_str()), 2.8) << "the file ended at the save request";
}

// Over a blue desktop: the camera bubble (black without a camera) is the one window of
// the program in a display recording; the HUD floats over it too but is never in the file.
TEST_F(RecordingFlow, TheCameraBubbleIsRecordedAndTheHudIsNot)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    windows.create(0, 0, 1920, 1040, 0x2040ff, false, "Backdrop"); // managed: below the keep-above windows
    windows.settle(300);
    runCommand("xdotool mousemove 1000 300"); // the recorded pointer must not hide what is sampled
    prefs().setCountdownEnabled(false);
    prefs().setCameraEnabled(true);
    BubblePanel* bubble = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<BubblePanel*>(w); panel && panel->isVisible() && panel->windowOpacity() > 0.99)
                bubble = panel;
        return bubble != nullptr;
    })) << "the camera bubble should be up";
    const QRect bubbleFrame = bubble->circleGeometry();
    ASSERT_EQ(bubbleFrame.width(), 210);

    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::recording; }));
    QRect hud;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowOpacity() > 0.99 && w->geometry().bottom() > 900 && w != bubble)
                hud = w->geometry();
        return !hud.isNull();
    })) << "the HUD should be up near the bottom";
    // The card sits 22 above the bottom of the work area, centred.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(hud.center().x(), work.center().x(), 2);
    EXPECT_EQ(hud.bottom() + 1 - int(GlassWindow::cardMargins.bottom()), work.bottom() + 1 - GlassHudWindow::bottomGap);

    pumpFor(1500);
    recorder().stop();
    ASSERT_TRUE(pumpUntil([&] { return toastKind() != nullptr; }, 8000));
    ASSERT_EQ(savedFiles().size(), 1u);
    const QImage frame = frameOf(savedFiles().front(), 1.0, scratch.path().toStdString());
    ASSERT_FALSE(frame.isNull());
    const QColor blue(0x20, 0x40, 0xff);
    EXPECT_TRUE(nearColor(frame.pixelColor(hud.center()), blue))
        << "the HUD shows in the recording: " << frame.pixelColor(hud.center()).name().toStdString();
    EXPECT_TRUE(nearColor(frame.pixelColor(bubbleFrame.center()), QColor(0, 0, 0)))
        << "the bubble is missing from the recording: " << frame.pixelColor(bubbleFrame.center()).name().toStdString();
    EXPECT_TRUE(nearColor(frame.pixelColor(bubbleFrame.topLeft() + QPoint(3, 3)), blue))
        << "the desktop shows at the bubble's corners";
    prefs().setCameraEnabled(false);
}

// Two displays side by side (RandR monitors) for as long as it lives.
class TwoDisplays {
public:
    TwoDisplays()
    {
        int status = 0;
        runCommand("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                   "xrandr --setmonitor R 960/254x1080/286+960+0 none",
                   &status);
        ok_ = status == 0 && pumpUntil([] { return QGuiApplication::screens().size() == 2; });
    }
    ~TwoDisplays()
    {
        runCommand("xrandr --delmonitor R; xrandr --delmonitor L");
        pumpUntil([] { return QGuiApplication::screens().size() == 1; });
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// With two displays even display mode asks which one; Escape on the picker goes back to
// idle without a word, and a pick goes on to the countdown on the picked display.
TEST_F(RecordingFlow, TwoDisplaysShowThePickerWhichCancelsQuietlyOrLeadsToTheCountdown)
{
    TwoDisplays displays;
    ASSERT_TRUE(displays.ok());
    prefs().setCountdownEnabled(true);
    runCommand("xdotool mousemove 1400 500");

    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::selecting; }));
    pumpFor(400); // the overlay takes the keyboard
    runCommand("xdotool key Escape");
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::idle; }, 3000));
    pumpFor(300);
    EXPECT_FALSE(recorder().toastModel().content()) << "cancelling the picker says nothing";
    EXPECT_FALSE(recorder().hasEngine());

    recorder().startFlow();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::selecting; }));
    pumpFor(400);
    runCommand("xdotool mousemove 1400 500 click 1");
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::countdown; }, 3000));
    // The countdown card is centred on the right display.
    QWidget* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->width() < 400 && w->geometry().center().y() > 400 && w->geometry().center().y() < 700)
                card = w;
        return card != nullptr;
    }));
    EXPECT_NEAR(card->geometry().center().x(), 1440, 30);
    recorder().cancelCountdown();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::idle; }, 3000));
}

// Without a compositing manager the picker dims a still picture of the display. The click
// on "Select Area" closes the options panel a moment before that picture is taken, and the
// windows the panel covered draw themselves again only when their programs get to it: the
// picture waits for them, so it shows the desktop alone, never the panel.
TEST_F(RecordingFlow, ThePickersStillPictureNeverShowsTheProgramsOwnWindows)
{
    ASSERT_FALSE(X11Compositing::isActive()) << "this desktop blends windows: the picker shows it live";
    QScreen* screen = QGuiApplication::primaryScreen();
    // A program's window under the panel, drawn by its program (this one) when exposed.
    QWidget backdrop(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0xa0, 0x40));
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(screen->availableGeometry());
    backdrop.show();
    ASSERT_TRUE(pumpUntil([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }));
    pumpFor(300);

    prefs().setMode(CaptureMode::area);
    StatusBarController& statusBar = tandry->statusBar();
    statusBar.openPanel();
    statusBar.panelView().toggleOptions();
    ASSERT_TRUE(pumpUntil([&] { return statusBar.panelWindow().panel()->isVisible(); }));
    pumpFor(500); // opened, grown by the options, painted
    const QRect card = statusBar.panelWindow().cardFrame().toRect();
    auto* record = statusBar.panelView().findChild<QWidget*>("recordButton");
    ASSERT_NE(record, nullptr);
    const QPoint press = record->mapToGlobal(record->rect().center());
    ASSERT_TRUE(card.contains(press));

    runCommand("xdotool mousemove " + std::to_string(press.x()) + " " + std::to_string(press.y()) + " click 1");
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::selecting; }));
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("OverlayWindow") && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed())
                return true;
        return false;
    })) << "the picker never came";
    // The crosshair follows the pointer: out of the way, in the corner.
    runCommand("xdotool mousemove 5 5");
    pumpFor(400);

    TestWindows windows;
    const QRect root = screen->geometry();
    auto reply = std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>(
        xcb_get_image_reply(windows.connection(),
                            xcb_get_image(windows.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, windows.root(), 0, 0,
                                          uint16_t(root.width()), uint16_t(root.height()), ~0u),
                            nullptr),
        &free);
    ASSERT_TRUE(reply);
    const QImage shown = QImage(xcb_get_image_data(reply.get()), root.width(), root.height(), QImage::Format_RGB32).copy();
    shown.save(QString::fromStdString((fs::path(scratch.path().toStdString()) / "picker.png").string()));

    // The dimmed desktop is one colour everywhere the panel was over it, the same as beside it.
    const QPoint beside(card.left() > 200 ? card.left() - 100 : card.right() + 100, card.center().y());
    const QColor dimmed = shown.pixelColor(beside);
    int differing = 0;
    QPoint first;
    // The picker's own hint sits in the middle of the display.
    const QRect hint(root.center() - QPoint(220, 40), QSize(440, 80));
    const QRect panelOverDesktop = card.intersected(backdrop.geometry());
    ASSERT_GT(panelOverDesktop.height(), 200);
    for (int y = panelOverDesktop.top(); y <= panelOverDesktop.bottom(); y += 3)
        for (int x = panelOverDesktop.left(); x <= panelOverDesktop.right(); x += 3)
            if (!hint.contains(x, y) && !nearColor(shown.pixelColor(x, y), dimmed, 12) && differing++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(differing, 0) << "the panel shows in the picker's picture, e.g. at (" << first.x() << ", " << first.y()
                            << "): " << shown.pixelColor(first).name().toStdString() << " where the desktop is "
                            << dimmed.name().toStdString();

    recorder().primaryAction();
    ASSERT_TRUE(pumpUntil([&] { return recorder().phase().kind() == Kind::idle; }, 3000));
}

// A window picked and then closed before the start: the real window list no longer has
// it, and nothing is created.
TEST_F(RecordingFlow, AWindowClosedBeforeTheStartIsNoLongerAvailable)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const auto picked = windows.create(200, 200, 300, 200, 0x00c000, false, "Soon Closed");
    windows.settle(200);
    windows.destroy(picked);
    windows.settle(200);

    EngineRecordingStarter starter(prefs(), FFmpegRecordingBackend::make(*tandry->platform().capture),
                                   QCoreApplication::applicationPid());
    auto starting = starter.start({SelectionResult::window(picked, QGuiApplication::primaryScreen()), false, std::nullopt},
                                  [](RecordingOutcome) {});
    const RecordingStarter::Result result = QCoro::waitFor(starting);
    const auto* error = std::get_if<TandryError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "That screen or window is no longer available.");
    EXPECT_TRUE(savedFiles().empty());
}

// The toast's corner of the work area, and whether the pointer rests on it, which holds
// back its dismissal: both from the real window and the real pointer.
TEST(RecordingFlowToast, SitsTopRightAndKnowsWhenThePointerRestsOnIt)
{
    app();
    QtDesktopServices services;
    DesktopPermissions permissions([] { return true; });
    ToastModel model;
    model.setContent(ToastContent{ToastContent::Error{"Something went wrong.", std::nullopt}});
    GlassToastWindow toast(model, services, permissions);
    toast.present();
    ASSERT_TRUE(pumpUntil([&] { return toast.glass().panel()->windowOpacity() > 0.99; }, 2000));
    const QRectF card = toast.glass().cardFrame();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_DOUBLE_EQ(card.right(), work.x() + work.width() - GlassToastWindow::rightGap);
    EXPECT_DOUBLE_EQ(card.top(), work.y() + GlassToastWindow::topGap);

    const QPoint centre = card.center().toPoint();
    runCommand("xdotool mousemove " + std::to_string(centre.x()) + " " + std::to_string(centre.y()));
    EXPECT_TRUE(pumpUntil([&] { return toast.containsPointer(); }, 2000));
    runCommand("xdotool mousemove 200 600");
    EXPECT_TRUE(pumpUntil([&] { return !toast.containsPointer(); }, 2000));
    toast.hide(false);
    EXPECT_FALSE(toast.containsPointer()) << "a hidden toast holds nothing back";
}

} // namespace

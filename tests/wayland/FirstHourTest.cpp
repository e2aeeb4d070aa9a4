// A user's first hour with Tandry on GNOME and on KDE Plasma, whose compositors (mutter and
// KWin) show Tandry's windows through Xwayland: the HUD and the toasts stay above the program
// being recorded in full screen and never take its keyboard, the picker covers the whole
// screen, Escape cancels the countdown with another program focused, and quitting while the
// desktop's chooser asks closes the chooser without taking the desktop's portal down.
//
// Each scenario runs on a desktop of its own (scripts/with-gnome-desktop,
// scripts/with-kde-desktop). Keys are pressed through the desktop's own input (mutter's
// remote desktop, KWin's fake input), so they go where the compositor sends them; pictures
// are the compositor's own screenshots (scripts/lib/desktop-screenshot), kept in the test
// artifacts.

#include "support/VirtualCamera.h"
#include "wayland/PortalChooser.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdio>
#include <cstring>

using namespace e2e;
using namespace portal_chooser;

namespace {

constexpr int screenWidth = 1920, screenHeight = 1080;
constexpr uint32_t programGreen = 0x00c800;
constexpr uint32_t tandryRed = 0xff453a;

bool onGnome()
{
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string(desktop).find("GNOME") != std::string::npos;
}

std::string desktopName() { return onGnome() ? "gnome" : "kde"; }

// scripts/ of the source tree: the desktop scripts name their chooser answerer there.
fs::path scriptsFolder()
{
    const char* answer = std::getenv("TANDRY_ANSWER_SCREEN_SHARE");
    return answer ? fs::path(answer).parent_path() : fs::path("scripts");
}

std::map<std::string, std::string> quickSettings(const std::string& mode, bool countdown = false)
{
    return {{"captureMode", mode}, {"countdownEnabled", countdown ? "true" : "false"}, {"codec", "h264"},
            {"frameRate", "30"}, {"systemAudioEnabled", "false"}, {"showCursor", "false"}};
}

// The desktop's own keyboard: mutter's remote desktop (one session for the whole scenario:
// a new one drops some of its first keys) or KWin's fake input. Keys go where the
// compositor sends them, as a user's would.
class DesktopKeyboard {
public:
    DesktopKeyboard()
    {
        if (!onGnome())
            return;
        presser_.start(QString::fromStdString((scriptsFolder() / "lib" / "gnome-press-keys").string()), {"--stdin"});
        presser_.waitForStarted(10000);
        waitUntil(
            [&] {
                presser_.waitForReadyRead(50);
                said_ += presser_.readAllStandardOutput().toStdString();
                return said_.find("ready") != std::string::npos;
            },
            60);
    }
    ~DesktopKeyboard()
    {
        if (presser_.state() == QProcess::NotRunning)
            return;
        presser_.closeWriteChannel();
        if (!presser_.waitForFinished(10000))
            presser_.kill();
    }

    // Presses and releases a key: `keysym` for mutter, `linuxCode` for KWin.
    void press(uint32_t keysym, int linuxCode)
    {
        if (onGnome()) {
            presser_.write((std::to_string(keysym) + '\n').c_str());
            presser_.waitForBytesWritten(5000);
            return;
        }
        const char* fifo = std::getenv("TANDRY_KWIN_INPUT");
        ASSERT_TRUE(fifo) << "scripts/with-kde-desktop sets TANDRY_KWIN_INPUT";
        std::ofstream(fifo) << "key " << linuxCode << '\n';
    }

private:
    QProcess presser_;
    std::string said_;
};

struct Letter {
    char name;
    int linuxCode;
};
constexpr Letter letterA{'a', 30}, letterS{'s', 31}, letterD{'d', 32}, letterF{'f', 33};

// The program the user records, in full screen and focused (tests/wayland/full-screen-program):
// `backend` "x11" makes it an Xwayland window, "wayland" a native one.
class FullScreenProgram {
public:
    explicit FullScreenProgram(const char* backend)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GDK_BACKEND", backend);
        process_.setProcessEnvironment(environment);
        process_.start(QString::fromStdString((scriptsFolder().parent_path() / "tests" / "wayland" / "full-screen-program").string()),
                       {});
        process_.waitForStarted(10000);
    }
    ~FullScreenProgram()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

    std::string output()
    {
        process_.waitForReadyRead(10);
        output_ += process_.readAllStandardOutput().toStdString();
        return output_;
    }
    bool has(const std::string& line) { return output().find(line + '\n') != std::string::npos; }
    // Shown and holding the keyboard.
    bool waitUntilFocused(double seconds)
    {
        return waitUntil(
            [&] {
                const std::string out = output();
                const auto in = out.rfind("focus in\n");
                return has("ready") && in != std::string::npos
                       && (out.rfind("focus out\n") == std::string::npos || out.rfind("focus out\n") < in);
            },
            seconds);
    }
    int focusLosses()
    {
        int count = 0;
        const std::string out = output();
        for (auto at = out.find("focus out\n"); at != std::string::npos; at = out.find("focus out\n", at + 1))
            ++count;
        return count;
    }
    // Types the letter on the desktop's keyboard until the program reports it (a few tries:
    // a key pressed while the desktop is busy may be lost); whether it ever arrived.
    bool typeReachesIt(const Letter& letter)
    {
        const std::string line = std::string("key ") + letter.name;
        for (int attempt = 0; attempt < 3; ++attempt) {
            keyboard_.press(uint32_t(letter.name), letter.linuxCode);
            if (waitUntil([&] { return has(line); }, 5))
                return true;
        }
        return false;
    }

    DesktopKeyboard& keyboard() { return keyboard_; }

private:
    QProcess process_;
    std::string output_;
    DesktopKeyboard keyboard_;
};

// The screen as the compositor shows it, kept in the test artifacts as NAME.png; `width`
// and `height` its size in pixels.
Picture desktopPicture(const std::string& name, int width = screenWidth, int height = screenHeight)
{
    const fs::path file = artifactsFolder() / (desktopName() + "-" + name + ".png");
    fs::remove(file);
    int status = -1;
    const std::string said =
        runCommand(quoted((scriptsFolder() / "lib" / "desktop-screenshot").string()) + ' ' + quoted(file.string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    Picture picture{width, height, {}};
    picture.pixels = runCommand("ffmpeg -v error -i " + quoted(file.string()) + " -f rawvideo -pix_fmt rgb24 -");
    return picture;
}

Box cardOf(const Box& window)
{
    return {window.x + cardMarginLeft, window.y + cardMarginTop, window.width - cardMarginLeft - cardMarginRight,
            window.height - cardMarginTop - cardMarginBottom};
}

// The HUD is seen on screen, over whatever the program draws: its red stop button (the
// ring around the white square) is there, and the program's green does not fill its card.
void expectHudSeen(const Hud& hud, const Picture& picture)
{
    ASSERT_TRUE(picture.valid());
    const Box stopRing{hud.stopX() + 7, hud.buttonY() - 2, 4, 4};
    EXPECT_GT(picture.shareNear(stopRing, tandryRed, 40), 0.5) << describeColour(picture.at(stopRing.x, stopRing.y));
    EXPECT_LT(picture.shareNear(cardOf(hud.window), programGreen), 0.5);
}

// The toast: the one card of the program 320 points wide.
std::optional<Box> waitForToast(double seconds)
{
    return waitForTandryWindow([](const Box& b) { return b.width == 320 + cardMarginLeft + cardMarginRight; }, seconds);
}

// `tandry --toggle`, as the user's shortcut runs it; again for a while when Tandry is still
// coming up (it says so and exits with 1). What the last try said when none did it.
::testing::AssertionResult toggle(TandrySession& session)
{
    TandrySession::CommandResult result;
    waitUntil(
        [&] {
            result = session.command({"--toggle"});
            return result.exitCode == 0
                   || (result.errors.find("not running") == std::string::npos
                       && result.errors.find("still starting") == std::string::npos);
        },
        90); // a loaded desktop's first D-Bus answers (the portal, GNOME's settings) come late
    if (result.exitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tandry --toggle ended with " << result.exitCode << ": " << result.errors
                                         << "\nTandry said: " << session.errors();
}

// Runs `tandry --toggle` while the desktop's chooser is answered as a user would: the
// monitor on GNOME, the screen's card on KDE (its first card is "New Virtual Output").
::testing::AssertionResult startAnsweringTheChooser(TandrySession& session)
{
    QProcess answer;
    answer.setProcessChannelMode(QProcess::MergedChannels);
    answer.start(QString::fromStdString((scriptsFolder() / "answer-screen-share").string()),
                 onGnome() ? QStringList{"--timeout", "90"} : QStringList{"--timeout", "90", "--nth", "2"});
    if (!answer.waitForStarted(10000))
        return ::testing::AssertionFailure() << "answer-screen-share did not start";
    if (auto toggled = toggle(session); !toggled)
        return toggled;
    answer.waitForFinished(120000);
    if (answer.exitStatus() != QProcess::NormalExit || answer.exitCode() != 0)
        return ::testing::AssertionFailure() << "the chooser: " << answer.readAll().toStdString();
    return ::testing::AssertionSuccess();
}

// The process that owns `name` on the session bus; empty when none does.
std::string busNameOwnerPid(const std::string& name)
{
    const std::string out = runCommand("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                                       "org.freedesktop.DBus.GetConnectionUnixProcessID " + name + " 2>/dev/null");
    const auto space = out.find(' ');
    const auto comma = out.find(',');
    return space == std::string::npos || comma == std::string::npos ? std::string() : out.substr(space + 1, comma - space - 1);
}

std::string portalBackendName()
{
    return onGnome() ? "org.freedesktop.impl.portal.desktop.gnome" : "org.freedesktop.impl.portal.desktop.kde";
}

} // namespace

// The program the user records is focused in full screen while the HUD and then the
// toast come up: both are seen over it, and every key typed meanwhile reaches the program.
// Once with the program started while recording (it comes up over the HUD), once with the
// HUD coming up over it; on an Xwayland window and on a native Wayland one.
void floatingWindowsStayAboveAndLeaveTheKeyboard(const char* backend)
{
    SCOPED_TRACE(std::string("the program on ") + backend);
    const std::string shot = std::string(backend) + "-";
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    // The first recording asks the desktop's chooser; the program is started after it.
    ASSERT_TRUE(startAnsweringTheChooser(session));
    const auto hud = waitForHud(30);
    ASSERT_TRUE(hud) << session.errors();

    FullScreenProgram program(backend);
    ASSERT_TRUE(program.waitUntilFocused(30)) << program.output();
    sleepFor(1); // the compositor done with the new window's full-screen state
    expectHudSeen(*hud, desktopPicture(shot + "hud-over-full-screen-program"));
    EXPECT_TRUE(program.typeReachesIt(letterA)) << program.output();

    // Stop: the toast comes up while the program is focused. On KDE's virtual back end the
    // screen sends no frame, so the toast there is the error one; a toast either way.
    ASSERT_TRUE(toggle(session));
    EXPECT_TRUE(program.typeReachesIt(letterS)) << program.output();
    const auto toast = waitForToast(30);
    ASSERT_TRUE(toast) << session.errors();
    sleepFor(0.5);
    const Picture withToast = desktopPicture(shot + "toast-over-full-screen-program");
    ASSERT_TRUE(withToast.valid());
    EXPECT_LT(withToast.shareNear(cardOf(*toast), programGreen), 0.5) << describeColour(withToast.at(toast->centerX(), toast->centerY()));
    EXPECT_TRUE(program.typeReachesIt(letterD)) << program.output();

    // The next recording starts through the restore token, its HUD over the focused program.
    ASSERT_TRUE(toggle(session));
    const auto secondHud = waitForHud(30);
    ASSERT_TRUE(secondHud) << session.errors();
    EXPECT_TRUE(program.typeReachesIt(letterF)) << program.output();
    sleepFor(0.5);
    expectHudSeen(*secondHud, desktopPicture(shot + "second-hud-over-full-screen-program"));
    EXPECT_EQ(program.focusLosses(), 0) << program.output();
    EXPECT_TRUE(toggle(session));
}

TEST(GnomeDesktop, FloatingWindowsStayAboveAFullScreenXwaylandProgramAndLeaveItTheKeyboard)
{
    floatingWindowsStayAboveAndLeaveTheKeyboard("x11");
}

TEST(GnomeDesktop, FloatingWindowsStayAboveAFullScreenWaylandProgramAndLeaveItTheKeyboard)
{
    floatingWindowsStayAboveAndLeaveTheKeyboard("wayland");
}

TEST(KdeDesktop, FloatingWindowsStayAboveAFullScreenXwaylandProgramAndLeaveItTheKeyboard)
{
    floatingWindowsStayAboveAndLeaveTheKeyboard("x11");
}

TEST(KdeDesktop, FloatingWindowsStayAboveAFullScreenWaylandProgramAndLeaveItTheKeyboard)
{
    floatingWindowsStayAboveAndLeaveTheKeyboard("wayland");
}

// The area picker over a full-screen program: one window covering the whole screen, the
// desktop's bars included, and dimming all of it.
void pickerCoversTheScreen(TandrySession& session, FullScreenProgram& program)
{
    ASSERT_TRUE(program.waitUntilFocused(30)) << program.output();
    // The compositor shows the program in full screen a moment after it has the focus
    // (longer on a loaded machine, drawing in software).
    Picture before;
    EXPECT_TRUE(waitUntil(
        [&] {
            before = desktopPicture("before-picker");
            return before.valid() && before.shareNear(Box{0, 0, screenWidth, screenHeight}, programGreen) > 0.99;
        },
        30))
        << describeColour(before.valid() ? before.at(5, 5) : 0);

    ASSERT_TRUE(toggle(session));
    const auto picker = waitForPicker(30);
    ASSERT_TRUE(picker) << session.errors();
    EXPECT_EQ(picker->x, 0);
    EXPECT_EQ(picker->y, 0);
    EXPECT_EQ(picker->width, screenWidth);
    EXPECT_EQ(picker->height, screenHeight);
    sleepFor(1);
    const Picture during = desktopPicture("picker-over-full-screen-program");
    ASSERT_TRUE(during.valid());
    // Every edge and corner dimmed: nothing of the program's own green is left.
    for (const Box& edge : {Box{0, 0, screenWidth, 40}, Box{0, screenHeight - 40, screenWidth, 40}, Box{0, 0, 40, screenHeight},
                            Box{screenWidth - 40, 0, 40, screenHeight}})
        EXPECT_LT(during.shareNear(edge, programGreen), 0.01) << edge << ": " << describeColour(during.at(edge.x + 1, edge.y + 1));
}

void pickerCoversTheScreen()
{
    TandrySession session(quickSettings("area"));
    ASSERT_TRUE(session.launch());
    FullScreenProgram program("x11");
    pickerCoversTheScreen(session, program);
}

// Escape, as the picker's hint says, leaves it, and the program has its keyboard back.
void escapeLeavesThePicker()
{
    TandrySession session(quickSettings("area"));
    ASSERT_TRUE(session.launch());
    FullScreenProgram program("x11");
    pickerCoversTheScreen(session, program);
    program.keyboard().press(0xff1b, 1);
    EXPECT_TRUE(waitUntil([] { return !waitForPicker(0); }, 15)) << "the picker is still up after Escape";
    EXPECT_TRUE(program.typeReachesIt(letterA)) << program.output();
}

TEST(GnomeDesktop, PickerCoversTheWholeScreenOverAFullScreenProgram) { pickerCoversTheScreen(); }
TEST(KdeDesktop, PickerCoversTheWholeScreenOverAFullScreenProgram) { pickerCoversTheScreen(); }
TEST(GnomeDesktop, EscapeLeavesThePickerAndGivesTheProgramItsKeyboardBack) { escapeLeavesThePicker(); }
TEST(KdeDesktop, EscapeLeavesThePickerAndGivesTheProgramItsKeyboardBack) { escapeLeavesThePicker(); }

// Escape pressed during the countdown while the user's program is focused: no recording
// starts (the chooser is never asked), and the program has its keyboard back after.
void escapeCancelsTheCountdown(const char* backend)
{
    SCOPED_TRACE(std::string("the program on ") + backend);
    TandrySession session(quickSettings("display", true));
    ASSERT_TRUE(session.launch());
    FullScreenProgram program(backend);
    ASSERT_TRUE(program.waitUntilFocused(30)) << program.output();

    QProcess chooser;
    chooser.setProcessChannelMode(QProcess::MergedChannels);
    chooser.start(QString::fromStdString((scriptsFolder() / "answer-screen-share").string()),
                  {"--timeout", "15", "--expect-none"});
    ASSERT_TRUE(chooser.waitForStarted(10000));
    ASSERT_TRUE(toggle(session));
    // The countdown's card: 120 points square plus the shadow's room, in the middle.
    const auto countdown = waitForTandryWindow(
        [](const Box& b) { return b.width == 120 + cardMarginLeft + cardMarginRight && b.height == 120 + cardMarginTop + cardMarginBottom; },
        15);
    ASSERT_TRUE(countdown) << session.errors();
    program.keyboard().press(0xff1b, 1);
    chooser.waitForFinished(60000);
    EXPECT_EQ(chooser.exitCode(), 0) << "the recording went on to the desktop's chooser: " << chooser.readAll().toStdString();
    EXPECT_TRUE(session.movies().empty());
    EXPECT_TRUE(program.typeReachesIt(letterA)) << program.output();
}

TEST(GnomeDesktop, EscapeCancelsTheCountdownWithAnXwaylandProgramFocused) { escapeCancelsTheCountdown("x11"); }
TEST(GnomeDesktop, EscapeCancelsTheCountdownWithAWaylandProgramFocused) { escapeCancelsTheCountdown("wayland"); }
TEST(KdeDesktop, EscapeCancelsTheCountdownWithAnXwaylandProgramFocused) { escapeCancelsTheCountdown("x11"); }
TEST(KdeDesktop, EscapeCancelsTheCountdownWithAWaylandProgramFocused) { escapeCancelsTheCountdown("wayland"); }

// Quitting Tandry while the desktop's chooser asks which screen to share: Tandry ends its
// portal session and quits, the chooser goes, nothing is left in the save folder, and the
// next recording (another program's here, as the user's next try) is asked for and made
// as usual. KDE's portal lives on through it all. GNOME's portal (43.1) falls over whenever
// a screen-cast request whose chooser is open is closed, whether by the program or by the
// portal itself once the program has gone: there the bus starts it again for the next one.
void quittingWhileTheChooserAsks()
{
    {
        TandrySession session(quickSettings("display"));
        ASSERT_TRUE(session.launch());
        QProcess chooser;
        chooser.setProcessChannelMode(QProcess::MergedChannels);
        chooser.start(QString::fromStdString((scriptsFolder() / "answer-screen-share").string()),
                      {"--timeout", "90", "--leave-open"});
        ASSERT_TRUE(chooser.waitForStarted(10000));
        ASSERT_TRUE(toggle(session));
        chooser.waitForFinished(120000);
        ASSERT_EQ(chooser.exitCode(), 0) << chooser.readAll().toStdString();
        const std::string frontend = busNameOwnerPid("org.freedesktop.portal.Desktop");
        const std::string backend = busNameOwnerPid(portalBackendName());
        ASSERT_FALSE(frontend.empty());
        ASSERT_FALSE(backend.empty());

        const auto quitting = std::chrono::steady_clock::now();
        EXPECT_EQ(session.quit(), 0);
        std::cout << "quit in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - quitting).count()
                  << " s with the chooser open\n";
        int gone = -1;
        const std::string said = runCommand(quoted((scriptsFolder() / "answer-screen-share").string())
                                                + " --until-gone --timeout 20 2>&1",
                                            &gone);
        EXPECT_EQ(gone, 0) << said;
        // A portal that falls over does so within a moment of its asker going.
        sleepFor(3);
        EXPECT_EQ(busNameOwnerPid("org.freedesktop.portal.Desktop"), frontend);
        const std::string backendNow = busNameOwnerPid(portalBackendName());
        if (onGnome())
            std::cout << "GNOME's portal " << (backendNow == backend ? "lived on" : "was started again") << '\n';
        else
            EXPECT_EQ(backendNow, backend) << "the desktop's portal ended; its log:\n"
                                           << runCommand("tail -n 20 \"$TANDRY_DESKTOP_LOGS\"/portal-*.log");
        EXPECT_TRUE(session.movies().empty());
    }
    // The next recording: on KDE a window, whose cast sends frames there.
    const QStringList recording = {"--duration", "3", "--codec", "h264", "--fps", "30", "--no-cursor"};
    PortalUser user;
    if (onGnome()) {
        const Recording made = user.record(recording, user.folder() / "next.mp4", QStringList{"--pick", ""});
        ASSERT_EQ(made.status, 0) << made;
        EXPECT_GT(videoFrames(user.folder() / "next.mp4"), 0);
    } else {
        TestWindow window;
        const Recording made = user.record(QStringList{"--window", "1"} + recording, user.folder() / "next.mp4",
                                           QStringList{"--pick", testWindowTitle});
        ASSERT_EQ(made.status, 0) << made;
        expectTheTestWindow(user.folder() / "next.mp4");
    }
}

namespace {

// What a screen reader reads in Tandry's windows on screen now (scripts/lib/accessible-names).
std::string readAloud()
{
    return runCommand(quoted((scriptsFolder() / "lib" / "accessible-names").string()) + " Tandry 2>&1");
}

// The panel: the framed window 300 points wide (and its scroll bar where it scrolls), or
// the card by the tray.
bool isPanel(const Box& b)
{
    return ((b.width >= 300 && b.width <= 310) || b.width == 300 + cardMarginLeft + cardMarginRight) && b.height > 150;
}

// Launches Tandry, readable by a screen reader, and opens its panel as the user does where
// the desktop has no tray: by launching it again.
std::optional<Box> launchAndOpenThePanel(TandrySession& session)
{
    QProcessEnvironment readable;
    readable.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (!session.launch(readable))
        return std::nullopt;
    waitUntil(
        [&] {
            const auto again = session.command({});
            return again.exitCode == 0 || again.errors.find("still starting") == std::string::npos;
        },
        90);
    return waitForTandryWindow(isPanel, 30);
}

} // namespace

// Window mode on a desktop whose own chooser picks the window (Tandry's picker cannot see
// Wayland windows): the panel says so under the mode picker, in words a screen reader
// reads out as well.
void windowModeSaysTheDesktopPicks()
{
    TandrySession session(quickSettings("window"));
    const auto panel = launchAndOpenThePanel(session);
    ASSERT_TRUE(panel) << session.errors();
    const std::string hint = "Your desktop asks which window to share when the recording starts.";
    std::string read;
    EXPECT_TRUE(waitUntil(
        [&] {
            read = readAloud();
            return read.find(hint) != std::string::npos;
        },
        60))
        << "read aloud:\n" << read;
    desktopPicture("window-mode-hint");
}

TEST(GnomeDesktop, WindowModeSaysTheDesktopsChooserPicksTheWindow) { windowModeSaysTheDesktopPicks(); }
TEST(KdeDesktop, WindowModeSaysTheDesktopsChooserPicksTheWindow) { windowModeSaysTheDesktopPicks(); }

namespace {

// The screen as Xwayland has it (in the layout's points, where Tandry's windows are).
Box rootWindow()
{
    Box root;
    const std::string info = runCommand("xwininfo -root");
    const auto read = [&](const char* label) {
        const auto at = info.find(label);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(label));
    };
    root.width = read("Width:");
    root.height = read("Height:");
    return root;
}

// The desktop's work area: the screen without GNOME's top bar.
Box workArea()
{
    const std::string said = runCommand("xprop -root _NET_WORKAREA");
    Box area;
    std::sscanf(said.c_str() + std::min(said.find('='), said.size()), "= %d, %d, %d, %d", &area.x, &area.y, &area.width,
                &area.height);
    return area;
}

// The screen's size in pixels: its size in points at the desktop's scale.
int desktopScale()
{
    const char* scale = std::getenv("TANDRY_GNOME_SCALE");
    return scale && *scale ? std::atoi(scale) : 1;
}

Picture desktopPictureOfThisScreen(const std::string& name)
{
    const Box root = rootWindow();
    return desktopPicture(name, root.width * desktopScale(), root.height * desktopScale());
}

// The pointer over Tandry's own windows, which are Xwayland's: XTest there, in points.
// (Mutter's remote desktop moves the pointer only by steps without a screen cast, and
// drops some of a new session's first ones.)
void pointer(const std::string& commands)
{
    int status = -1;
    const std::string said = runCommand("xdotool " + commands + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
}

// Where a control of Tandry's shown on screen is, as a screen reader finds it.
std::optional<Box> whereIs(const std::string& control)
{
    int status = -1;
    const std::string said =
        runCommand(quoted((scriptsFolder() / "lib" / "accessible-names").string()) + " Tandry " + quoted(control) + " 2>/dev/null", &status);
    Box box;
    if (status != 0 || std::sscanf(said.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4)
        return std::nullopt;
    return box;
}

bool inside(const Box& inner, const Box& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width
           && inner.y + inner.height <= outer.y + outer.height;
}

} // namespace

// GNOME has no tray: the panel is a window of its own, under the top bar and the window's
// title. On a short screen (2560x720 at 200 %: 360 points, 328 under the bar) the panel,
// its options open, stays inside the work area and scrolls, and "Quit Tandry", scrolled
// to with the wheel (where the screen reader says it is), quits.
TEST(GnomeDesktop, OptionsPanelWindowFitsAShortScreenAndQuitsFromIt)
{
    TandrySession session(quickSettings("display"));
    const auto closed = launchAndOpenThePanel(session);
    ASSERT_TRUE(closed) << session.errors();
    const Box area = workArea();
    ASSERT_GT(area.y, 10) << "no top bar in the work area";
    std::cout << "work area " << area << ", the panel " << *closed << '\n';
    EXPECT_TRUE(inside(*closed, area)) << *closed << " in " << area;

    sleepFor(0.5); // mapped before it takes the pointer
    // The settings button: the header's last button, 24 points square, 14 in from the corner
    // (the panel's right edge: before any scroll bar).
    pointer("mousemove " + std::to_string(closed->x + 300 - 14 - 12) + ' ' + std::to_string(closed->y + 14 + 12)
            + " sleep 0.1 click 1");
    // The options card comes (a panel that scrolls already keeps its height).
    ASSERT_TRUE(waitUntil([] { return readAloud().find("Quit Tandry") != std::string::npos; }, 15))
        << "the options did not open: " << readAloud();
    sleepFor(0.8); // the options slide in
    const auto open = waitForTandryWindow(isPanel, 5);
    ASSERT_TRUE(open);
    desktopPictureOfThisScreen("short-screen-options");
    EXPECT_TRUE(inside(*open, area)) << *open << " in " << area;

    // "Quit Tandry", at the options' foot: scrolled to with the wheel over the panel where
    // the screen is too short for it.
    std::optional<Box> quit;
    for (int turn = 0; turn < 8; ++turn) {
        quit = whereIs("Quit Tandry");
        if (quit && inside(*quit, *open))
            break;
        pointer("mousemove " + std::to_string(open->centerX()) + ' ' + std::to_string(open->centerY())
                + " sleep 0.1 click --repeat 5 --delay 50 5");
        sleepFor(0.5);
    }
    ASSERT_TRUE(quit && inside(*quit, *open)) << "Quit Tandry is out of reach: " << (quit ? *quit : Box{}) << " in "
                                              << *open;
    desktopPictureOfThisScreen("short-screen-options-scrolled");
    pointer("mousemove " + std::to_string(quit->centerX()) + ' ' + std::to_string(quit->centerY()) + " sleep 0.1 click 1");
    EXPECT_TRUE(waitUntil([&] { return session.command({"--toggle"}).exitCode == 1; }, 15)) << "Quit Tandry did not quit";
}

// The HUD and the toasts keep clear of GNOME's top bar: each inside the work area, on a
// monitor at 200 % too.
TEST(GnomeDesktop, HudAndToastKeepClearOfTheTopBar)
{
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    const Box area = workArea();
    ASSERT_GT(area.y, 10) << "no top bar in the work area";
    ASSERT_TRUE(startAnsweringTheChooser(session));
    const auto hud = waitForTandryWindow(
        [](const Box& b) { return b.height >= 60 && b.height <= 100 && b.width >= 150 && b.width <= 400 && b.width != 368; }, 30);
    ASSERT_TRUE(hud) << session.errors();
    sleepFor(0.5);
    desktopPictureOfThisScreen("hud-under-the-top-bar");
    EXPECT_TRUE(inside(cardOf(*hud), area)) << cardOf(*hud) << " in " << area;

    ASSERT_TRUE(toggle(session));
    const auto toast = waitForToast(30);
    ASSERT_TRUE(toast) << session.errors();
    sleepFor(0.5);
    desktopPictureOfThisScreen("toast-under-the-top-bar");
    EXPECT_TRUE(inside(cardOf(*toast), area)) << cardOf(*toast) << " in " << area;
    // At the top right, just under the bar.
    EXPECT_LE(cardOf(*toast).y, area.y + 24) << cardOf(*toast);
    EXPECT_GE(cardOf(*toast).x + cardOf(*toast).width, area.x + area.width - 24) << cardOf(*toast);
}

TEST(GnomeDesktop, QuittingWhileTheChooserAsksClosesItAndThePortalRecordsAgain) { quittingWhileTheChooserAsks(); }
TEST(KdeDesktop, QuittingWhileTheChooserAsksClosesItAndThePortalRecordsAgain) { quittingWhileTheChooserAsks(); }

// The camera bubble, switched on in the panel, stays above the program the user then puts
// in full screen, showing the camera's picture, and leaves the program the keyboard.
void cameraBubbleStaysAbove()
{
    ASSERT_TRUE(VirtualCamera::available()) << "the desktop script names no virtual camera";
    VirtualCamera camera("Desktop Camera");
    ASSERT_TRUE(waitUntil([&] { return camera.isListed(); }, 15)) << "the camera is not on the desktop's PipeWire";
    TandrySession session(quickSettings("display"));
    const auto panel = launchAndOpenThePanel(session);
    ASSERT_TRUE(panel) << session.errors();
    // The camera's switch ends the row whose title the screen reader finds.
    std::optional<Box> title;
    ASSERT_TRUE(waitUntil([&] { return (title = whereIs("Camera")).has_value(); }, 30)) << readAloud();
    const int panelLeft = panel->x + (panel->width == 300 + cardMarginLeft + cardMarginRight ? cardMarginLeft : 0);
    pointer("mousemove " + std::to_string(panelLeft + 260) + ' ' + std::to_string(title->centerY()) + " sleep 0.1 click 1");
    ASSERT_TRUE(waitUntil([&] { return session.setting("cameraEnabled") == "true"; }, 10)) << "the camera did not switch on";
    // The bubble: a 210-point circle with room for its shadow around it.
    const auto bubble = waitForTandryWindow([](const Box& b) { return b.width == 210 + 48 && b.height == 210 + 48; }, 30);
    ASSERT_TRUE(bubble) << session.errors();
    const Box circleMiddle{bubble->x + 24 + 50, bubble->y + 18 + 50, 110, 110};

    FullScreenProgram program("x11");
    ASSERT_TRUE(program.waitUntilFocused(30)) << program.output();
    // The program covers the screen, the bubble still over it.
    Picture picture;
    EXPECT_TRUE(waitUntil(
        [&] {
            picture = desktopPicture("bubble-over-full-screen-program");
            return picture.valid() && picture.shareNear(Box{0, 0, screenWidth, 40}, programGreen) > 0.99;
        },
        30))
        << "the program is not in full screen";
    ASSERT_TRUE(picture.valid());
    EXPECT_LT(picture.shareNear(circleMiddle, programGreen), 0.5) << describeColour(picture.at(circleMiddle.centerX(), circleMiddle.centerY()));
    EXPECT_TRUE(program.typeReachesIt(letterA)) << program.output();
    EXPECT_EQ(program.focusLosses(), 0) << program.output();
}

TEST(GnomeDesktop, CameraBubbleStaysAboveAFullScreenXwaylandProgramAndLeavesItTheKeyboard) { cameraBubbleStaysAbove(); }
TEST(KdeDesktop, CameraBubbleStaysAboveAFullScreenXwaylandProgramAndLeavesItTheKeyboard) { cameraBubbleStaysAbove(); }

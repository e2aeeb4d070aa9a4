#pragma once

// Recording through a desktop's ScreenCast portal whose chooser asks as it asks a user
// (scripts/with-gnome-desktop, scripts/with-kde-desktop): tandry-record runs while
// scripts/answer-screen-share answers the chooser, or watches that none comes up.

#include "e2e/DesktopSession.h"
#include "support/DisplayServer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

namespace portal_chooser {

namespace fs = std::filesystem;
using namespace e2e;

// What the desktop's chooser did while a recording started.
enum class Chooser { answered, notAsked, askedAgainstExpectation, failed };

inline const char* describe(Chooser chooser)
{
    switch (chooser) {
    case Chooser::answered: return "answered";
    case Chooser::notAsked: return "not asked";
    case Chooser::askedAgainstExpectation: return "asked although a restore token was stored";
    case Chooser::failed: return "could not be answered";
    }
    return "?";
}

struct Recording {
    int status = -1;
    std::string output;
    Chooser chooser = Chooser::failed;
    std::string chooserLog;
    double seconds = 0;
};

// One user of the program: the settings (and so the restore token) persist across runs.
class PortalUser {
public:
    PortalUser() { environment_.insert("XDG_CONFIG_HOME", QString::fromStdString((folder() / "config").string())); }

    fs::path folder() const { return fs::path(home_.path().toStdString()); }

    // tandry-record ARGS --out FILE; `pick` answers the chooser with that source, or (empty
    // optional) expects no chooser at all. `during` runs once the program has started.
    Recording record(const QStringList& arguments, const fs::path& movie, std::optional<QStringList> pick,
                     const std::function<void()>& during = {})
    {
        Recording result;
        QProcess answer;
        answer.setProcessChannelMode(QProcess::MergedChannels);
        QStringList answerArguments = {"--timeout", "120"};
        if (pick)
            answerArguments += *pick;
        else
            answerArguments += "--expect-none";
        answer.start(answerScript(), answerArguments);
        if (!answer.waitForStarted(10000))
            return result;

        const auto started = std::chrono::steady_clock::now();
        QProcess record;
        record.setProcessEnvironment(environment_);
        record.setProcessChannelMode(QProcess::MergedChannels);
        record.start(TANDRY_RECORD_BINARY, arguments + QStringList{"--out", QString::fromStdString(movie.string())});
        if (during && record.waitForStarted(10000))
            during();
        // The chooser is answered within a few seconds; the rest is the recording itself.
        if (!record.waitForFinished(150000)) {
            record.terminate();
            record.waitForFinished(20000);
        }
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.status = record.exitStatus() == QProcess::NormalExit ? record.exitCode() : -1;
        result.output = record.readAll().toStdString();

        if (!pick && answer.state() == QProcess::Running) {
            // Still watching for a chooser that never came.
            answer.terminate();
            answer.waitForFinished(10000);
            result.chooser = Chooser::notAsked;
        } else {
            answer.waitForFinished(30000);
            const int code = answer.exitStatus() == QProcess::NormalExit ? answer.exitCode() : -1;
            result.chooser = code == 0 ? (pick ? Chooser::answered : Chooser::notAsked)
                                       : code == 1 && !pick ? Chooser::askedAgainstExpectation : Chooser::failed;
        }
        result.chooserLog = answer.readAll().toStdString();
        return result;
    }

    std::string settings() const { return runCommand("cat " + quoted((folder() / "config").string()) + "/*/*.conf 2>/dev/null"); }

private:
    static QString answerScript()
    {
        const char* script = std::getenv("TANDRY_ANSWER_SCREEN_SHARE");
        return script ? QString(script) : QString("answer-screen-share");
    }

    QTemporaryDir home_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

// Frames actually stored in the movie's video stream.
inline int videoFrames(const fs::path& movie)
{
    const std::string out = runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                                       "-of csv=p=0 " + quoted(movie.string()) + " 2>/dev/null");
    return std::atoi(out.c_str());
}

// The movie's first frame as RGB.
inline Picture firstFrame(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    Picture picture{facts.width, facts.height, {}};
    picture.pixels = runCommand("ffmpeg -v error -i " + quoted(movie.string()) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return picture;
}

inline std::ostream& operator<<(std::ostream& out, const Recording& r)
{
    return out << "tandry-record ended with " << r.status << " after " << r.seconds << " s: " << r.output
               << "\nthe chooser " << describe(r.chooser) << ": " << r.chooserLog;
}

// The user's first recording: the chooser asks and is answered with `pick`, and the
// desktop's restore token is kept with the settings. A new run of the program: the token
// comes from the settings file, and the desktop shares the same source without asking.
// `check` looks at each movie.
template <class Check>
void recordAskingOnceThenThroughTheToken(const QStringList& arguments, const QStringList& pick, Check check)
{
    PortalUser user;
    const fs::path first = user.folder() / "first.mp4";
    const Recording asked = user.record(arguments, first, pick);
    ASSERT_EQ(asked.status, 0) << asked;
    EXPECT_EQ(asked.chooser, Chooser::answered) << asked;
    check(first);
    EXPECT_NE(user.settings().find("[screenCastRestoreToken]"), std::string::npos) << user.settings();

    const fs::path second = user.folder() / "second.mp4";
    const Recording restored = user.record(arguments, second, std::nullopt);
    ASSERT_EQ(restored.status, 0) << restored;
    EXPECT_EQ(restored.chooser, Chooser::notAsked) << restored;
    check(second);
    std::cout << "asked: " << asked.seconds << " s, restored: " << restored.seconds << " s (3 s recorded each)\n";
}

// An X11 window of 640x400 on Xwayland in one colour, redrawn all the time
// (tests/wayland/test-window.cpp), titled as the chooser is asked for it.
constexpr uint32_t testWindowColour = 0x3cb371;
constexpr int testWindowWidth = 640, testWindowHeight = 400;
const QString testWindowTitle = "Tandry test window";

class TestWindow {
public:
    TestWindow()
    {
        process_.start(TANDRY_TEST_WINDOW, {testWindowTitle, QString::number(testWindowWidth), QString::number(testWindowHeight),
                                            QString::number(testWindowColour, 16)});
        process_.waitForStarted(10000);
        // Mapped, so the desktop lists it among the windows it can share.
        waitUntil([] { return !runCommand("xdotool search --onlyvisible --name " + quoted(pattern()) + " 2>/dev/null").empty(); },
                  30);
    }
    ~TestWindow()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

    // As the user drags its edge: the window manager is asked for the new size.
    void resize(int width, int height) const
    {
        runCommand("xdotool search --name " + quoted(pattern()) + " windowsize " + std::to_string(width) + ' '
                   + std::to_string(height));
    }

private:
    static std::string pattern() { return '^' + testWindowTitle.toStdString() + '$'; }

    QProcess process_;
};

// The movie's last picture beside the test artifacts, named after the test.
inline void keepLastFrame(const fs::path& movie)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + '.' + test->name() + "-last-frame.png";
    runCommand("ffmpeg -v error -y -sseof -0.5 -i " + quoted(movie.string()) + " -update 1 -frames:v 1 "
               + quoted((artifactsFolder() / name).string()) + " 2>/dev/null");
}

// The bounding box of the pixels of about `rgb`; empty when there are none.
inline Box colourBox(const Picture& picture, uint32_t rgb)
{
    int left = picture.width, top = picture.height, right = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel = picture.at(x, y);
            bool close = true;
            for (int shift : {16, 8, 0})
                close = close && std::abs(int((pixel >> shift) & 0xff) - int((rgb >> shift) & 0xff)) <= 24;
            if (close) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    return right < 0 ? Box{} : Box{left, top, right - left + 1, bottom - top + 1};
}

// A recording of the test window: the window at its own pixel size (with whatever frame
// the desktop gives it), not the display's size with the window scaled into it.
inline void expectTheTestWindow(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    EXPECT_GE(facts.width, testWindowWidth);
    EXPECT_GE(facts.height, testWindowHeight);
    EXPECT_LT(facts.width, testWindowWidth + 100) << "not the window's size";
    EXPECT_LT(facts.height, testWindowHeight + 100) << "not the window's size";
    EXPECT_GT(facts.duration, 1.5);
    EXPECT_GT(videoFrames(movie), 0);
    EXPECT_TRUE(decodesCleanly(movie));
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    // Pixel for pixel: the window's 640x400 (give or take the codec's blur at its edges).
    const Box window = colourBox(picture, testWindowColour);
    EXPECT_NEAR(window.width, testWindowWidth, 4) << window << " in " << facts.width << 'x' << facts.height;
    EXPECT_NEAR(window.height, testWindowHeight, 4) << window << " in " << facts.width << 'x' << facts.height;
}

// The test window resized while it is recorded, to another shape: the movie keeps its
// first size, and the window stays whole inside it, scaled to fit without distortion.
inline void recordTheTestWindowResizedWhileRecorded(const QStringList& arguments)
{
    TestWindow window;
    PortalUser user;
    const fs::path movie = user.folder() / "window.mp4";
    bool resized = false;
    const Recording recording = user.record(arguments, movie, QStringList{"--pick", testWindowTitle}, [&] {
        if (!display_server::recordingHasBegun(movie))
            return;
        sleepFor(1.5);
        window.resize(800, 250);
        resized = true;
    });
    ASSERT_EQ(recording.status, 0) << recording;
    ASSERT_TRUE(resized) << recording;
    const MovieFacts facts = probe(movie);
    const Box first = colourBox(firstFrame(movie), testWindowColour);
    EXPECT_NEAR(first.width, testWindowWidth, 4) << first;
    EXPECT_NEAR(first.height, testWindowHeight, 4) << first;
    EXPECT_TRUE(decodesCleanly(movie));

    const Picture last = frameNearEnd(movie, 0.5);
    ASSERT_TRUE(last.valid());
    const Box after = colourBox(last, testWindowColour);
    keepLastFrame(movie);
    // 800x250 shrunk into the first size: as wide as it fits, its shape kept.
    ASSERT_GT(after.height, 0);
    EXPECT_NEAR(double(after.width) / after.height, 800.0 / 250.0, 0.15) << after << " in " << facts.width << 'x' << facts.height;
    EXPECT_GT(after.width, facts.width * 0.9) << after;
    EXPECT_LE(after.x + after.width, facts.width);
    EXPECT_LE(after.y + after.height, facts.height);
}

// Records with the hot key as a user would on a desktop whose chooser asks: the key is
// pressed until the chooser has come and been answered with `pick` (the desktop's service
// may pick a new shortcut up late, and a press while a recording starts is refused, so one
// press too many does nothing), and again after a few seconds to stop. The saved movie.
inline std::optional<fs::path> recordByHotKey(TandrySession& tandry, const std::function<void()>& pressHotKey,
                                              const QString& pick)
{
    const size_t before = tandry.movies().size();
    QProcess answer;
    answer.setProcessChannelMode(QProcess::MergedChannels);
    answer.start(qEnvironmentVariable("TANDRY_ANSWER_SCREEN_SHARE"), {"--timeout", "120", "--pick", pick});
    if (!answer.waitForStarted(10000)) {
        ADD_FAILURE() << "the chooser's answerer did not start";
        return std::nullopt;
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            pressHotKey();
            return answer.waitForFinished(10000);
        },
        120))
        << "the key brought no chooser up; " << tandry.errors();
    EXPECT_EQ(answer.exitCode(), 0) << answer.readAll().toStdString();
    if (!waitUntil([&] { return tandry.movies().size() == before + 1; }, 30)) {
        ADD_FAILURE() << "the key started no recording; " << tandry.errors();
        return std::nullopt;
    }
    sleepFor(3);

    pressHotKey();
    const auto movie = tandry.waitForSavedMovie(30, before + 1);
    EXPECT_TRUE(movie) << "the key did not stop the recording; " << tandry.errors();
    return movie;
}

} // namespace portal_chooser

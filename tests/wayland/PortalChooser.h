#pragma once

// Recording through a desktop's ScreenCast portal whose chooser asks as it asks a user
// (scripts/with-gnome-desktop, scripts/with-kde-desktop): tandry-record runs while
// scripts/answer-screen-share answers the chooser, or watches that none comes up.

#include "e2e/DesktopSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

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

// An X11 window of 640x400 on Xwayland, light grey inside, with its text at the top left.
class TestWindow {
public:
    TestWindow()
    {
        process_.start("xmessage", {"-geometry", "640x400+300+300", "-bg", "#e0e0e0", "Tandry test window"});
        process_.waitForStarted(10000);
        // Mapped, so the desktop lists it among the windows it can share.
        waitUntil([] { return !runCommand("xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null").empty(); }, 30);
    }
    ~TestWindow()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

// A recording of the test window: its light grey fills the middle of the picture, not the
// desktop around it.
inline void expectTheTestWindow(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    EXPECT_GT(facts.width, 0);
    EXPECT_GT(facts.height, 0);
    EXPECT_GT(facts.duration, 1.5);
    EXPECT_GT(videoFrames(movie), 0);
    EXPECT_TRUE(decodesCleanly(movie));
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    EXPECT_GT(picture.shareNear(Box{picture.width / 4, picture.height / 4, picture.width / 2, picture.height / 2}, 0xe0e0e0),
              0.9)
        << describeColour(picture.at(picture.width / 2, picture.height / 2));
}

} // namespace portal_chooser

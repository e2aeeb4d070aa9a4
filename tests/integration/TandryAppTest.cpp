// The whole program on the private desktop: it starts, its icon is embedded in the tray,
// a second launch leaves at once, and every termination signal ends it cleanly.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

// Reads WM_CLASS as a STRING of at most 256 32-bit units and returns an empty string when there is
// no reply. WM_CLASS holds two NUL-terminated names, and turning each NUL into a space makes
// "a\0b\0" into "a b ", so a prefix test on "tandry " matches the first name exactly.
std::string windowClass(xcb_connection_t* c, xcb_window_t window)
{
    auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    // xcb replies are malloc'd, so the unique_ptr frees them with free on every return path.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
    if (!reply)
        return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
    for (char& ch : value)
        if (ch == '\0')
            ch = ' ';
    return value;
}

// Whether a window of class "tandry" sits inside a window of tint2, the tray.
bool iconInTray(xcb_connection_t* c, xcb_window_t window, bool insideTray)
{
    // A depth-first walk of the window tree. Once a window whose class contains "tint2" is passed,
    // insideTray stays true for all of its descendants, so a "tandry" window only counts below the
    // tray and never at top level.
    const std::string cls = windowClass(c, window);
    if (insideTray && cls.rfind("tandry ", 0) == 0)
        return true;
    insideTray = insideTray || cls.find("tint2") != std::string::npos;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &free);
    // A failed query (for example a window already gone) ends only this branch; siblings are still
    // searched.
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (iconInTray(c, children[i], insideTray))
            return true;
    return false;
}

// Opens a fresh connection on each call so every poll sees the current tree. A connection error
// gives false, and the connection is closed either way.
bool trayShowsTandry()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool shown = !xcb_connection_has_error(c)
                       && iconInTray(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, false);
    xcb_disconnect(c);
    return shown;
}

// Polls every 50 ms for up to 15 s by default. The last done() call lets a condition met right at
// the deadline still count.
template <class Predicate>
bool waitUntil(Predicate done, int milliseconds = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QThread::msleep(50);
    return done();
}

class TandryApp : public ::testing::Test {
protected:
    // Both processes get the same environment, so the second launch runs under the same home as
    // the first.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings and autostart entries stay in the test's own home.
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        // Under the leak checker, what system libraries keep until exit is not the app's.
        env.insert("LSAN_OPTIONS", "suppressions=" TANDRY_LSAN_SUPPRESSIONS);
        first.setProcessEnvironment(env);
        second.setProcessEnvironment(env);
    }
    // Only processes still running are killed, so a test that stops early leaves no app holding
    // the tray for the next one.
    void TearDown() override
    {
        for (QProcess* p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    void launch()
    {
        first.start(TANDRY_BINARY, {});
        ASSERT_TRUE(first.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([] { return trayShowsTandry(); })) << "no tray icon";
    }

    QTemporaryDir home;
    QProcess first;
    QProcess second;
};

TEST_F(TandryApp, ShowsTrayIconKeepsOneInstanceAndQuitsOnSigterm)
{
    launch();

    // The second launch must end on its own with code 0 and the exact message while the first
    // keeps running.
    second.start(TANDRY_BINARY, {});
    ASSERT_TRUE(second.waitForFinished(10000)) << "a second instance kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError().trimmed().toStdString(), "Tandry is already running.");
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate(); // SIGTERM
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(waitUntil([] { return !trayShowsTandry(); }));

    // The lock went with the process: the next launch runs.
    launch();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
}

TEST_F(TandryApp, InterruptAndHangupQuitCleanlyToo)
{
    for (int signal : {SIGINT, SIGHUP}) {
        launch();
        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(10000)) << "signal " << signal;
        // A process killed by a signal is reported by QProcess as a crash, so NormalExit with code
        // 0 means the app handled the signal and exited itself.
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(first.exitCode(), 0) << "signal " << signal;
        // The result is not asserted; waiting lets the icon go before the next launch, so its tray
        // check is not met by the old icon.
        waitUntil([] { return !trayShowsTandry(); });
    }
}

} // namespace

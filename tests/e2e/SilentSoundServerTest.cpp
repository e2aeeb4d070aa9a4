// A sound server that takes connections but never answers them (a stuck or overloaded
// one): the program still starts, its panel opens, the hot key records, and it quits at
// once; it says once that the sound server is not answering.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
const char* const silentMessage = "The sound server isn't answering, so Tandry can't list microphones or record sound.";

// A unix socket that accepts every connection and never reads or writes a byte.
class SilentSoundServer {
public:
    SilentSoundServer()
    {
        path_ = dir_.filePath("native").toStdString();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
              && ::listen(listener_, 64) == 0;
        if (ok_)
            thread_ = std::thread([this] {
                for (;;) {
                    const int client = ::accept(listener_, nullptr, nullptr);
                    if (client < 0 || stopping_)
                        break;
                    clients_.push_back(client); // held open, never answered
                    ++accepted_;
                }
            });
    }
    ~SilentSoundServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        for (int client : clients_)
            ::close(client);
        ::close(listener_);
    }

    bool ok() const { return ok_; }
    int accepted() const { return accepted_; }
    QString address() const { return QString::fromStdString("unix:" + path_); }

private:
    QTemporaryDir dir_{"/tmp/tandry-silent-XXXXXX"};
    std::string path_;
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(SilentSoundServer, LaunchPanelHotKeyAndQuitGoOnAndItIsSaidOnce)
{
    SilentSoundServer server;
    ASSERT_TRUE(server.ok());
    // Sound is off, so a recording needs nothing of the sound server.
    TandrySession tandry({{"captureMode", "display"},
                          {"countdownEnabled", "false"},
                          {"systemAudioEnabled", "false"},
                          {"micEnabled", "false"}});
    QProcessEnvironment silent;
    silent.insert("PULSE_SERVER", server.address());
    ASSERT_TRUE(tandry.launch(silent)) << tandry.errors();
    const auto tray = waitForTrayIcon(20);
    ASSERT_TRUE(tray) << "the program did not come up; " << tandry.errors();
    EXPECT_GE(server.accepted(), 1) << "the program never asked the silent server";
    EXPECT_TRUE(tandry.waitForError(silentMessage, 10)) << tandry.errors();

    click(tray->centerX(), tray->centerY());
    const auto panel = waitForTandryWindow([](const Box& b) { return b.width == panelWindowWidth && b.height > 200; }, 10);
    ASSERT_TRUE(panel) << "the panel did not open; " << tandry.errors();
    screenshotNow("silent-sound-server-panel");
    click(tray->centerX(), tray->centerY());

    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud(15)) << "the hot key did not start a recording; " << tandry.errors();
    sleepFor(1.5);
    xdotool("key super+alt+r");
    const auto movie = tandry.waitForSavedMovie(20);
    ASSERT_TRUE(movie) << tandry.errors();
    EXPECT_GT(probe(*movie).duration, 0.5);

    EXPECT_EQ(occurrences(tandry.errors(), silentMessage), 1u) << tandry.errors();
    // quit() gives the program 8 seconds before it kills it.
    EXPECT_EQ(tandry.quit(), 0) << tandry.errors();
}

} // namespace

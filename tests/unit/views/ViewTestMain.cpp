// The view tests draw offscreen with a QApplication of their own, on a private session bus
// when dbus-daemon is available, so desktop calls never reach the user's desktop.

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/types.h>

namespace {

pid_t privateBusPid = 0;

void startPrivateBus()
{
    FILE* pipe = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!pipe)
        return;
    char address[1024] = {};
    char pid[64] = {};
    const bool read = fgets(address, sizeof address, pipe) && fgets(pid, sizeof pid, pipe);
    pclose(pipe);
    if (!read)
        return;
    std::string text = address;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    privateBusPid = pid_t(std::atol(pid));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    startPrivateBus();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (privateBusPid > 0)
        kill(privateBusPid, SIGTERM);
    return status;
}

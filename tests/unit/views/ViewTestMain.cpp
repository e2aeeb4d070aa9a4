// The view tests draw offscreen with a QApplication of their own, on a private session bus
// when dbus-daemon is available, so desktop calls never reach the user's desktop.

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <sys/types.h>

namespace {

pid_t privateBusPid = 0;

// A session bus that starts no service on demand: a test meets only the stand-ins it put
// there itself, never a portal or file manager installed on the machine.
const char* privateBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void startPrivateBus()
{
    char configPath[] = "/tmp/tandry-view-bus-XXXXXX";
    const int configFile = mkstemp(configPath);
    if (configFile < 0)
        return;
    const bool written = write(configFile, privateBusConfig, strlen(privateBusConfig)) == ssize_t(strlen(privateBusConfig));
    close(configFile);
    if (!written)
        return;
    const std::string command = std::string("dbus-daemon --config-file=") + configPath
        + " --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // The daemon has read its configuration by the time it prints its address.
    if (!pipe)
        return;
    char address[1024] = {};
    char pid[64] = {};
    const bool read = fgets(address, sizeof address, pipe) && fgets(pid, sizeof pid, pipe);
    pclose(pipe);
    unlink(configPath);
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
    // Keys and settings are written as on a desktop without a spelling of its own.
    unsetenv("XDG_CURRENT_DESKTOP");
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

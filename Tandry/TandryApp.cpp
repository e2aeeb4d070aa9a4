// The process entry: one instance per user, a tray application with no task-bar entry,
// the object graph built once the event loop runs, and one shutdown before the end
// whichever way the end comes (the menu, SIGTERM, SIGINT, SIGHUP, the session ending, the
// display lost).

#include "InstanceCommands.h"
#include "PlatformLoader.h"
#include "TandryApplication.h"
#include "TandryCommandLine.h"
#include "desktop/ProcessExit.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Termination signals arrive through a pipe, so the handler only writes a byte and the
// quit itself happens on the main thread as an ordinary event.
class QuitSignals {
public:
    // False when the pipe or the handlers cannot be set up; the default actions then stay.
    bool install()
    {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        writeEnd_ = fds_[1];
        struct sigaction action = {};
        action.sa_handler = &QuitSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            if (::sigaction(signal, &action, nullptr) != 0)
                return false;
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char bytes[16];
            while (::read(fds_[0], bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::quit();
        });
        return true;
    }

private:
    static void handle(int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(writeEnd_, &byte, 1);
        errno = saved;
    }

    static inline int writeEnd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

// The application's launch and terminate hooks.
class AppDelegate {
public:
    explicit AppDelegate(const PlatformLoader& platform) : platform_(platform) {}

    void applicationDidFinishLaunching()
    {
        app_ = std::make_unique<TandryApplication>(platform_);
        // Qt ends the process with exit() when its display connection breaks (the X server
        // or Xwayland died): that way out must finish the recording too, or the movie is
        // left without its index. Our own ways out never call exit() (see main), so this
        // runs only then, while the delegate is still here. Registered once the services
        // are up, so it runs before the exit-time teardown of those they use (the
        // session bus's connections, for one).
        ::on_exit(
            [](int status, void* delegate) {
                static_cast<AppDelegate*>(delegate)->applicationWillTerminate();
                exitWithoutLibraryTeardown(status);
            },
            this);
    }

    // Reached from every way out; only the first call acts.
    void applicationWillTerminate()
    {
        if (terminated_)
            return;
        terminated_ = true;
        if (app_)
            app_->shutdown();
    }

private:
    const PlatformLoader& platform_;
    std::unique_ptr<TandryApplication> app_;
    bool terminated_ = false;
};

class TandryMain {
public:
    static int main(int argc, char** argv)
    {
        // Answered before any display is opened, so they work in a bare terminal.
        const TandryCommandLine commandLine = TandryCommandLine::parse(argc, argv);
        // Every argument is ours and read above. Qt takes some words of a command line as
        // its own (a GUI application reads "--display 0" as the X display to open), so it
        // is given the program's name only.
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        switch (commandLine.action) {
        case TandryCommandLine::Action::help:
            std::fputs(TandryCommandLine::usage(), stdout);
            return 0;
        case TandryCommandLine::Action::version:
            std::puts("tandry " TANDRY_VERSION);
            return 0;
        case TandryCommandLine::Action::usageError:
            std::fprintf(stderr, "%s\n", commandLine.error.c_str());
            return 2;
        case TandryCommandLine::Action::toggle:
        case TandryCommandLine::Action::record:
        case TandryCommandLine::Action::stop:
            return InstanceCommands::runFromCommandLine(qtArgc, qtArgv, commandLine);
        case TandryCommandLine::Action::run:
            break;
        }
        const PlatformLoader platform = PlatformLoader::forSession();
        platform.chooseWindowSystem();

        // One instance per user: the lock is released by the system when this process
        // ends, however it ends, and a lock left by a dead process is taken over.
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty())
            runtime = QDir::tempPath();
        QLockFile instanceLock(QDir(runtime).filePath("tandry.lock"));
        instanceLock.setStaleLockTime(0);
        if (!instanceLock.tryLock(0)) {
            if (instanceLock.error() == QLockFile::LockFailedError) {
                std::fputs("Tandry is already running.\n", stderr);
                // Launched again from a menu or launcher: show the running copy's panel.
                QCoreApplication application(qtArgc, qtArgv);
                InstanceCommands::send("open", false);
                return 0;
            }
            std::fputs("Tandry can't check for another running copy; starting anyway.\n", stderr);
        }

        QApplication application(qtArgc, qtArgv);
        QApplication::setApplicationName("Tandry");
        QApplication::setQuitOnLastWindowClosed(false);

        QuitSignals quitSignals;
        quitSignals.install();

        AppDelegate delegate(platform);
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });

        QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });

        const int status = QApplication::exec();
        delegate.applicationWillTerminate();
        return status;
    }
};

// Everything of ours is gone when TandryMain::main returns: the lock, the windows, the
// finished movie.
int main(int argc, char** argv) { exitWithoutLibraryTeardown(TandryMain::main(argc, argv)); }

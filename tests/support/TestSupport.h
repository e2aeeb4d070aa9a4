#pragma once

// Helpers shared by the test programs.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// The process's application object, created on first use with the given type. Each test
// program makes one kind; two application objects never exist at once.
template <class Application>
Application& testApplication()
{
    static int argc = 1;
    static char name[] = "tandry_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new Application(argc, argv);
    auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    if (!app) { // a lesser kind made by another test of this program: widgets would crash
        std::fprintf(stderr, "tests: this program needs one kind of application object; an earlier test made "
                             "another\n");
        std::abort();
    }
    return *app;
}

// Runs the event loop until `done` holds or `milliseconds` have passed; whether it holds.
// The bound only ends a failing test.
template <class Predicate>
bool pumpUntil(Predicate done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for `milliseconds`: lets the X server, the window manager and Qt
// settle.
inline void pumpFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs a shell command and returns its standard output; `exitCode` gets its exit status
// (-1 when it did not exit normally).
inline std::string runCommand(const std::string& command, int* exitCode = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[8192];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Restores an environment variable on the way out.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

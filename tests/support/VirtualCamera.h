#pragma once

// A camera served by the test desktop's private PipeWire (scripts/with-desktop): a moving
// test pattern at 640x480, 30 fps, for as long as the object lives or until unplugged.

#include "support/TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <string>

class VirtualCamera {
public:
    enum class Kind { moving, stalled };

    // `pattern`: a videotestsrc pattern ("smpte" scrolls sideways; "red", "blue" are plain).
    explicit VirtualCamera(QString name, Kind kind = Kind::moving, QString pattern = QStringLiteral("smpte"))
        : name_(std::move(name))
    {
        const char* tool = std::getenv("TANDRY_VIRTUAL_CAMERA");
        if (!tool)
            return;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromLocal8Bit(tool), {name_, kind == Kind::stalled ? QStringLiteral("stalled") : pattern});
    }
    ~VirtualCamera() { unplug(); }
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Without it, the test runs outside scripts/with-desktop and cannot have a camera.
    static bool available() { return std::getenv("TANDRY_VIRTUAL_CAMERA") != nullptr; }

    const QString& name() const { return name_; }

    // Whether PipeWire lists the camera now.
    bool isListed() const
    {
        const std::string nodes = runCommand("pw-cli ls Node 2>/dev/null");
        return nodes.find("node.description = \"" + name_.toStdString() + "\"") != std::string::npos;
    }

    // The source is killed at once, as when a camera's cable is pulled.
    void unplug()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Frozen: PipeWire keeps listing it, but nothing answers any more.
    void freeze() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(process_.processId()), SIGCONT); }

private:
    QString name_;
    QProcess process_;
};

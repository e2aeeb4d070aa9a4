#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QTimer;

// Waits, with the event loop running, until what the X server shows has caught up with
// the windows just taken off it. Without a compositing manager an unmapped window's pixels
// stay on the screen until the windows it covered draw themselves again; a picture of the
// screen taken at once would still show it. Settled means: `gone` answers true, and the
// screen has been still (no drawing anywhere) for a short while since, or a longer while
// has passed in all (a video playing somewhere never keeps the wait going for long).
class X11ScreenSettle : public QObject {
    Q_OBJECT
public:
    static constexpr int quietMs = 60;
    static constexpr int limitMs = 600;

    // Runs `settled` once, in a later event-loop step, unless this object is destroyed
    // first. Without an X server it runs at the next step.
    X11ScreenSettle(std::function<bool()> gone, std::function<void()> settled, QObject* parent = nullptr);
    ~X11ScreenSettle() override;

private:
    void check();
    void done();

    struct Watch;
    std::unique_ptr<Watch> watch_;
    std::function<bool()> gone_;
    std::function<void()> settled_;
    QTimer* timer_;
};

/*
 * Keeps the recording's on-screen extras in step. show makes the HUD once and reuses it, adds a
 * frame when an area is given, and starts the coarse tick timer. tearDown stops the timer, fades
 * the HUD out and destroys the frame.
 */
#include "control/RecordingChrome.h"

#include "control/RecorderWindows.h"

#include <QTimer>

RecordingChrome::RecordingChrome(RecorderWindows& windows, RecorderController& recorder,
                                 std::chrono::milliseconds tickInterval, std::function<void()> onTick, QObject* parent)
    : QObject(parent), windows_(windows), recorder_(recorder)
{
    timer_ = new QTimer(this);
    timer_->setInterval(tickInterval);
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, std::move(onTick));
}

RecordingChrome::~RecordingChrome() = default;

bool RecordingChrome::timerRunning() const { return timer_->isActive(); }

void RecordingChrome::show(QScreen* screen, const std::optional<QRectF>& area)
{
    if (!hud_)
        hud_ = windows_.makeHud(recorder_);
    hud_->showOn(screen);
    if (area) {
        // Assigning replaces a frame left from an earlier show, which destroys it.
        areaFrame_ = windows_.makeAreaFrame(*area);
        areaFrame_->show();
    }
    timer_->start();
}

void RecordingChrome::tearDown()
{
    timer_->stop();
    if (hud_)
        hud_->hide(true);
    areaFrame_.reset();
}

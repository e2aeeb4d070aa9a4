#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class GlassIconButton;
class GlassLabel;
class QAbstractButton;
class QSequentialAnimationGroup;

// The heads-up display of a running recording, in one 42-point row: a pulsing red dot with
// the elapsed time, then pause/resume, stop and discard. It holds no recording state: the
// owner sets whether the recording is paused and the elapsed seconds, and receives the
// three commands.
class RecordingHUDView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingHUDView(QWidget* parent = nullptr);

    void setPaused(bool paused);
    bool isPaused() const { return paused_; }
    void setElapsed(double seconds);
    QString elapsedText() const;

    std::function<void()> onTogglePause;
    std::function<void()> onStop;
    std::function<void()> onDiscard;

    GlassIconButton* pauseResumeButton() const { return pauseResume_; }
    QAbstractButton* stopButton() const { return stop_; }
    GlassIconButton* discardButton() const { return discard_; }

    // The dot as drawn now.
    QColor dotColor() const;
    qreal dotOpacity() const { return dotOpacity_; }
    // Set once, the first time the view is shown; from then on the dot pulses whenever the
    // recording is not paused and the view is on screen.
    bool pulse() const { return pulse_; }
    bool isPulsing() const;

    static constexpr int pulseHalfPeriodMs = 900;
    static constexpr qreal pulseLowOpacity = 0.35;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updatePulse();
    void applyPhase(bool animated);

    bool paused_ = false;
    bool pulse_ = false;
    qreal dotOpacity_ = 1.0;
    QWidget* dot_ = nullptr;
    GlassLabel* elapsed_ = nullptr;
    GlassIconButton* pauseResume_ = nullptr;
    QAbstractButton* stop_ = nullptr;
    GlassIconButton* discard_ = nullptr;
    QSequentialAnimationGroup* pulseAnimation_ = nullptr;
};

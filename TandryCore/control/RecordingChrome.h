#pragma once

#include <QObject>
#include <QRectF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AreaFrame;
class HudWindow;
class QScreen;
class QTimer;
class RecorderController;
class RecorderWindows;

// What is on screen while a recording runs, besides the recorded picture: the HUD, the
// frame around a recorded area, and the timer that has the recorded time read. Shown when
// a recording begins and taken down when it ends; the HUD window is made once and kept.
// Main thread only.
class RecordingChrome : public QObject {
    Q_OBJECT
public:
    // `onTick` runs every `tickInterval` while the chrome is up.
    RecordingChrome(RecorderWindows& windows, RecorderController& recorder, std::chrono::milliseconds tickInterval,
                    std::function<void()> onTick, QObject* parent = nullptr);
    ~RecordingChrome() override;

    // The HUD on `screen`, the frame around `area` (Qt's global coordinates) when an area is
    // recorded, and the timer.
    void show(QScreen* screen, const std::optional<QRectF>& area);
    // Stops the timer, fades the HUD out and removes the frame; harmless when not up.
    void tearDown();
    bool timerRunning() const;

private:
    RecorderWindows& windows_;
    RecorderController& recorder_;
    std::unique_ptr<HudWindow> hud_;
    std::unique_ptr<AreaFrame> areaFrame_;
    QTimer* timer_ = nullptr;
};

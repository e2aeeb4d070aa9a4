#pragma once

#include "settings/CaptureOptions.h"
#include "selection/SelectionResult.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QScreen;
class RecorderController;
class ToastModel;

// The floating windows the recorder owns, seen only as far as the recorder drives them.
// Each real window follows the recorder's observable state on its own.

class CountdownWindow {
public:
    virtual ~CountdownWindow() = default;
    // Centres the card on `screen` and shows it, taking the keyboard so Escape reaches it.
    virtual void showOn(QScreen* screen) = 0;
    // At once, without animation.
    virtual void hideNow() = 0;
    virtual bool isVisible() const = 0;
    std::function<void()> onEscapePressed;
};

class HudWindow {
public:
    virtual ~HudWindow() = default;
    // Centred 22 points above the bottom of the screen's work area; never takes the keyboard.
    virtual void showOn(QScreen* screen) = 0;
    virtual void hide(bool animated) = 0;
    virtual bool isVisible() const = 0;
};

class ToastWindow {
public:
    virtual ~ToastWindow() = default;
    // Places the card at the top right of the first screen's work area and fades it in;
    // a visible toast is replaced in place.
    virtual void present() = 0;
    virtual void hide(bool animated) = 0;
    virtual bool containsPointer() const = 0;
};

// The frame around a recorded area; made for one recording, gone when destroyed.
class AreaFrame {
public:
    virtual ~AreaFrame() = default;
    virtual void show() = 0;
};

class CameraBubbleWindow {
public:
    virtual ~CameraBubbleWindow() = default;
    // Shows the preview of that camera (absent: the default one), switching cameras when
    // already up.
    virtual void show(const std::optional<QString>& deviceID) = 0;
    // Hides the bubble and stops the camera.
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual uint32_t windowID() const = 0;
    // The camera asked for gives no picture (it failed to start, stalled or was
    // unplugged): a sentence for the user, once per camera shown.
    std::function<void(const QString& message)> onCameraProblem;
};

// The full-screen picker; made for one pick.
class SelectionOverlayWindow {
public:
    virtual ~SelectionOverlayWindow() = default;
    // Covers every screen. `completion` runs exactly once, on the main thread, with the
    // pick or with nothing.
    virtual void begin(std::function<void(std::optional<SelectionResult>)> completion) = 0;
    // Ends the pick with `result` (nothing cancels); harmless after the end.
    virtual void finish(std::optional<SelectionResult> result) = 0;
};

// Makes the windows above and answers the questions about the desktop that the recorder
// asks. Main thread only.
class RecorderWindows {
public:
    // How the window of a window recording is picked on this desktop.
    enum class WindowPick {
        ownPicker,      // Tandry's picker lists the windows and the user clicks one
        desktopChooser, // the desktop's own chooser asks when the recording starts
        none,           // no single window can be recorded here
    };

    virtual ~RecorderWindows() = default;

    // Read by the options panel, which says how window mode picks where it is not Tandry's
    // own picker.
    virtual WindowPick windowPick() const { return WindowPick::ownPicker; }

    // Primary first.
    virtual QList<QScreen*> screens() const = 0;
    virtual std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController& recorder) = 0;
    virtual std::unique_ptr<HudWindow> makeHud(RecorderController& recorder) = 0;
    virtual std::unique_ptr<ToastWindow> makeToast(ToastModel& model) = 0;
    // `area` in Qt's global coordinates.
    virtual std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF& area) = 0;
    virtual std::unique_ptr<CameraBubbleWindow> makeCameraBubble() = 0;
    // The window list is read here in window mode.
    virtual std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode mode) = 0;
    // A modal folder chooser that starts in `start` and may create folders; nothing on cancel.
    virtual std::optional<QString> chooseFolder(const QString& start) = 0;
};

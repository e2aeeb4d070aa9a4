#pragma once

#include "control/RecorderWindows.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class BubblePanel;
class CameraSession;
class DefaultsStore;
class PreviewView;
class QPropertyAnimation;
class QTimer;

// The round live camera preview that floats above every window, so the user's face ends
// up in display and area recordings. Three sizes, cycled by a double click around the
// bubble's centre; dragged anywhere by its circle. Size and position (the circle's; its
// shadow lies around it) are kept in the defaults store and restored at the next launch,
// or the bubble goes to the bottom-left corner when the stored position is on no display
// any more.
//
// The camera itself is driven on its own queue (CameraSession), so no call here blocks,
// whatever the camera does. Without a picture (no camera attached, or one that is busy,
// refused, unplugged, or sends nothing for `stallAfterMs`) the bubble is a black circle
// inside its ring, and a camera that was asked for and fails says so once through
// onCameraProblem. Cameras plugged in or out while the bubble is up are followed at once:
// the chosen camera (or the default one) is opened as soon as it is there. Main thread
// only.
class CameraBubble final : public QObject, public CameraBubbleWindow {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> diameters{150, 210, 290};
    static constexpr int defaultSizeIndex = 1;
    static constexpr int cornerInset = 32;
    static constexpr int fadeInMs = 200;
    static constexpr int resizeMs = 200;
    // A camera that gives no picture for this long counts as stalled.
    static constexpr int stallAfterMs = 3000;

    static inline const QString sizeIndexKey = QStringLiteral("cameraBubbleSizeIndex");
    // The bubble's bottom-left corner as "{x, y}", in points with y upwards from the
    // bottom-left corner of the primary display. The circle's corner: the shadow around it
    // is not part of the bubble's place or size, nor of the keep-on-screen rules.
    static inline const QString originKey = QStringLiteral("cameraBubbleOrigin");

    // The displays as the bubble's geometry sees them, in Qt's global coordinates (logical
    // pixels, y down).
    struct Displays {
        // The primary display's full geometry: the stored origin is measured from its
        // bottom-left corner.
        QRect primary;
        // Every display's usable area (without panels and docks), the primary's first.
        QList<QRect> visibleFrames;

        static Displays current();
    };

    // Reads the stored size at once; nothing is shown and no camera is opened yet.
    explicit CameraBubble(DefaultsStore& defaults, QObject* parent = nullptr);
    ~CameraBubble() override;

    // Switches to that camera (absent: the system's default) unless it is the one already
    // open, shows the bubble where it was last left if it is hidden (fading in), and
    // starts the camera. A visible bubble stays where it is.
    void show(const std::optional<QString>& deviceID) override;
    // Takes the bubble off the screen at once and stops the camera; the camera choice is
    // kept, so showing the same camera again only restarts it.
    void hide() override;
    bool isVisible() const override;
    // The X window of the bubble (created on first call).
    uint32_t windowID() const override;

    int sizeIndex() const { return sizeIndex_; }
    int diameter() const { return diameterFor(sizeIndex_); }
    BubblePanel* panel() const { return panel_; }
    PreviewView* previewView() const { return previewView_; }
    // The camera the preview was last set up for: what was asked, or the default camera's
    // id when nothing was (another attached camera when that one failed while shown);
    // absent when nothing was asked and there is no camera at all.
    const std::optional<QString>& currentDeviceID() const { return currentDeviceID_; }
    // Pictures are arriving: the last one came less than `stallAfterMs` ago.
    bool isCameraActive() const { return receiving_; }
    CameraSession* session() const { return session_; }

    // The next size (150, 210, 290, 150, ...), stored at once; the bubble keeps its centre,
    // pushed back into the usable area if it would stick out, and its new origin is stored.
    void cycleSize();

    // --- the geometry, on given displays ----------------------------------------------------

    // A stored index clamped to the table; nothing stored gives the default.
    static int storedSizeIndex(const DefaultsStore& defaults);
    static int diameterFor(int sizeIndex);

    // `rect` moved into the usable area of the first display it overlaps, else of the
    // primary one; a rectangle larger than that area is aligned with its top-right corner.
    // With no display it is returned as it is.
    static QRect clamped(const QRect& rect, const Displays& displays);

    // Where a bubble of `diameter` goes (its top-left corner) for the stored origin text:
    // there, pushed inside the usable area, when it overlaps any display; otherwise 32
    // points in from the left and bottom of the primary display's usable area.
    static QPoint restoredOrigin(int diameter, const std::optional<QString>& storedText, const Displays& displays);

    // The lenient reading of "{x, y}": the first two numbers in the text, missing ones 0.
    static QPointF parseOrigin(const QString& text);
    static QString originText(const QPointF& origin);

    // The stored coordinates put their origin at the bottom-left of the primary display
    // with y growing upwards, and name a frame by its bottom-left corner; Qt's name the
    // top-left corner with y growing downwards from the virtual desktop's origin.
    static QPointF toStoredOrigin(const QRect& frame, const Displays& displays);
    static QPoint fromStoredOrigin(const QPointF& stored, int diameter, const Displays& displays);

private:
    void configure(const std::optional<QString>& deviceID);
    void camerasChanged();
    void showPicture(const QImage& picture);
    // Black, and the user is told once for this camera.
    void cameraFailed(const QString& message);
    void updatePictureSide();
    void saveOrigin();
    QPoint restoredOrigin(int diameter) const;
    // The circle's frame as it is or is animating to (the window's shadow margin aside).
    QRect settledFrame() const;
    void finishResize();

    DefaultsStore& defaults_;
    BubblePanel* panel_ = nullptr;
    PreviewView* previewView_ = nullptr;
    CameraSession* session_ = nullptr;
    QTimer* stallTimer_ = nullptr;
    // What show() was last asked for (absent: the default camera).
    std::optional<QString> requestedDeviceID_;
    std::optional<QString> currentDeviceID_;
    // The camera the session was given; empty when there was none to give.
    QString openDeviceID_;
    QString openDeviceName_;
    bool configured_ = false;
    bool receiving_ = false;
    bool problemReported_ = false;
    // Cameras that failed or vanished while the bubble was up: not picked as a fallback
    // again until the bubble is hidden.
    QSet<QString> unusableIDs_;
    // Of those, the entries of cameras that were unplugged (the back end may go on listing
    // them): they never count as the chosen camera being attached.
    QSet<QString> goneIDs_;
    int sizeIndex_ = defaultSizeIndex;
    QPropertyAnimation* fade_ = nullptr;
    QPropertyAnimation* resize_ = nullptr;
};

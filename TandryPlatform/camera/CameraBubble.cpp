#include "camera/CameraBubble.h"

#include "camera/BubblePanel.h"
#include "camera/PreviewView.h"
#include "settings/DefaultsStore.h"
#include "windows/FloatingWindowSupport.h"

#include <QCamera>
#include <QCameraDevice>
#include <QGuiApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QCameraDevice cameraWithID(const std::optional<QString>& id)
{
    if (id) {
        for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
            if (QString::fromUtf8(camera.id()) == *id)
                return camera;
        }
    }
    return QMediaDevices::defaultVideoInput();
}

} // namespace

CameraBubble::Displays CameraBubble::Displays::current()
{
    Displays displays;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        displays.primary = primary->geometry();
        displays.visibleFrames.append(primary->availableGeometry());
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            displays.visibleFrames.append(screen->availableGeometry());
    }
    return displays;
}

CameraBubble::CameraBubble(DefaultsStore& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , sizeIndex_(storedSizeIndex(defaults))
{
    const int d = diameter();
    panel_ = new BubblePanel();
    panel_->setGeometry(0, 0, d, d);
    previewView_ = new PreviewView();
    panel_->setContentView(previewView_);

    previewView_->onDoubleClick = [this] { cycleSize(); };
    panel_->onMoved = [this] { saveOrigin(); };
    // A drag takes over from a running resize at its final frame.
    panel_->onDragStarted = [this] { finishResize(); };

    fade_ = new QPropertyAnimation(panel_, "windowOpacity", this);
    fade_->setDuration(fadeInMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    resize_ = new QPropertyAnimation(panel_, "geometry", this);
    resize_->setDuration(resizeMs);
    resize_->setEasingCurve(QEasingCurve::InOutQuad);
}

CameraBubble::~CameraBubble()
{
    fade_->stop();
    resize_->stop();
    dropCamera();
    delete panel_;
}

// --- showing and hiding ----------------------------------------------------------------------

void CameraBubble::show(const std::optional<QString>& deviceID)
{
    configure(deviceID);
    if (!panel_->isVisible()) {
        finishResize();
        const int d = diameter();
        panel_->setGeometry(QRect(restoredOrigin(d), QSize(d, d)));
        panel_->setWindowOpacity(0.0);
        panel_->show();
        panel_->raise();
        if (auto* support = FloatingWindowSupport::installed())
            support->showOnAllWorkspaces(panel_);
        fade_->start();
    }
    if (camera_)
        camera_->start();
}

void CameraBubble::hide()
{
    fade_->stop();
    finishResize();
    panel_->hide();
    panel_->setWindowOpacity(1.0);
    if (camera_)
        camera_->stop();
    // The next show starts black rather than with an old picture.
    previewView_->setFrame(QVideoFrame());
}

bool CameraBubble::isVisible() const { return panel_->isVisible(); }

uint32_t CameraBubble::windowID() const { return uint32_t(panel_->winId()); }

bool CameraBubble::isCameraActive() const { return camera_ && camera_->isActive(); }

// --- the camera ------------------------------------------------------------------------------

void CameraBubble::configure(const std::optional<QString>& deviceID)
{
    std::optional<QString> target = deviceID;
    if (!target) {
        const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
        if (!fallback.isNull())
            target = QString::fromUtf8(fallback.id());
    }
    if (target == currentDeviceID_ && camera_)
        return;
    currentDeviceID_ = target;

    dropCamera();
    // An id that names no camera (unplugged since it was chosen) falls back to the default.
    const QCameraDevice device = cameraWithID(target);
    if (device.isNull())
        return;
    ensureSession();
    camera_ = new QCamera(device, this);
    // A camera that cannot be opened (busy, or access refused) leaves the bubble without
    // input, black; the next show tries again.
    connect(camera_, &QCamera::errorOccurred, this, [this, camera = camera_](QCamera::Error error) {
        if (error != QCamera::NoError && camera == camera_)
            dropCamera();
    });
    session_->setCamera(camera_);
}

void CameraBubble::ensureSession()
{
    // Made for the first camera: the media back end builds its pipeline here, and none of
    // it is needed while there is no camera.
    if (session_)
        return;
    session_ = new QMediaCaptureSession(this);
    sink_ = new QVideoSink(this);
    session_->setVideoSink(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, previewView_, &PreviewView::setFrame);
}

void CameraBubble::dropCamera()
{
    if (!camera_)
        return;
    QCamera* camera = std::exchange(camera_, nullptr);
    session_->setCamera(nullptr);
    camera->stop();
    // May run inside the camera's own signal.
    camera->deleteLater();
    previewView_->setFrame(QVideoFrame());
}

// --- size and position -----------------------------------------------------------------------

void CameraBubble::cycleSize()
{
    finishResize();
    sizeIndex_ = (sizeIndex_ + 1) % int(diameters.size());
    defaults_.setInteger(sizeIndexKey, sizeIndex_);

    const int d = diameter();
    const QRect frame = panel_->geometry();
    const QPointF centre = QRectF(frame).center();
    const QRect grown(QPoint(int(std::lround(centre.x() - d / 2.0)), int(std::lround(centre.y() - d / 2.0))), QSize(d, d));
    const QRect target = clamped(grown, Displays::current());

    if (panel_->isVisible()) {
        resize_->setStartValue(frame);
        resize_->setEndValue(target);
        resize_->start();
    } else {
        panel_->setGeometry(target);
    }
    saveOrigin();
}

void CameraBubble::finishResize()
{
    if (resize_->state() != QAbstractAnimation::Running)
        return;
    const QRect target = resize_->endValue().toRect();
    resize_->stop();
    panel_->setGeometry(target);
}

QRect CameraBubble::settledFrame() const
{
    if (resize_->state() == QAbstractAnimation::Running)
        return resize_->endValue().toRect();
    return panel_->geometry();
}

void CameraBubble::saveOrigin()
{
    defaults_.setString(originKey, originText(toStoredOrigin(settledFrame(), Displays::current())));
}

QPoint CameraBubble::restoredOrigin(int diameter) const
{
    return restoredOrigin(diameter, defaults_.string(originKey), Displays::current());
}

// --- the geometry ----------------------------------------------------------------------------

int CameraBubble::storedSizeIndex(const DefaultsStore& defaults)
{
    if (!defaults.contains(sizeIndexKey))
        return defaultSizeIndex;
    return int(std::clamp<int64_t>(defaults.integer(sizeIndexKey), 0, int64_t(diameters.size()) - 1));
}

int CameraBubble::diameterFor(int sizeIndex)
{
    return diameters[size_t(std::clamp(sizeIndex, 0, int(diameters.size()) - 1))];
}

QRect CameraBubble::clamped(const QRect& rect, const Displays& displays)
{
    if (displays.visibleFrames.isEmpty())
        return rect;
    QRect area = displays.visibleFrames.first();
    for (const QRect& frame : displays.visibleFrames) {
        if (frame.intersects(rect)) {
            area = frame;
            break;
        }
    }
    // The lower bound first, so a bubble larger than the area sticks to its right edge
    // and, y running downwards here, to its top edge.
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    const int x = std::min(right - rect.width(), std::max(rect.x(), area.x()));
    const int y = std::max(area.y(), std::min(rect.y(), bottom - rect.height()));
    return QRect(x, y, rect.width(), rect.height());
}

QPoint CameraBubble::restoredOrigin(int diameter, const std::optional<QString>& storedText, const Displays& displays)
{
    if (storedText) {
        const QRect frame(fromStoredOrigin(parseOrigin(*storedText), diameter, displays), QSize(diameter, diameter));
        for (const QRect& area : displays.visibleFrames) {
            if (area.intersects(frame))
                return clamped(frame, displays).topLeft();
        }
    }
    if (displays.visibleFrames.isEmpty())
        return QPoint(cornerInset, cornerInset);
    const QRect& area = displays.visibleFrames.first();
    return QPoint(area.x() + cornerInset, area.y() + area.height() - cornerInset - diameter);
}

QPointF CameraBubble::parseOrigin(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
    qreal values[2] = {0, 0};
    auto match = number.globalMatch(text);
    for (int i = 0; i < 2 && match.hasNext(); ++i)
        values[i] = match.next().captured().toDouble();
    return QPointF(values[0], values[1]);
}

QString CameraBubble::originText(const QPointF& origin)
{
    return QStringLiteral("{%1, %2}").arg(QString::number(origin.x()), QString::number(origin.y()));
}

QPointF CameraBubble::toStoredOrigin(const QRect& frame, const Displays& displays)
{
    const QRect& primary = displays.primary;
    return QPointF(frame.x() - primary.x(), (primary.y() + primary.height()) - (frame.y() + frame.height()));
}

QPoint CameraBubble::fromStoredOrigin(const QPointF& stored, int diameter, const Displays& displays)
{
    // Far beyond any display either way; keeps a silly stored value from overflowing.
    constexpr qreal limit = 1e6;
    const QRect& primary = displays.primary;
    return QPoint(primary.x() + int(std::lround(std::clamp(stored.x(), -limit, limit))),
                  primary.y() + primary.height() - int(std::lround(std::clamp(stored.y(), -limit, limit))) - diameter);
}

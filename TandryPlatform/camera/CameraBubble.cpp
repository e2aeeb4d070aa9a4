#include "camera/CameraBubble.h"

#include "camera/BubblePanel.h"
#include "camera/CameraList.h"
#include "camera/CameraSession.h"
#include "camera/PreviewView.h"
#include "settings/DefaultsStore.h"
#include "windows/FloatingWindowSupport.h"

#include <QCameraDevice>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString stalledMessage(const QString& name)
{
    return QStringLiteral("The camera \u201c%1\u201d isn\u2019t sending a picture. It may be in use by another app.").arg(name);
}

QString unpluggedMessage(const QString& name)
{
    return QStringLiteral("The camera \u201c%1\u201d was disconnected.").arg(name);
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
    panel_->setCircleGeometry(QRect(0, 0, d, d));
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
    resize_ = new QPropertyAnimation(panel_, "circleGeometry", this);
    resize_->setDuration(resizeMs);
    resize_->setEasingCurve(QEasingCurve::InOutQuad);

    session_ = new CameraSession(this);
    session_->onPicture = [this](const QImage& picture) { showPicture(picture); };
    session_->onFailed = [this](const QString&) { cameraFailed(stalledMessage(openDeviceName_)); };
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    stallTimer_->setInterval(stallAfterMs);
    connect(stallTimer_, &QTimer::timeout, this, [this] { cameraFailed(stalledMessage(openDeviceName_)); });
    connect(&CameraList::instance(), &CameraList::changed, this, &CameraBubble::camerasChanged);
}

CameraBubble::~CameraBubble()
{
    fade_->stop();
    resize_->stop();
    // The session's queue stops the camera, waited for at most CameraSession::teardownWait;
    // a hung one is left behind.
    delete session_;
    session_ = nullptr;
    delete panel_;
}

// --- showing and hiding ----------------------------------------------------------------------

void CameraBubble::show(const std::optional<QString>& deviceID)
{
    requestedDeviceID_ = deviceID;
    if (!panel_->isVisible())
        problemReported_ = false;
    configure(deviceID);
    if (!panel_->isVisible()) {
        finishResize();
        const int d = diameter();
        panel_->setCircleGeometry(QRect(restoredOrigin(d), QSize(d, d)));
        panel_->setWindowOpacity(0.0);
        panel_->show();
        panel_->raise();
        if (auto* support = FloatingWindowSupport::installed())
            support->showOnAllWorkspaces(panel_);
        fade_->start();
    }
    updatePictureSide();
    session_->start();
    if (!openDeviceID_.isEmpty() && !receiving_)
        stallTimer_->start();
}

void CameraBubble::hide()
{
    fade_->stop();
    finishResize();
    panel_->hide();
    panel_->setWindowOpacity(1.0);
    session_->stop();
    stallTimer_->stop();
    receiving_ = false;
    // Showing again tries every camera afresh.
    unusableIDs_.clear();
    goneIDs_.clear();
    // The next show starts black rather than with an old picture.
    previewView_->setPicture(QImage());
}

bool CameraBubble::isVisible() const { return panel_->isVisible(); }

uint32_t CameraBubble::windowID() const { return uint32_t(panel_->winId()); }

// --- the camera ------------------------------------------------------------------------------

namespace {

std::optional<QCameraDevice> pickCamera(const std::optional<QString>& requested, const QSet<QString>& unusableIDs,
                                        const QSet<QString>& goneIDs)
{
    const CameraList& list = CameraList::instance();
    // The camera asked for, as long as it is attached, even after it failed: it was chosen.
    // Of its entries, one that has not failed yet. An entry the back end keeps listed after
    // its camera was unplugged bears the same name, so it does not count as attached.
    if (requested) {
        if (std::optional<QCameraDevice> camera = list.find(*requested, unusableIDs))
            return camera;
        if (std::optional<QCameraDevice> camera = list.find(*requested, goneIDs))
            return camera;
    }
    // Else (nothing asked, or it is unplugged) the default camera, or the first other one,
    // passing over cameras that failed while shown.
    if (const std::optional<QCameraDevice> fallback = list.defaultCamera())
        if (std::optional<QCameraDevice> camera = list.find(CameraList::idOf(*fallback), unusableIDs))
            return camera;
    for (const QCameraDevice& camera : list.entries()) {
        if (!unusableIDs.contains(CameraList::entryIDOf(camera)))
            return camera;
    }
    return std::nullopt;
}

} // namespace

void CameraBubble::configure(const std::optional<QString>& deviceID)
{
    std::optional<QString> target = deviceID;
    if (!target) {
        if (const std::optional<QCameraDevice> fallback = CameraList::instance().defaultCamera())
            target = CameraList::idOf(*fallback);
    }
    if (configured_ && target == currentDeviceID_)
        return;
    currentDeviceID_ = target;
    configured_ = true;

    const std::optional<QCameraDevice> device = pickCamera(deviceID, unusableIDs_, goneIDs_);
    const QString openID = device ? CameraList::entryIDOf(*device) : QString();
    if (openID == openDeviceID_ && !openID.isEmpty())
        return;
    openDeviceID_ = openID;
    openDeviceName_ = device ? device->description() : QString();
    if (device)
        currentDeviceID_ = CameraList::idOf(*device);
    problemReported_ = false;
    receiving_ = false;
    previewView_->setPicture(QImage());
    session_->configure(device.value_or(QCameraDevice()));
    if (panel_->isVisible() && !openDeviceID_.isEmpty())
        stallTimer_->start();
    else
        stallTimer_->stop();
}


void CameraBubble::camerasChanged()
{
    if (!configured_)
        return;
    if (!panel_->isVisible()) {
        // Chosen afresh at the next show.
        configured_ = false;
        return;
    }
    const QString lostName = openDeviceName_;
    const CameraList& list = CameraList::instance();
    const bool lost = !openDeviceID_.isEmpty() && !list.entry(openDeviceID_);
    if (lost) {
        unusableIDs_.insert(openDeviceID_);
        goneIDs_.insert(openDeviceID_);
        // The back end can keep a second entry of a PipeWire camera that outlives it: that
        // entry is the same, gone, camera.
        for (const QCameraDevice& camera : list.entries()) {
            if (camera.description() == lostName) {
                unusableIDs_.insert(CameraList::entryIDOf(camera));
                goneIDs_.insert(CameraList::entryIDOf(camera));
            }
        }
        openDeviceID_.clear();
    }
    // Chosen afresh from what is attached now: the requested camera when it is there
    // (again), else the default one. The session keeps running, so a new camera starts.
    configured_ = false;
    configure(requestedDeviceID_);
    if (!lost)
        return;
    if (openDeviceID_.isEmpty()) {
        cameraFailed(unpluggedMessage(lostName));
    } else if (!problemReported_) {
        // Said at once, also when another camera stands in for it.
        problemReported_ = true;
        if (onCameraProblem)
            onCameraProblem(unpluggedMessage(lostName));
    }
}

void CameraBubble::showPicture(const QImage& picture)
{
    if (!panel_->isVisible() || openDeviceID_.isEmpty())
        return;
    receiving_ = true;
    stallTimer_->start();
    previewView_->setPicture(picture);
}

void CameraBubble::cameraFailed(const QString& message)
{
    const QString failed = openDeviceID_;
    if (!failed.isEmpty())
        unusableIDs_.insert(failed);
    // Standing in for the default camera (nothing asked, or the chosen one is unplugged):
    // the next attached camera is tried before the user is told anything. A chosen camera
    // is only tried again through another entry of its own.
    const bool chosenAttached = requestedDeviceID_ && CameraList::instance().find(*requestedDeviceID_, goneIDs_);
    const std::optional<QCameraDevice> next = pickCamera(requestedDeviceID_, unusableIDs_, goneIDs_);
    if (panel_->isVisible() && next && CameraList::entryIDOf(*next) != failed
        && (!chosenAttached || CameraList::idOf(*next) == *requestedDeviceID_)) {
        configured_ = false;
        configure(requestedDeviceID_);
        return;
    }
    stallTimer_->stop();
    receiving_ = false;
    previewView_->setPicture(QImage());
    if (problemReported_ || !panel_->isVisible())
        return;
    problemReported_ = true;
    if (onCameraProblem)
        onCameraProblem(message);
}

void CameraBubble::updatePictureSide()
{
    const qreal scale = panel_->devicePixelRatioF();
    session_->setPictureSide(int(std::lround(diameter() * scale)));
}

// --- size and position -----------------------------------------------------------------------

void CameraBubble::cycleSize()
{
    finishResize();
    sizeIndex_ = (sizeIndex_ + 1) % int(diameters.size());
    defaults_.setInteger(sizeIndexKey, sizeIndex_);
    updatePictureSide();

    const int d = diameter();
    const QRect frame = panel_->circleGeometry();
    const QPointF centre = QRectF(frame).center();
    const QRect grown(QPoint(int(std::lround(centre.x() - d / 2.0)), int(std::lround(centre.y() - d / 2.0))), QSize(d, d));
    const QRect target = clamped(grown, Displays::current());

    if (panel_->isVisible()) {
        resize_->setStartValue(frame);
        resize_->setEndValue(target);
        resize_->start();
    } else {
        panel_->setCircleGeometry(target);
    }
    saveOrigin();
}

void CameraBubble::finishResize()
{
    if (resize_->state() != QAbstractAnimation::Running)
        return;
    const QRect target = resize_->endValue().toRect();
    resize_->stop();
    panel_->setCircleGeometry(target);
}

QRect CameraBubble::settledFrame() const
{
    if (resize_->state() == QAbstractAnimation::Running)
        return resize_->endValue().toRect();
    return panel_->circleGeometry();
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

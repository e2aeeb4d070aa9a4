/*
 * Keeps the camera bubble in step with the two camera settings. Each change of either setting is
 * queued and later reaches update as an (enabled, device) pair. Off hides the bubble. On starts
 * showJob, which asks for video access, builds the bubble window on first use and shows it on the
 * chosen camera. A refusal switches the setting off and shows an error toast.
 */
#include "control/CameraBubblePresenter.h"

#include "control/RecorderWindows.h"
#include "control/ToastPresenter.h"
#include "pipeline/Permissions.h"
#include "settings/PreferencesStore.h"

#include <QPointer>

CameraBubblePresenter::CameraBubblePresenter(PreferencesStore& prefs, Permissions& permissions,
                                             RecorderWindows& windows, ToastPresenter& toasts, QObject* parent)
    : QObject(parent), prefs_(prefs), permissions_(permissions), windows_(windows), toasts_(toasts)
{
    // Done before the connections below exist, so this assignment sends no pair.
    prefs_.setCameraEnabled(false);

    // Each change of either camera setting delivers the pair of current values in a later
    // event-loop step; the pair present now is not delivered.
    const auto deliverCameraPair = [this] {
        QMetaObject::invokeMethod(
            this, [this, enabled = prefs_.cameraEnabled(), id = prefs_.cameraDeviceID()] { update(enabled, id); },
            Qt::QueuedConnection);
    };
    connect(&prefs_, &PreferencesStore::cameraEnabledChanged, this, deliverCameraPair);
    connect(&prefs_, &PreferencesStore::cameraDeviceIDChanged, this, deliverCameraPair);
}

CameraBubblePresenter::~CameraBubblePresenter() = default;

std::optional<uint32_t> CameraBubblePresenter::visibleWindowID() const
{
    if (bubble_ && bubble_->isVisible())
        return bubble_->windowID();
    return std::nullopt;
}

void CameraBubblePresenter::hide()
{
    if (bubble_)
        bubble_->hide();
}

void CameraBubblePresenter::update(bool enabled, std::optional<QString> deviceID)
{
    if (!enabled) {
        hide();
        return;
    }
    showJob(std::move(deviceID));
}

QCoro::Task<> CameraBubblePresenter::showJob(std::optional<QString> deviceID)
{
    QPointer self(this);
    const bool granted = co_await permissions_.request(MediaType::video);
    // The presenter may be destroyed while the access request is pending; the QPointer goes null
    // then, and going on would touch freed members.
    if (!self)
        co_return;
    if (!granted) {
        // Switching the setting off runs this rule again, with the camera off.
        prefs_.setCameraEnabled(false);
        toasts_.presentError(cameraOffMessage, Permissions::cameraPane);
        co_return;
    }
    // The setting may have been switched off while access was pending; that change queued its own
    // hide, and this keeps the bubble from coming back afterwards.
    if (!prefs_.cameraEnabled())
        co_return;
    if (!bubble_) {
        // Made once and kept, so later shows reuse the same window.
        bubble_ = windows_.makeCameraBubble();
        // Holds the QPointer rather than this, so a camera problem reported after the presenter is
        // gone shows no toast.
        bubble_->onCameraProblem = [self](const QString& message) {
            if (self)
                self->toasts_.presentError(message.toStdString(), std::nullopt);
        };
    }
    bubble_->show(deviceID);
}

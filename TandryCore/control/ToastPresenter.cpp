#include "control/ToastPresenter.h"

#include "control/MovieInspector.h"
#include "control/RecorderWindows.h"
#include "pipeline/Permissions.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

ToastPresenter::ToastPresenter(RecorderWindows& windows, Permissions& permissions, MovieInspector* movies,
                               QObject* parent)
    : QObject(parent), windows_(windows), permissions_(permissions), movies_(movies)
{
    model_.onClose = [self = QPointer(this)] {
        if (self)
            self->dismiss();
    };
    dismissTimer_ = new QTimer(this);
    dismissTimer_->setSingleShot(true);
    connect(dismissTimer_, &QTimer::timeout, this, &ToastPresenter::dismissTimerFired);
}

ToastPresenter::~ToastPresenter() = default;

void ToastPresenter::present(const ToastContent& content, double seconds)
{
    model_.setContent(content);
    if (!window_)
        window_ = windows_.makeToast(model_);
    window_->present();
    dismissTimer_->start(std::chrono::milliseconds(std::llround(seconds * 1000)));
}

void ToastPresenter::dismissTimerFired()
{
    // Never while the pointer rests on the toast: look again every second.
    if (window_ && window_->containsPointer())
        dismissTimer_->start(std::chrono::seconds(1));
    else
        dismiss();
}

void ToastPresenter::dismiss()
{
    dismissTimer_->stop();
    if (window_)
        window_->hide(true);
}

void ToastPresenter::presentSaved(const std::filesystem::path& file, bool recovered, std::optional<std::string> note)
{
    // No picture of an earlier recording, not even for a moment.
    model_.setThumbnail(std::nullopt);
    savedJob(file, recovered, std::move(note));
}

QCoro::Task<> ToastPresenter::savedJob(std::filesystem::path file, bool recovered, std::optional<std::string> note)
{
    QPointer self(this);
    double seconds = 0;
    if (movies_) {
        auto loading = movies_->duration(file); // named: GCC 12 and co_await on temporaries
        const std::optional<double> duration = co_await loading;
        if (!self)
            co_return;
        if (duration && std::isfinite(*duration) && *duration > 0)
            seconds = *duration;
    }
    const QFileInfo info(QString::fromStdString(file.string()));
    const int64_t bytes = info.exists() ? info.size() : 0;
    present(ToastContent{ToastContent::Saved{file, seconds, bytes, recovered, std::move(note)}}, savedSeconds);

    if (!movies_)
        co_return;
    // Half a second in, or the middle of a shorter recording.
    auto generating = movies_->frameImage(file, std::min(seconds * 0.5, 0.5));
    const std::optional<QImage> image = co_await generating;
    // Set even when a newer toast has replaced this one: only a saved toast shows it, and
    // every saved toast clears it first.
    if (self && image)
        model_.setThumbnail(image);
}

void ToastPresenter::presentError(std::string message, std::optional<std::string> settingsPane)
{
    // A button that would open nothing is left out; the message then says where to look.
    if (settingsPane && !permissions_.canOpenPrivacySettings(QString::fromStdString(*settingsPane))) {
        const std::string hint = permissions_.privacySettingsHint(QString::fromStdString(*settingsPane));
        if (!hint.empty())
            message += " " + hint;
        settingsPane.reset();
    }
    present(ToastContent{ToastContent::Error{message, std::move(settingsPane)}}, errorSeconds);
}

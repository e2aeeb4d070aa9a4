#include "RecorderCommands.h"

#include "control/RecorderController.h"
#include "settings/PreferencesStore.h"

#include <QTimer>

#include <memory>

namespace {

using Kind = RecorderController::Phase::Kind;

const QString stillStarting = QStringLiteral("Tandry is still starting a recording.");
const QString stillSaving = QStringLiteral("Tandry is still saving the last recording.");

} // namespace

RecorderCommands::RecorderCommands(RecorderController& recorder, PreferencesStore& prefs)
    : recorder_(recorder), prefs_(prefs)
{
}

void RecorderCommands::toggle(const Reply& reply)
{
    switch (recorder_.phase().kind()) {
    case Kind::preparing:
        return reply(Answer::refused(stillStarting));
    case Kind::saving:
        return reply(Answer::refused(stillSaving));
    default:
        recorder_.primaryAction();
        return reply(Answer::ok());
    }
}

void RecorderCommands::record(CaptureMode mode, const Reply& reply)
{
    switch (recorder_.phase().kind()) {
    case Kind::idle:
        return start(mode, reply);
    case Kind::saving:
        // Started as soon as the recorder is free again; a start that came in between
        // (the hot key, the panel) goes first.
        return whenPhase([this] { return recorder_.phase().kind() == Kind::idle; },
                         [this, mode, reply](const QString&) {
                             if (recorder_.phase().kind() == Kind::idle)
                                 start(mode, reply);
                             else
                                 record(mode, reply);
                         });
    case Kind::recording:
    case Kind::paused:
        return reply(Answer::refused(QStringLiteral("Tandry is already recording.")));
    case Kind::preparing:
    case Kind::selecting:
    case Kind::countdown:
        return reply(Answer::refused(stillStarting));
    }
}

void RecorderCommands::start(CaptureMode mode, const Reply& reply)
{
    // Watched from before the start: a start refused at once returns to idle within it.
    whenPhase(
        [this] {
            const Kind kind = recorder_.phase().kind();
            return kind == Kind::recording || kind == Kind::idle;
        },
        [this, reply](const QString& error) {
            if (recorder_.phase().isCapturing())
                reply(Answer::ok());
            else
                reply(Answer::refused(error.isEmpty() ? QStringLiteral("The recording was cancelled.") : error));
        });
    // As the panel's record button does, with the mode chosen as the panel would.
    prefs_.setMode(mode);
    recorder_.startFlow();
}

void RecorderCommands::stop(const Reply& reply)
{
    if (recorder_.phase().kind() == Kind::saving)
        return reply(Answer::refused(QStringLiteral("The recording is already being saved.")));
    if (!recorder_.phase().isCapturing() || !recorder_.hasEngine())
        return reply(Answer::refused(QStringLiteral("Nothing is being recorded.")));
    whenPhase([this] { return recorder_.phase().kind() == Kind::idle; },
              [reply](const QString& error) { reply(error.isEmpty() ? Answer::ok() : Answer::refused(error)); });
    recorder_.stop();
}

void RecorderCommands::whenPhase(const std::function<bool()>& done, std::function<void(const QString& error)> settled)
{
    // Lives as long as the wait: its connections end with it.
    auto* watch = new QObject(&waits_);
    auto error = std::make_shared<QString>();
    QObject::connect(&recorder_.toastModel(), &ToastModel::contentChanged, watch, [this, error] {
        const auto& content = recorder_.toastModel().content();
        if (content)
            if (const auto* shown = std::get_if<ToastContent::Error>(&content->kind))
                *error = QString::fromStdString(shown->message);
    });
    QObject::connect(&recorder_, &RecorderController::phaseChanged, watch, [this, watch, done, settled, error] {
        if (!done())
            return;
        QObject::disconnect(&recorder_, &RecorderController::phaseChanged, watch, nullptr);
        // The recorder shows its error toast right after it returns to idle.
        QTimer::singleShot(0, watch, [watch, settled, error] {
            settled(*error);
            watch->deleteLater();
        });
    });
}

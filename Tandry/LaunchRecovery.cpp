/*
 * Looks through the save folder on a pool thread for cut-off movies and recovers each in turn.
 * Every result except nothing-recorded is posted back to the main thread, where the recorder shows
 * either the recovered file or an error toast.
 */
#include "LaunchRecovery.h"

#include "control/RecorderController.h"
#include "media/MovieRecovery.h"
#include "settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

void LaunchRecovery::start(const PreferencesStore& prefs, RecorderController& recorder)
{
    const std::filesystem::path folder = prefs.saveFolder().toStdString();
    // Guarded pointer: the posted work checks that the recorder still exists before using it.
    QPointer<RecorderController> target(&recorder);
    // Rebuilding reads and writes whole files: never on the main thread.
    QThreadPool::globalInstance()->start([folder, target] {
        for (const std::filesystem::path& movie : MovieRecovery::cutOffMovies(folder)) {
            MovieRecovery::Result result = MovieRecovery::recover(movie);
            const auto* error = std::get_if<TandryError>(&result.outcome);
            if (error && error->errorCase() == TandryError::Case::nothingRecorded)
                continue; // nothing was lost: the journal listed nothing playable
            // Queued onto the application object, so the recorder is touched only on the main
            // thread, with one posting per recovered movie.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, outcome = std::move(result.outcome)] {
                    if (!target || target->phase().isCapturing())
                        return; // a recording's own toast matters more now
                    if (const auto* file = std::get_if<std::filesystem::path>(&outcome))
                        target->showRecovered(*file);
                    else
                        target->presentToast(
                            ToastContent{ToastContent::Error{std::get<TandryError>(outcome).message(), std::nullopt}},
                            RecorderController::errorToastSeconds);
                },
                Qt::QueuedConnection);
        }
    });
}

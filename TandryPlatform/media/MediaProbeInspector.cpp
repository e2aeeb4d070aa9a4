/*
 * Implements MovieInspector by running each MediaProbe read on a detached thread of its own. Each
 * coroutine awaits the result as a QFuture, so the calling thread keeps running while the file is
 * decoded.
 */
#include "media/MediaProbeInspector.h"

#include "media/MediaProbe.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <thread>

namespace {

// Runs `work` on a detached thread and gives its result as a future the caller awaits.
template <class T, class Work>
QFuture<T> offThread(Work work)
{
    // The thread shares ownership of the promise, so it stays alive until the result is reported,
    // whatever happens to the caller.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    std::thread([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    }).detach();
    return future;
}

} // namespace

QCoro::Task<std::optional<double>> MediaProbeInspector::duration(std::filesystem::path file)
{
    QFuture<std::optional<double>> reading =
        offThread<std::optional<double>>([file] { return MediaProbe::durationSeconds(file); });
    co_return co_await reading;
}

QCoro::Task<std::optional<QImage>> MediaProbeInspector::frameImage(std::filesystem::path file, double seconds)
{
    QFuture<std::optional<QImage>> reading =
        offThread<std::optional<QImage>>([file, seconds] { return MediaProbe::frameImage(file, seconds); });
    co_return co_await reading;
}

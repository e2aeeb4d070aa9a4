#include "pipeline/RecordingEnd.h"

#include "pipeline/CaptureStream.h"

#include <filesystem>

RecordingEnd::RecordingEnd(Steps steps) : steps_(std::move(steps)) {}

RecordingEnd::~RecordingEnd() { join(); }

void RecordingEnd::join()
{
    // The end thread holds no reference to its owner, so its work is done or under way:
    // let it finish.
    if (thread_.joinable())
        thread_.join();
}

std::thread RecordingEnd::startThread()
{
    if (running_)
        return {};
    // A thread of its own: an end may block for seconds, and must never wait for a pool
    // thread nor for the main thread, which may be the one waiting for it at quit.
    running_ = true;
    std::thread finished = std::move(thread_);
    thread_ = std::thread([this] { run(); });
    return finished;
}

QFuture<RecordingOutcome> RecordingEnd::ask(Ending ending)
{
    std::thread finished;
    QFuture<RecordingOutcome> future;
    {
        std::lock_guard lock(lock_);
        auto& promise = ending == Ending::keep ? kept_ : discarded_;
        (ending == Ending::keep ? keepAsked_ : discardAsked_) = true;
        if (!promise) {
            promise = std::make_shared<QPromise<RecordingOutcome>>();
            promise->start();
        }
        future = promise->future();
        settleAskers();
        if (!future.isFinished())
            finished = startThread();
    }
    // The end thread before this one has nothing left to do but return.
    if (finished.joinable())
        finished.join();
    return future;
}

void RecordingEnd::endUnasked(std::shared_ptr<CaptureStream> streamToStop)
{
    std::thread finished;
    {
        std::lock_guard lock(lock_);
        unasked_ = true;
        streamToStop_ = std::move(streamToStop);
        if (state_ == State::running)
            state_ = State::finalizing;
        finished = startThread();
        changed_.notify_all();
    }
    if (finished.joinable())
        finished.join();
}

bool RecordingEnd::requested()
{
    std::lock_guard lock(lock_);
    return keepAsked_ || discardAsked_;
}

void RecordingEnd::noteStopReason(const std::string& reason)
{
    std::lock_guard lock(lock_);
    if (stopReason_.empty())
        stopReason_ = reason;
}

std::string RecordingEnd::stopReason()
{
    std::lock_guard lock(lock_);
    return stopReason_;
}

void RecordingEnd::soundArrived()
{
    std::lock_guard lock(lock_);
    soundArrived_ = true;
    changed_.notify_all();
}

void RecordingEnd::closeWith(std::function<void()> completeClosing)
{
    std::lock_guard lock(lock_);
    closing_ = std::move(completeClosing);
    // Nothing more comes from capture once the closing has begun.
    soundArrived_ = true;
    changed_.notify_all();
}

void RecordingEnd::closed(RecordingOutcome outcome)
{
    std::lock_guard lock(lock_);
    if (!closedOutcome_)
        closedOutcome_ = std::move(outcome);
    changed_.notify_all();
}

void RecordingEnd::captureStopped()
{
    std::lock_guard lock(lock_);
    captureStopped_ = true;
}

void RecordingEnd::run()
{
    std::unique_lock lock(lock_);
    for (;;) {
        settleAskers();
        if (state_ == State::running) {
            if (discardAsked_) {
                lock.unlock();
                const bool abandoned = steps_.abandon();
                lock.lock();
                // A keeping close that began first is deleted once closed.
                state_ = abandoned ? State::discarded : State::finalizing;
                continue;
            }
            state_ = State::stopping;
            lock.unlock();
            // Sources deliver a little after capture (some seconds at once): stopping
            // capture at once would cut off the last words. Woken by the capture queue when
            // the last source has delivered up to the stop, or the recording finished.
            if (const auto deadline = steps_.markStop()) {
                lock.lock();
                changed_.wait_until(lock, *deadline, [this] { return soundArrived_; });
                lock.unlock();
            }
            steps_.stopCapture(nullptr);
            steps_.beginClosing();
            lock.lock();
            state_ = State::finalizing;
            continue;
        }
        if (state_ == State::finalizing) {
            if (streamToStop_) {
                std::shared_ptr<CaptureStream> stream = std::move(streamToStop_);
                streamToStop_.reset();
                lock.unlock();
                steps_.stopCapture(std::move(stream));
                lock.lock();
                continue;
            }
            if (closing_) {
                std::function<void()> closing = std::move(closing_);
                closing_ = nullptr;
                lock.unlock();
                closing();
                lock.lock();
                continue;
            }
            if (closedOutcome_)
                state_ = State::closed;
            else
                changed_.wait(lock, [this] { return bool(closing_) || closedOutcome_.has_value(); });
            continue;
        }
        if (state_ == State::closed) {
            if (discardAsked_) {
                const RecordingOutcome outcome = *closedOutcome_;
                lock.unlock();
                steps_.stopCapture(nullptr);
                // The stream ended on its own, or a stop came first, and the file was
                // finished: a discard still deletes it.
                if (const auto* file = std::get_if<std::filesystem::path>(&outcome)) {
                    std::error_code ignored;
                    std::filesystem::remove(*file, ignored);
                }
                lock.lock();
                state_ = State::discarded;
                continue;
            }
            if (keepAsked_ && !stoppedAfterClose_) {
                // The stream ended on its own before: a stop still stops it.
                stoppedAfterClose_ = true;
                lock.unlock();
                steps_.stopCapture(nullptr);
                lock.lock();
                continue;
            }
            if (unasked_ && !reported_) {
                reported_ = true;
                steps_.reportUnasked(*closedOutcome_);
            }
        }
        break;
    }
    running_ = false;
    settleAskers();
}

void RecordingEnd::settleAskers()
{
    // A stop's outcome is known once the file is closed and capture stopped, or discarded;
    // a discard's once the file is gone.
    const bool discarded = state_ == State::discarded;
    const bool kept = state_ == State::closed && (stoppedAfterClose_ || !unasked_ || captureStopped_);
    if (kept_ && !kept_->future().isFinished() && (kept || discarded)) {
        kept_->addResult(kept ? *closedOutcome_ : RecordingOutcome(TandryError::nothingRecorded()));
        kept_->finish();
    }
    if (discarded_ && !discarded_->future().isFinished() && discarded) {
        discarded_->addResult(TandryError::nothingRecorded());
        discarded_->finish();
    }
    changed_.notify_all();
}

#include "media/MovieWriter.h"

#include "media/AudioTrackEncoder.h"
#include "media/JournalCommitter.h"
#include "media/MovieCompactor.h"
#include "media/MovieIndexPlacer.h"
#include "media/MovieJournal.h"
#include "media/MovieMuxer.h"
#include "media/MovieRecovery.h"
#include "media/MovieWriteStatus.h"
#include "media/VideoTrackEncoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::string quotedPath(const std::filesystem::path& path) { return "\u201c" + path.string() + "\u201d"; }

std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text); // writes a generic text for unknown codes
    return text;
}

// Failures reach the caller as values; the libraries' own chatter would only go to stderr.
void silenceLibraryLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

// The writer's parts and its threads:
//   - the caller's thread (the recording's capture queue) appends into the encoders' queues;
//   - "tandry.video" (VideoTrackEncoder) and "tandry.audio" (AudioTrackEncoder) encode and
//     write packets into the one MovieMuxer, over the SyncedMovieFile;
//   - "tandry.commit" (JournalCommitter) syncs the file and lists what was written in the
//     journal once a second, and watches the disk;
//   - the finisher, started by `finish`, drains the encoders, stops the committer, writes
//     the index and places it at the front (MovieIndexPlacer), and reports. It holds the
//     state alive on its own, so the writer may be dropped meanwhile.
// The encoder threads and the committer are joined at the finish or by cancel; the
// finisher is detached when the writer goes.
struct MovieWriter::Impl {
    enum class Phase { created, startFailed, writing, finishing, cancelled };
    using Ending = MovieWriteStatus::Ending;

    Impl(std::filesystem::path url, int width, int height, int fps, VideoCodec codec)
        : url(std::move(url)), width(width), height(height), fps(fps), codec(codec)
    {
    }

    ~Impl()
    {
        if (finisher.joinable())
            finisher.detach();
        stopThreads();
        if (journal)
            journal->stop();
        releaseResources();
    }

    const std::filesystem::path url;
    const int width;
    const int height;
    const int fps;
    const VideoCodec codec;

    MovieWriteStatus status;
    // Declared first, so it outlives every part that writes through it.
    std::unique_ptr<MovieMuxer> muxer;
    std::unique_ptr<VideoTrackEncoder> video;
    std::unique_ptr<AudioTrackEncoder> audio; // none without a sound track
    std::unique_ptr<MovieIndexPlacer> index;
    std::unique_ptr<JournalCommitter> journal;
    std::thread finisher;

    // Owner state: touched only on the calling thread.
    Phase phase = Phase::created;
    bool started = false;
    std::optional<MediaTime> lastVideoTime;
    int64_t lastVideoPts = -1;
    MediaTime lastAudioEnd = MediaTime::zero();
    int64_t droppedVideoFrames = 0;

    bool shouldEnd() const { return status.failed() || status.ending() != Ending::none; }
    bool startThreads();
    void stopThreads();
    void releaseResources();
    void deleteFile() const;
    std::optional<TandryError> completeFinish();
    std::optional<TandryError> keepWhatPlays(int error);
};

bool MovieWriter::Impl::startThreads()
{
    try {
        video->start();
        if (audio)
            audio->start();
    } catch (const std::system_error&) {
        stopThreads();
        return false;
    }
    return true;
}

void MovieWriter::Impl::stopThreads()
{
    if (video)
        video->abort();
    if (audio)
        audio->abort();
    if (video)
        video->join();
    if (audio)
        audio->join();
}

void MovieWriter::Impl::releaseResources()
{
    if (video)
        video->release();
    if (audio)
        audio->release();
    if (muxer)
        muxer->release();
}

void MovieWriter::Impl::deleteFile() const
{
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

// Runs on the finisher thread after both queues were closed.
std::optional<TandryError> MovieWriter::Impl::completeFinish()
{
    video->join();
    if (audio)
        audio->join();
    journal->stop();
    // The last packets go into the journal too, so a failing close still leaves them
    // recoverable.
    journal->commit();
    int error = status.failure();
    if (error == 0)
        error = index->writeTrailer();
    if (error == 0)
        error = index->place();
    const int closed = muxer->closeFile();
    if (error == 0 && closed < 0)
        error = closed;
    releaseResources();
    if (error != 0)
        return keepWhatPlays(error);
    // While the journal is still there: a copy left by a kill is cleared by the recovery.
    if (status.ending() == Ending::none)
        MovieCompactor::compact(url, [this](MovieCompactor::Step step) {
            index->reachedStep(step == MovieCompactor::Step::copyWritten ? FinishStep::compactCopyWritten
                                                                          : FinishStep::compacted);
        });
    journal->remove();
    switch (status.ending()) {
    case Ending::none:
        return std::nullopt;
    case Ending::diskFull:
        return TandryError::writeFailed("The disk is almost full, so the recording was ended. What was recorded is in "
                                        + quotedPath(url) + ".");
    case Ending::fileGone:
        return TandryError::writeFailed("The recording's file or its folder was removed while recording.");
    }
    return std::nullopt;
}

// Writing failed: the movie has no index, but the journal lists what reached the disk.
// That is rebuilt into a movie of its own; a file with nothing playable goes.
std::optional<TandryError> MovieWriter::Impl::keepWhatPlays(int error)
{
    const std::string reason = errorText(error) + ".";
    journal->close(); // the recovery reads and then removes it
    const MovieRecovery::Result recovered = MovieRecovery::recover(url);
    if (const auto* file = std::get_if<std::filesystem::path>(&recovered.outcome))
        return TandryError::writeFailed(reason + " What was recorded up to then is in " + quotedPath(*file) + ".");
    if (recovered.recoverableLater)
        return TandryError::writeFailed(reason + " What was recorded up to then will be recovered into a new file the "
                                                 "next time Tandry starts, once there is room.");
    deleteFile();
    std::error_code ignored;
    std::filesystem::remove(MovieJournal::pathFor(url), ignored);
    return TandryError::writeFailed(errorText(error));
}

MovieWriter::MovieWriter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieWriter::~MovieWriter()
{
    using Phase = Impl::Phase;
    if (impl_->phase == Phase::created || impl_->phase == Phase::startFailed || impl_->phase == Phase::writing)
        cancel();
    // Never waits for a finish in progress: that thread holds its own reference and ends
    // on its own, and may be the very thread dropping the writer from its completion.
    if (impl_->finisher.joinable())
        impl_->finisher.detach();
}

MovieWriter::EncoderTuning MovieWriter::defaultTuning(VideoCodec codec, int width, int height, int fps, int cores)
{
    return VideoTrackEncoder::defaultTuning(codec, width, height, fps, cores);
}

const std::vector<std::string>& MovieWriter::effortLevels(VideoCodec codec)
{
    return VideoTrackEncoder::effortLevels(codec);
}

// Index bytes per recorded second, measured at 1080p on content that changes every frame
// (each frame then has its own duration and mostly its own chunk; bench/RESULTS.md):
// H.264 30 fps with audio 940 to 1065, 60 fps with audio 1109 (30 fps content), without
// audio 363; HEVC 30 fps with audio 773 over a minute, 687 over half an hour. A still
// screen gives a frame only now and then and needs far less. The space is half an hour at
// 28 bytes a frame and 250 a second of audio, but at most 2 MiB, so a short clip carries
// no more than that (in its size, as a hole, not on the disk): 2 MiB holds half an hour
// of 30 fps H.264 that changes every frame, 50 minutes of HEVC, hours of a mostly still
// screen. A recording that outgrows it keeps its index at the end.
int64_t MovieWriter::indexReserveBytes(int fps, bool includeAudio)
{
    const int64_t perSecond = 28 * int64_t(std::clamp(fps, 1, 240)) + (includeAudio ? 250 : 0);
    return std::min<int64_t>(perSecond * 30 * 60, 2 << 20);
}

int64_t MovieWriter::averageBitRate(int width, int height, int fps, VideoCodec codec)
{
    const double k = codec == VideoCodec::h264 ? 0.08 : 0.045;
    const double b = static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(fps) * k;
    if (!(b >= 2'000'000.0))
        return 2'000'000;
    return static_cast<int64_t>(std::min(b, 45'000'000.0));
}

MovieWriter::CreateResult MovieWriter::create(const std::filesystem::path& url, int width, int height, int fps,
                                              VideoCodec codec, bool includeAudio)
{
    return create(url, width, height, fps, codec, includeAudio, defaultTuning(codec, width, height, fps));
}

MovieWriter::CreateResult MovieWriter::create(const std::filesystem::path& url, int width, int height, int fps,
                                              VideoCodec codec, bool includeAudio, const EncoderTuning& tuning)
{
    silenceLibraryLogging();
    {
        // A leftover file goes; a folder of that name stays and makes the open fail.
        std::error_code ignored;
        if (std::filesystem::symlink_status(url, ignored).type() != std::filesystem::file_type::directory)
            std::filesystem::remove(url, ignored);
    }
    auto impl = std::make_shared<Impl>(url, width, height, fps, codec);
    Impl& d = *impl;
    int result = 0;
    d.muxer = MovieMuxer::create(url, d.status, &result);
    if (!d.muxer)
        return TandryError::writerSetupFailed(errorText(result));
    d.video = std::make_unique<VideoTrackEncoder>(width, height, fps, codec, *d.muxer, d.status);
    d.index = std::make_unique<MovieIndexPlacer>(*d.muxer);
    d.journal = std::make_unique<JournalCommitter>(url, *d.muxer, d.status);
    // A full disk takes the journal's closing reserve back, once; when the muxer's own
    // writes needed it, the recording ends at the next chance.
    d.muxer->file().onFullDisk([journal = d.journal.get()] { return journal->releaseReserve(); },
                               [status = &d.status] { status->endEarly(Impl::Ending::diskFull); });

    auto refuse = [&](const char* detail) {
        d.releaseResources();
        d.deleteFile();
        return TandryError::writerSetupFailed(detail);
    };
    if (!d.video->open(tuning))
        return refuse("The video format isn't supported.");
    if (includeAudio) {
        d.audio = std::make_unique<AudioTrackEncoder>(*d.muxer, d.status);
        if (!d.audio->open())
            return refuse("The audio format isn't supported.");
    }
    const int64_t bytesPerSecond
        = (averageBitRate(width, height, fps, codec) + (includeAudio ? AudioTrackEncoder::bitRate : 0)) / 8;
    d.journal->setBytesPerSecond(bytesPerSecond);
    // A recording that would fill the disk within its first minute is not started.
    struct statvfs disk {};
    if (::fstatvfs(d.muxer->file().descriptor(), &disk) == 0
        && int64_t(disk.f_bavail) * int64_t(disk.f_frsize) < 60 * bytesPerSecond + JournalCommitter::closingReserveBytes) {
        d.releaseResources();
        d.deleteFile();
        return TandryError::writerSetupFailed("There isn't enough free space in " + quotedPath(url.parent_path())
                                              + " for a minute of recording. Free some space or choose another "
                                                "folder in Options.");
    }
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

bool MovieWriter::beginWriting()
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::created)
        return d.started;
    if (d.index->reserve() < 0)
        d.index->setReserve(indexReserveBytes(d.fps, d.audio != nullptr));
    AVDictionary* options = nullptr;
    if (d.index->reserve() > 0)
        av_dict_set_int(&options, "moov_size", d.index->reserve(), 0);
    const int header = avformat_write_header(d.muxer->format(), &options);
    av_dict_free(&options);
    if (header < 0 || !d.index->prepare() || !d.journal->open() || !d.startThreads()) {
        d.phase = Impl::Phase::startFailed;
        return false;
    }
    try {
        d.journal->start();
    } catch (const std::system_error&) {
        d.stopThreads();
        d.phase = Impl::Phase::startFailed;
        return false;
    }
    d.phase = Impl::Phase::writing;
    d.started = true;
    return true;
}

void MovieWriter::setIndexReserve(int64_t bytes)
{
    if (impl_->phase == Impl::Phase::created)
        impl_->index->setReserve(std::clamp<int64_t>(bytes, 0, std::numeric_limits<int32_t>::max()));
}

void MovieWriter::setFinishStepHook(std::function<void(FinishStep)> hook)
{
    if (impl_->phase == Impl::Phase::created)
        impl_->index->setStepHook(std::move(hook));
}

void MovieWriter::setEncodeStall(std::function<void()> stall)
{
    if (impl_->phase == Impl::Phase::created)
        impl_->video->setEncodeStall(std::move(stall));
}

bool MovieWriter::appendVideo(const VideoSample& sample, MediaTime fileTime)
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::writing || d.shouldEnd())
        return false;
    if (!fileTime.isValid() || fileTime < MediaTime::zero())
        return false;
    if (d.lastVideoTime && fileTime <= *d.lastVideoTime)
        return false;
    if (!sample.frame || sample.frame->width() != d.width || sample.frame->height() != d.height)
        return false;
    const MediaTime ticks = fileTime.convertScale(VideoTrackEncoder::ticksPerSecond);
    if (!ticks.isValid())
        return false;
    // Two distinct times can round to one tick; the track still needs rising timestamps.
    const int64_t pts = std::max(ticks.value(), d.lastVideoPts + 1);
    if (!d.video->tryQueue(sample.frame, pts)) {
        ++d.droppedVideoFrames;
        return false;
    }
    d.lastVideoTime = fileTime;
    d.lastVideoPts = pts;
    return true;
}

bool MovieWriter::appendAudio(const AudioMixer::Block& block)
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::writing || d.shouldEnd() || !d.audio)
        return false;
    const auto frames = static_cast<int64_t>(block.samples.size() / 2);
    if (frames < 1 || block.startFrame < 0 || block.startFrame > std::numeric_limits<int64_t>::max() - frames)
        return false;
    const auto used = block.samples.begin() + static_cast<std::ptrdiff_t>(2 * frames);
    if (!d.audio->tryQueue(block.startFrame, std::vector<float>(block.samples.begin(), used)))
        return false;
    d.lastAudioEnd
        = MediaTime::max(d.lastAudioEnd, MediaTime(block.startFrame + frames, AudioTrackEncoder::sampleRate));
    return true;
}

bool MovieWriter::waitForAudioRoom(int64_t frames, std::chrono::steady_clock::time_point until)
{
    // Without a sound track there is no queue to wait for.
    return !impl_->audio || impl_->audio->waitForRoom(static_cast<std::size_t>(std::max<int64_t>(frames, 1)), until);
}

void MovieWriter::finish(MediaTime endTime, Completion completion)
{
    Impl& d = *impl_;
    using Phase = Impl::Phase;
    if (d.phase == Phase::finishing || d.phase == Phase::cancelled || d.finisher.joinable()) {
        // Already finished or cancelled: the file belongs to that outcome.
        std::thread([completion = std::move(completion)] {
            if (completion)
                completion(TandryError::nothingRecorded());
        }).detach();
        return;
    }
    const bool recorded = d.phase == Phase::writing && d.lastVideoTime.has_value();
    if (!recorded) {
        d.stopThreads();
        d.journal->stop();
        d.releaseResources();
        d.deleteFile();
        d.journal->remove();
    } else {
        MediaTime end = MediaTime::max(*d.lastVideoTime, d.lastAudioEnd);
        if (endTime.isValid())
            end = MediaTime::max(end, endTime);
        const MediaTime endTicks = end.convertScale(VideoTrackEncoder::ticksPerSecond);
        d.video->finishAt(endTicks.isValid() ? endTicks.value() : d.lastVideoPts);
        if (d.audio)
            d.audio->finish();
    }
    d.phase = Phase::finishing;
    auto run = [impl = impl_, recorded, completion = std::move(completion)] {
        std::optional<TandryError> outcome = TandryError::nothingRecorded();
        if (recorded)
            outcome = impl->completeFinish();
        if (completion)
            completion(std::move(outcome));
    };
    try {
        d.finisher = std::thread(run);
    } catch (const std::system_error&) {
        // No thread to finish on: finish here rather than lose the file.
        run();
    }
}

void MovieWriter::cancel()
{
    Impl& d = *impl_;
    if (d.phase == Impl::Phase::finishing || d.phase == Impl::Phase::cancelled)
        return;
    d.phase = Impl::Phase::cancelled;
    d.stopThreads();
    d.journal->stop();
    d.releaseResources();
    d.deleteFile();
    d.journal->remove();
}

bool MovieWriter::shouldEnd() const { return impl_->shouldEnd(); }

bool MovieWriter::isStarted() const { return impl_->started; }

std::optional<MediaTime> MovieWriter::lastVideoTime() const { return impl_->lastVideoTime; }

MediaTime MovieWriter::lastAudioEnd() const { return impl_->lastAudioEnd; }

int64_t MovieWriter::droppedVideoFrames() const { return impl_->droppedVideoFrames; }

std::string MovieWriter::effortInUse() const { return impl_->video->effortInUse(); }

int MovieWriter::effortChanges() const { return impl_->video->effortChanges(); }

const std::filesystem::path& MovieWriter::url() const { return impl_->url; }

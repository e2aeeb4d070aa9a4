#include "media/MovieWriter.h"

#include "media/MovieCompactor.h"
#include "media/MovieJournal.h"
#include "media/MovieRecovery.h"
#include "pipeline/EncoderEffortController.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <libyuv/planar_functions.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Video timestamps in 90 kHz ticks: fine enough for any capture clock, coarse enough that a
// still picture can last hours within the container's 32-bit sample durations.
constexpr AVRational videoTimeBase{1, 90000};
// Frames come only when the screen changes, so besides the encoder's count of 2 × fps frames
// a key frame is forced once ten seconds of file time pass without one. What the spacing
// protects: a seek decodes from the key frame before it, and on sparse frames even ten
// seconds hold fewer frames than the encoder's count; a player that shows the nearest key
// frame while scrubbing lands at most ten seconds off; a recovered movie loses nothing, as
// every frame kept still has its key frame before it. On a still screen each forced key frame
// is a whole 1080p picture analysed afresh (x265: about 0.3 CPU-s for a page of text, as
// much as eight of its other frames), which is what a still screen cost with one every two
// seconds (bench/RESULTS.md).
constexpr int64_t maxKeyFrameSpacing = 10 * 90000;
constexpr int audioSampleRate = 48000;
constexpr int64_t audioBitRate = 160000;
// Queue bounds: frames (each a shared picture, not a copy) and 48 kHz audio frames (1 s).
constexpr std::size_t videoQueueCapacity = 4;
constexpr std::size_t audioQueueCapacity = 48000;

// How often what was written is synced and listed in the journal. With the encoder's
// latency this keeps all but the last two seconds or so recoverable whatever ends the
// process, at one sync of the movie and one of the journal a second.
constexpr auto commitInterval = std::chrono::seconds(1);
// Disk space set aside in the journal while recording, given back when the disk fills so
// the movie can still be closed: its index takes a few hundred kilobytes an hour.
constexpr int64_t closingReserveBytes = 4 << 20;
constexpr int ioBufferSize = 64 * 1024;

std::string quotedPath(const std::filesystem::path& path) { return "\u201c" + path.string() + "\u201d"; }

// The file is written through our own descriptor, so it can be synced and its errors read.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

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

bool supportsPixelFormat(const AVCodec* codec, AVPixelFormat format)
{
    if (!codec->pix_fmts)
        return false;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format)
            return true;
    return false;
}

bool supportsSampleFormat(const AVCodec* codec, AVSampleFormat format)
{
    if (!codec->sample_fmts)
        return false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == format)
            return true;
    return false;
}

// A FIFO between the capture thread and one encoder thread. Pushing never waits: a full
// queue refuses. Capacity is counted in item weights (frames), and an empty queue takes any
// one item so that an oversized block is not refused forever.
template <class Item>
class WorkQueue {
public:
    explicit WorkQueue(std::size_t capacity) : capacity_(capacity) {}

    bool tryPush(Item item, std::size_t weight)
    {
        std::lock_guard lock(mutex_);
        if (closed_ || (!entries_.empty() && load_ + weight > capacity_))
            return false;
        entries_.push_back({std::move(item), weight});
        load_ += weight;
        ready_.notify_one();
        return true;
    }

    // The next item, waiting for one; nothing once closed and drained, or once aborted.
    std::optional<Item> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return aborted_ || closed_ || !entries_.empty(); });
        if (aborted_ || entries_.empty())
            return std::nullopt;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        load_ -= entry.weight;
        room_.notify_all();
        return std::move(entry.item);
    }

    // Waits until an item of `weight` would be taken (or none will be any more), at most
    // until `until`; false on time out.
    bool waitForRoom(std::size_t weight, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex_);
        return room_.wait_until(lock, until, [&] { return closed_ || entries_.empty() || load_ + weight <= capacity_; });
    }

    // No more items; the consumer still drains what is queued.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

    // No more items, and what is queued is thrown away.
    void abort()
    {
        std::lock_guard lock(mutex_);
        closed_ = aborted_ = true;
        entries_.clear();
        load_ = 0;
        ready_.notify_all();
        room_.notify_all();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    bool aborted() const
    {
        std::lock_guard lock(mutex_);
        return aborted_;
    }

private:
    struct Entry {
        Item item;
        std::size_t weight;
    };
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Entry> entries_;
    std::size_t capacity_;
    std::size_t load_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
};

struct VideoItem {
    std::shared_ptr<const VideoFrame> frame;
    int64_t pts = 0; // videoTimeBase
};

struct AudioItem {
    int64_t startFrame = 0;    // 48 kHz clock
    std::vector<float> samples; // interleaved stereo, whole frames only
};

// The AAC encoder fails outright on a NaN or infinity, which would end the whole recording
// for one bad sample.
float playable(float sample)
{
    if (!std::isfinite(sample))
        return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

void releaseVideoFrame(void* opaque, uint8_t*)
{
    delete static_cast<std::shared_ptr<const VideoFrame>*>(opaque);
}

} // namespace

struct MovieWriter::Impl {
    enum class Phase { created, startFailed, writing, finishing, cancelled };
    // Why the recording should end before anyone asked: set by the commit thread or by a
    // write that found the disk full.
    enum class Ending : int { none, diskFull, fileGone };

    Impl(std::filesystem::path url, int width, int height, int fps, VideoCodec codec)
        : url(std::move(url)), width(width), height(height), fps(fps), codec(codec)
    {
    }

    ~Impl()
    {
        if (finisher.joinable())
            finisher.detach();
        stopThreads();
        stopCommitter();
        releaseResources();
    }

    int fd = -1;
    std::unique_ptr<MovieJournal> journal;
    // Packets written since the last commit (under muxMutex).
    std::vector<MovieJournal::Packet> pending;
    std::atomic<int> ending{int(Ending::none)};
    int64_t bytesPerSecond = 0; // both tracks at their average rates
    int64_t packetCount = 0;    // under muxMutex
    std::thread committer;
    std::mutex commitMutex;
    std::condition_variable commitWake;
    bool committerStop = false;

    void endEarly(Ending why)
    {
        int none = int(Ending::none);
        ending.compare_exchange_strong(none, int(why), std::memory_order_acq_rel);
    }
    Ending endingReason() const { return Ending(ending.load(std::memory_order_acquire)); }

    // The space left for the index after the file type box: its place (-1: none) and size.
    int64_t indexReserve = -1; // -1 until set: sized for the format
    int64_t reserveAt = -1;
    std::function<void(FinishStep)> finishStepHook;
    // While the trailer is written, the index goes to memory instead of into the reserved
    // space, so it can be placed in steps that keep the file playable.
    bool capturingIndex = false;
    std::vector<uint8_t> capturedIndex;

    bool openFile(int* error);
    bool prepareIndexReserve();
    bool writeAt(const uint8_t* data, std::size_t size, int64_t at, int* error);
    int writeTrailer();
    int placeIndex();
    void reachedStep(FinishStep step) const
    {
        if (finishStepHook)
            finishStepHook(step);
    }
    static int writeFile(void* opaque, WriteBuffer data, int size);
    static int64_t seekFile(void* opaque, int64_t offset, int whence);
    bool openJournal();
    void startCommitter();
    void stopCommitter();
    void runCommitter();
    bool commit();
    void watchDisk();

    const std::filesystem::path url;
    const int width;
    const int height;
    const int fps;
    const VideoCodec codec;

    AVFormatContext* format = nullptr;
    AVCodecContext* videoEncoder = nullptr;
    AVCodecContext* audioEncoder = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    // The encoder reads NV12 as captured; otherwise the chroma is split into planes from
    // this pool on the encoder thread.
    bool encoderTakesNv12 = false;
    AVBufferPool* chromaPool = nullptr;
    int chromaStride = 0;

    // Owner state: touched only on the calling thread.
    Phase phase = Phase::created;
    bool started = false;
    std::optional<MediaTime> lastVideoTime;
    int64_t lastVideoPts = -1;
    MediaTime lastAudioEnd = MediaTime::zero();
    int64_t droppedVideoFrames = 0;

    WorkQueue<VideoItem> videoQueue{videoQueueCapacity};
    WorkQueue<AudioItem> audioQueue{audioQueueCapacity};
    // Written before videoQueue.close(); the video thread reads it after its last pop.
    int64_t videoEndPts = 0;
    std::thread videoThread;
    std::thread audioThread;
    std::thread finisher;
    int64_t lastKeyPts = std::numeric_limits<int64_t>::min() / 2; // video thread only

    std::mutex muxMutex; // both encoder threads write packets into the one muxer
    std::atomic<int> failure{0}; // the first encoding or writing error; the writer stops writing

    bool failed() const { return failure.load(std::memory_order_acquire) != 0; }
    void fail(int error)
    {
        int none = 0;
        failure.compare_exchange_strong(none, error, std::memory_order_acq_rel);
    }

    bool openVideo(const EncoderTuning& tuning);
    AVCodecContext* makeVideoEncoder(const std::string& preset) const;
    void changeEffort(int level, AVPacket* packet, AVPacket* held, bool& holding);

    // Effort: the presets in use (one when it does not adapt) and the controller moving
    // between them, used on the video thread only once writing.
    int threads = 0;
    std::vector<std::string> levels;
    std::optional<EncoderEffortController> effort;
    std::atomic<int> effortLevel{0};
    std::atomic<int> effortChanges{0};
    std::function<void()> encodeStall;
    bool openAudio();
    bool startThreads();
    void stopThreads();
    int closeFile();
    void releaseResources();
    void deleteFile() const;
    void deleteJournal();
    std::optional<TandryError> completeFinish();
    std::optional<TandryError> keepWhatPlays(int error);

    void runVideo();
    void runAudio();
    AVFrame* wrapFrame(const VideoItem& item);
    void receiveVideo(AVPacket* packet, AVPacket* held, bool& holding);
    void encodeAudio(std::vector<float>& left, std::vector<float>& right, int64_t pts, AVPacket* packet);
    void receiveAudio(AVPacket* packet);
    void writePacket(AVPacket* packet, AVStream* stream, const AVCodecContext* encoder);
};

// Options every H.264 effort level shares. They fix what the sequence and picture headers
// say (CABAC, one reference, no weighted prediction, the 8×8 transform that marks High, no
// B-frames), so every level writes the same SPS and PPS and a new encoder can take over at a
// key frame without the track's stored headers going stale; openVideo checks that the bytes
// match. No lookahead, so a level change waits for no queued frames.
// For screen pictures: psychovisual optimisation off, as it trades the exact edges of text
// and thin lines for grain-like texture (it would also move the PPS's chroma offset at the
// costlier levels); adaptive quantisation off, as it moves bits from text, which it takes
// for texture, to the flat backgrounds around it. At 1080p30 and the average rate (SSIM,
// bench/RESULTS.md): a still desktop with a moving pointer 0.999902 without it, 0.999824
// by variance, 0.999886 auto-variance; a video in a window 0.996881, 0.996717, 0.996848;
// only a picture moving everywhere gains from it (0.9778 against 0.9752). A weaker
// deblocking filter (-1:-1) gained nothing anywhere.
constexpr const char* x264SharedParams =
    "cabac=1:ref=1:weightp=0:8x8dct=1:bframes=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:psy=0:aq-mode=0";
// "faster" would cost 2.5 times the first for a lower SSIM than veryfast's on moving
// pictures and the same on text (bench/RESULTS.md), so the levels stop at veryfast.
constexpr std::array<const char*, 3> x264EffortNames{"ultrafast", "superfast", "veryfast"};
// Time per frame of each level against the first, measured at 1080p on one thread.
constexpr std::array<double, 3> x264EffortCost{1.0, 1.25, 1.8};

// A function's own static, not a namespace-scope one: tunings are asked for during other
// files' static initialisation (the benchmark registers them).
const std::vector<std::string>& x264EffortLevels()
{
    static const std::vector<std::string> levels(x264EffortNames.begin(), x264EffortNames.end());
    return levels;
}

AVCodecContext* MovieWriter::Impl::makeVideoEncoder(const std::string& preset) const
{
    const bool h264 = codec == VideoCodec::h264;
    const AVCodec* encoder = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!encoder)
        return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c)
        return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = encoderTakesNv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    c->time_base = videoTimeBase;
    c->framerate = AVRational{fps, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    // Average rate as the target; the VBV lets a burst (a window opening) take up to 1.5×
    // for about two seconds, so spare bits saved on a still screen cannot pile into a spike.
    const int64_t rate = averageBitRate(width, height, fps, codec);
    c->bit_rate = rate;
    c->rc_max_rate = rate * 3 / 2;
    c->rc_buffer_size = static_cast<int>(rate * 2);
    c->gop_size = 2 * fps;
    c->max_b_frames = 0;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = std::max(0, threads);
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", preset.c_str(), 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    if (h264) {
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", x264SharedParams, 0);
    } else {
        av_dict_set(&options, "profile", "main", 0);
        std::string params = "bframes=0:open-gop=0:keyint=" + std::to_string(2 * fps) + ":log-level=none";
        if (threads > 0)
            params += ":pools=" + std::to_string(threads);
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    }
    const int opened = avcodec_open2(c, encoder, &options);
    av_dict_free(&options);
    if (opened < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

bool MovieWriter::Impl::openVideo(const EncoderTuning& tuning)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || fps <= 0 || fps > 1000)
        return false;
    const bool h264 = codec == VideoCodec::h264;
    const AVCodec* encoder = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!encoder)
        return false;
    encoderTakesNv12 = supportsPixelFormat(encoder, AV_PIX_FMT_NV12);
    if (!encoderTakesNv12 && !supportsPixelFormat(encoder, AV_PIX_FMT_YUV420P))
        return false;
    threads = tuning.threads;
    levels = {tuning.preset};
    int start = 0;
    if (tuning.adaptive && h264) {
        levels = x264EffortLevels();
        std::vector<double> cost(x264EffortCost.begin(), x264EffortCost.end());
        const auto top = std::find(levels.begin(), levels.end(), tuning.highestPreset);
        if (top != levels.end()) {
            cost.resize(std::size_t(top - levels.begin()) + 1);
            levels.resize(cost.size());
        }
        const auto at = std::find(levels.begin(), levels.end(), tuning.preset);
        start = at == levels.end() ? 0 : int(at - levels.begin());
        EncoderEffortController::Settings settings;
        settings.relativeCost = cost;
        settings.startLevel = start;
        settings.frameInterval = 1.0 / fps;
        settings.queueCapacity = int(videoQueueCapacity);
        effort.emplace(settings);
    }
    effortLevel.store(start, std::memory_order_relaxed);
    videoEncoder = makeVideoEncoder(levels[std::size_t(start)]);
    if (!videoEncoder)
        return false;
    AVCodecContext* c = videoEncoder;

    if (!encoderTakesNv12) {
        chromaStride = (width / 2 + 63) / 64 * 64;
        chromaPool = av_buffer_pool_init(static_cast<size_t>(chromaStride) * static_cast<size_t>(height / 2) * 2,
                                         av_buffer_alloc);
        if (!chromaPool)
            return false;
    }

    videoStream = avformat_new_stream(format, nullptr);
    if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, c) < 0)
        return false;
    videoStream->time_base = videoTimeBase;
    if (!h264)
        videoStream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    return true;
}

bool MovieWriter::Impl::openAudio()
{
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder || !supportsSampleFormat(encoder, AV_SAMPLE_FMT_FLTP))
        return false;
    audioEncoder = avcodec_alloc_context3(encoder);
    if (!audioEncoder)
        return false;
    AVCodecContext* c = audioEncoder;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = audioSampleRate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (av_channel_layout_copy(&c->ch_layout, &stereo) < 0)
        return false;
    c->bit_rate = audioBitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, audioSampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0 || c->frame_size <= 0)
        return false;

    audioStream = avformat_new_stream(format, nullptr);
    if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, c) < 0)
        return false;
    audioStream->time_base = c->time_base;
    return true;
}

bool MovieWriter::Impl::startThreads()
{
    try {
        // Named, so a profile or top -H shows where the time goes.
        videoThread = std::thread([this] {
            pthread_setname_np(pthread_self(), "tandry.video");
            runVideo();
        });
        if (audioEncoder)
            audioThread = std::thread([this] {
                pthread_setname_np(pthread_self(), "tandry.audio");
                runAudio();
            });
    } catch (const std::system_error&) {
        stopThreads();
        return false;
    }
    return true;
}

void MovieWriter::Impl::stopThreads()
{
    videoQueue.abort();
    audioQueue.abort();
    if (videoThread.joinable())
        videoThread.join();
    if (audioThread.joinable())
        audioThread.join();
}

int MovieWriter::Impl::closeFile()
{
    int result = 0;
    if (format && format->pb) {
        avio_flush(format->pb);
        result = std::min(format->pb->error, 0);
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    }
    if (fd >= 0) {
        // Synced before the journal goes, so a power cut never leaves neither.
        if (result == 0 && ::fdatasync(fd) != 0)
            result = AVERROR(errno);
        if (::close(fd) != 0 && result == 0)
            result = AVERROR(errno);
        fd = -1;
    }
    return result;
}

bool MovieWriter::Impl::openFile(int* error)
{
    fd = ::open(url.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = AVERROR(errno);
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, ioBufferSize, 1, this, nullptr, writeFile, seekFile) : nullptr;
    if (!pb) {
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return false;
    }
    format->pb = pb;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

int MovieWriter::Impl::writeFile(void* opaque, WriteBuffer data, int size)
{
    auto* d = static_cast<Impl*>(opaque);
    if (d->capturingIndex) {
        // Nothing the trailer writes reaches the file: the index is kept from where it
        // would start, and the media data's size, written first, is overwritten there by
        // an index larger than the space or cut off after a smaller one. The size is
        // written separately (placeIndex).
        const off_t at = ::lseek(d->fd, 0, SEEK_CUR);
        if (at < 0)
            return AVERROR(errno);
        if (at < d->reserveAt)
            return AVERROR(EINVAL);
        const auto from = std::size_t(at - d->reserveAt);
        if (d->capturedIndex.size() < from + std::size_t(size))
            d->capturedIndex.resize(from + std::size_t(size));
        std::copy(data, data + size, d->capturedIndex.begin() + std::ptrdiff_t(from));
        return ::lseek(d->fd, size, SEEK_CUR) < 0 ? AVERROR(errno) : size;
    }
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(d->fd, data + done, std::size_t(size - done));
        if (n >= 0) {
            done += int(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // A full disk: give the journal's reserve back and go on, so the movie can still be
        // closed; the recording ends at the next chance.
        if ((errno == ENOSPC || errno == EDQUOT) && d->journal && d->journal->releaseReserve()) {
            d->endEarly(Ending::diskFull);
            continue;
        }
        return AVERROR(errno);
    }
    return size;
}

int64_t MovieWriter::Impl::seekFile(void* opaque, int64_t offset, int whence)
{
    auto* d = static_cast<Impl*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat s {};
        return ::fstat(d->fd, &s) == 0 ? int64_t(s.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(d->fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// Writes all of `data` at `at`; a full disk gives the journal's reserve back once.
bool MovieWriter::Impl::writeAt(const uint8_t* data, std::size_t size, int64_t at, int* error)
{
    std::size_t done = 0;
    bool released = false;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(at + int64_t(done)));
        if (n >= 0) {
            done += std::size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == ENOSPC || errno == EDQUOT) && !released && journal && journal->releaseReserve()) {
            released = true;
            continue;
        }
        *error = AVERROR(errno);
        return false;
    }
    return true;
}

namespace {

void putBoxHeader(uint8_t* out, uint32_t size, const char* type)
{
    out[0] = uint8_t(size >> 24);
    out[1] = uint8_t(size >> 16);
    out[2] = uint8_t(size >> 8);
    out[3] = uint8_t(size);
    std::copy(type, type + 4, out + 4);
}

uint32_t boxSize(const uint8_t* header)
{
    return uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | uint32_t(header[3]);
}

} // namespace

// The muxer skipped the reserved space after the file type box, leaving a hole. It is
// marked as one `free` box at once, so the file reads as boxes while it is written; the
// hole takes no disk space.
bool MovieWriter::Impl::prepareIndexReserve()
{
    if (indexReserve <= 0)
        return true;
    avio_flush(format->pb);
    if (format->pb->error < 0)
        return false;
    uint8_t head[8];
    if (::pread(fd, head, 8, 0) != 8 || std::string_view(reinterpret_cast<char*>(head) + 4, 4) != "ftyp")
        return false;
    const int64_t at = boxSize(head);
    uint8_t after[16];
    // The muxer's own 8-byte `free` (room for a 64-bit media size), then the media data.
    if (::pread(fd, after, 16, off_t(at + indexReserve)) != 16
        || std::string_view(reinterpret_cast<char*>(after) + 4, 4) != "free"
        || std::string_view(reinterpret_cast<char*>(after) + 12, 4) != "mdat")
        return false;
    uint8_t header[8];
    putBoxHeader(header, uint32_t(indexReserve), "free");
    int error = 0;
    if (!writeAt(header, sizeof header, at, &error))
        return false;
    reserveAt = at;
    return true;
}

// The trailer with the index kept in memory when there is space for it at the front.
int MovieWriter::Impl::writeTrailer()
{
    if (reserveAt < 0)
        return av_write_trailer(format);
    capturingIndex = true;
    // The muxer refuses when the index is larger than the space; by then the index is
    // captured whole, and it goes at the end instead.
    const int written = av_write_trailer(format);
    avio_flush(format->pb);
    capturingIndex = false;
    if (format->pb->error < 0)
        return format->pb->error;
    if (capturedIndex.size() < 8 || std::string_view(reinterpret_cast<char*>(capturedIndex.data()) + 4, 4) != "moov"
        || boxSize(capturedIndex.data()) < 8 || boxSize(capturedIndex.data()) > capturedIndex.size())
        return written < 0 ? written : AVERROR_INVALIDDATA;
    capturedIndex.resize(boxSize(capturedIndex.data()));
    return 0;
}

// Puts the captured index at the end, then, when it fits, moves it to the front in steps
// after each of which the file plays: the body goes into the space still marked free,
// then its header turns that space into the index, then the copy at the end is cut off.
int MovieWriter::Impl::placeIndex()
{
    if (reserveAt < 0)
        return 0;
    struct stat s {};
    if (::fstat(fd, &s) != 0)
        return AVERROR(errno);
    const int64_t end = s.st_size; // the end of the media data: nothing was written past it
    // The media data's box follows the muxer's 8-byte `free`, which becomes its header when
    // the size needs 64 bits.
    const int64_t mdatAt = reserveAt + indexReserve + 8;
    uint8_t mdat[16];
    int error = 0;
    if (end - mdatAt <= int64_t(std::numeric_limits<uint32_t>::max())) {
        putBoxHeader(mdat, uint32_t(end - mdatAt), "mdat");
        if (!writeAt(mdat, 4, mdatAt, &error))
            return error;
    } else {
        putBoxHeader(mdat, 1, "mdat");
        for (int i = 0; i < 8; ++i)
            mdat[8 + i] = uint8_t(uint64_t(end - mdatAt + 8) >> (56 - 8 * i));
        if (!writeAt(mdat, 16, mdatAt - 8, &error))
            return error;
    }
    reachedStep(FinishStep::trailerWritten);
    if (!writeAt(capturedIndex.data(), capturedIndex.size(), end, &error))
        return error;
    if (::fdatasync(fd) != 0)
        return AVERROR(errno);
    reachedStep(FinishStep::indexAppended);

    // From here every failure leaves an ordinary movie with its index at the end.
    const auto size = int64_t(capturedIndex.size());
    const int64_t rest = indexReserve - size;
    if (rest != 0 && rest < 8)
        return 0; // a remainder too small to mark as a box of its own
    if (!writeAt(capturedIndex.data() + 8, capturedIndex.size() - 8, reserveAt + 8, &error))
        return 0;
    if (rest > 0) {
        uint8_t filler[8];
        putBoxHeader(filler, uint32_t(rest), "free");
        if (!writeAt(filler, sizeof filler, reserveAt + size, &error))
            return 0;
    }
    if (::fdatasync(fd) != 0)
        return 0;
    reachedStep(FinishStep::indexCopied);
    if (!writeAt(capturedIndex.data(), 8, reserveAt, &error) || ::fdatasync(fd) != 0)
        return 0;
    reachedStep(FinishStep::indexAtFront);
    // Synced as the file is closed.
    if (::ftruncate(fd, off_t(end)) != 0)
        return 0;
    reachedStep(FinishStep::tailCut);
    return 0;
}

bool MovieWriter::Impl::openJournal()
{
    std::vector<MovieJournal::Track> tracks;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        const AVCodecParameters* p = s->codecpar;
        MovieJournal::Track t;
        t.codec = p->codec_id == AV_CODEC_ID_H264   ? MovieJournal::Codec::h264
                  : p->codec_id == AV_CODEC_ID_HEVC ? MovieJournal::Codec::hevc
                                                    : MovieJournal::Codec::aac;
        t.timeBaseNum = s->time_base.num;
        t.timeBaseDen = s->time_base.den;
        t.width = p->width;
        t.height = p->height;
        t.colorPrimaries = uint8_t(p->color_primaries);
        t.colorTransfer = uint8_t(p->color_trc);
        t.colorSpace = uint8_t(p->color_space);
        t.colorRange = uint8_t(p->color_range);
        t.sampleRate = p->sample_rate;
        t.channels = p->ch_layout.nb_channels;
        t.frameSize = p->frame_size;
        t.bitRate = p->bit_rate;
        if (p->extradata && p->extradata_size > 0)
            t.extradata.assign(p->extradata, p->extradata + p->extradata_size);
        tracks.push_back(std::move(t));
    }
    journal = MovieJournal::create(url, tracks, closingReserveBytes);
    return journal != nullptr;
}

void MovieWriter::Impl::startCommitter()
{
    committer = std::thread([this] {
        pthread_setname_np(pthread_self(), "tandry.commit");
        runCommitter();
    });
}

void MovieWriter::Impl::stopCommitter()
{
    {
        std::lock_guard lock(commitMutex);
        committerStop = true;
    }
    commitWake.notify_all();
    if (committer.joinable())
        committer.join();
}

void MovieWriter::Impl::runCommitter()
{
    std::unique_lock lock(commitMutex);
    while (!committerStop) {
        commitWake.wait_for(lock, commitInterval, [&] { return committerStop; });
        if (committerStop)
            break;
        lock.unlock();
        if (commit())
            watchDisk();
        lock.lock();
    }
}

// Makes everything written so far durable, then lists it in the journal: a record never
// points at bytes that could still be lost. False once writing failed.
bool MovieWriter::Impl::commit()
{
    std::vector<MovieJournal::Packet> records;
    {
        std::lock_guard lock(muxMutex);
        if (failed() || !format || !format->pb)
            return false;
        avio_flush(format->pb);
        if (format->pb->error < 0) {
            fail(format->pb->error);
            return false;
        }
        records.swap(pending);
    }
    if (::fdatasync(fd) != 0) {
        fail(AVERROR(errno));
        return false;
    }
    if (journal) {
        if (const int error = journal->append(records); error != 0) {
            // A journal that cannot grow would make the rest unrecoverable after a crash.
            if (error == ENOSPC || error == EDQUOT)
                endEarly(Ending::diskFull);
            else
                fail(AVERROR(error));
            return false;
        }
    }
    return true;
}

// Ends the recording while the disk still has room to close the movie, and when the file
// is no longer where the user will look for it.
void MovieWriter::Impl::watchDisk()
{
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const auto available = int64_t(disk.f_bavail) * int64_t(disk.f_frsize);
        int64_t needed = std::max<int64_t>(1 << 20, 3 * bytesPerSecond);
        {
            std::lock_guard lock(muxMutex);
            needed += packetCount * 64; // the index still to be written
        }
        if (available < needed)
            endEarly(Ending::diskFull);
    }
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) == 0
        && (::stat(url.c_str(), &named) != 0 || named.st_ino != open.st_ino || named.st_dev != open.st_dev))
        endEarly(Ending::fileGone);
}

void MovieWriter::Impl::releaseResources()
{
    avcodec_free_context(&videoEncoder);
    avcodec_free_context(&audioEncoder);
    av_buffer_pool_uninit(&chromaPool);
    if (format) {
        closeFile();
        avformat_free_context(format);
        format = nullptr;
    }
    videoStream = nullptr;
    audioStream = nullptr;
}

void MovieWriter::Impl::deleteFile() const
{
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

void MovieWriter::Impl::deleteJournal()
{
    if (journal)
        journal->remove();
    journal.reset();
}

// Runs on the finisher thread after both queues were closed.
std::optional<TandryError> MovieWriter::Impl::completeFinish()
{
    if (videoThread.joinable())
        videoThread.join();
    if (audioThread.joinable())
        audioThread.join();
    stopCommitter();
    // The last packets go into the journal too, so a failing close still leaves them
    // recoverable.
    commit();
    int error = failure.load();
    if (error == 0)
        error = writeTrailer();
    if (error == 0)
        error = placeIndex();
    const int closed = closeFile();
    if (error == 0 && closed < 0)
        error = closed;
    releaseResources();
    if (error != 0)
        return keepWhatPlays(error);
    // While the journal is still there: a copy left by a kill is cleared by the recovery.
    if (endingReason() == Ending::none)
        MovieCompactor::compact(url, [this](MovieCompactor::Step step) {
            reachedStep(step == MovieCompactor::Step::copyWritten ? FinishStep::compactCopyWritten : FinishStep::compacted);
        });
    deleteJournal();
    switch (endingReason()) {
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
    journal.reset(); // closed; the recovery reads and then removes it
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

AVFrame* MovieWriter::Impl::wrapFrame(const VideoItem& item)
{
    const VideoFrame& picture = *item.frame;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = videoEncoder->pix_fmt;
    frame->pts = item.pts;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;

    // One buffer holds the shared picture alive for as long as the encoder references
    // either of its planes; the encoders only read it.
    auto* owner = new std::shared_ptr<const VideoFrame>(item.frame);
    frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(picture.yPlane()),
                                     static_cast<size_t>(picture.yStride()) * static_cast<size_t>(height),
                                     releaseVideoFrame, owner, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete owner;
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = const_cast<uint8_t*>(picture.yPlane());
    frame->linesize[0] = picture.yStride();
    if (encoderTakesNv12) {
        frame->data[1] = const_cast<uint8_t*>(picture.uvPlane());
        frame->linesize[1] = picture.uvStride();
        return frame;
    }
    frame->buf[1] = av_buffer_pool_get(chromaPool);
    if (!frame->buf[1]) {
        av_frame_free(&frame);
        return nullptr;
    }
    uint8_t* u = frame->buf[1]->data;
    uint8_t* v = u + static_cast<size_t>(chromaStride) * static_cast<size_t>(height / 2);
    libyuv::SplitUVPlane(picture.uvPlane(), picture.uvStride(), u, chromaStride, v, chromaStride, width / 2,
                         height / 2);
    frame->data[1] = u;
    frame->data[2] = v;
    frame->linesize[1] = chromaStride;
    frame->linesize[2] = chromaStride;
    return frame;
}

void MovieWriter::Impl::writePacket(AVPacket* packet, AVStream* stream, const AVCodecContext* encoder)
{
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(muxMutex);
    if (failed()) {
        av_packet_unref(packet);
        return;
    }
    // Written at once rather than interleaved, so where its bytes landed is known for the
    // journal; both tracks arrive in capture order anyway.
    const int64_t before = avio_tell(format->pb);
    int written = av_write_frame(format, packet);
    if (written >= 0 && format->pb->error < 0)
        written = format->pb->error;
    if (written < 0) {
        fail(written);
    } else {
        const int64_t after = avio_tell(format->pb);
        if (after > before)
            pending.push_back(MovieJournal::Packet{uint8_t(stream->index), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                                   uint32_t(after - before), before, packet->pts, packet->dts,
                                                   packet->duration});
        ++packetCount;
    }
    av_packet_unref(packet);
}

// Each packet is held back until the next one arrives, because only then is its duration
// known; the last one lasts until the end time given to finish.
void MovieWriter::Impl::receiveVideo(AVPacket* packet, AVPacket* held, bool& holding)
{
    while (!failed()) {
        const int received = avcodec_receive_packet(videoEncoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            fail(received);
            return;
        }
        if (packet->flags & AV_PKT_FLAG_KEY)
            lastKeyPts = std::max(lastKeyPts, packet->pts);
        if (holding) {
            held->duration = std::max<int64_t>(1, packet->dts - held->dts);
            writePacket(held, videoStream, videoEncoder);
        }
        av_packet_unref(held);
        av_packet_move_ref(held, packet);
        holding = true;
    }
}

void MovieWriter::Impl::runVideo()
{
    AVPacket* packet = av_packet_alloc();
    AVPacket* held = av_packet_alloc();
    if (!packet || !held)
        fail(AVERROR(ENOMEM));
    bool holding = false;
    while (auto item = videoQueue.pop()) {
        if (failed())
            continue; // keep draining so the capture side never sees a stuck queue
        AVFrame* frame = wrapFrame(*item);
        if (!frame) {
            fail(AVERROR(ENOMEM));
            continue;
        }
        if (item->pts - lastKeyPts >= maxKeyFrameSpacing) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            lastKeyPts = item->pts;
        }
        const auto began = std::chrono::steady_clock::now();
        if (encodeStall)
            encodeStall();
        const int sent = avcodec_send_frame(videoEncoder, frame);
        av_frame_free(&frame);
        if (sent < 0) {
            fail(sent);
            continue;
        }
        receiveVideo(packet, held, holding);
        if (effort && !failed()) {
            const auto ended = std::chrono::steady_clock::now();
            const double now = std::chrono::duration<double>(ended.time_since_epoch()).count();
            const double took = std::chrono::duration<double>(ended - began).count();
            const int level = effort->frameEncoded(now, took, int(videoQueue.size()));
            if (level != effortLevel.load(std::memory_order_relaxed))
                changeEffort(level, packet, held, holding);
        }
    }
    if (!videoQueue.aborted() && !failed()) {
        const int sent = avcodec_send_frame(videoEncoder, nullptr);
        if (sent < 0)
            fail(sent);
        else
            receiveVideo(packet, held, holding);
        if (holding && !failed()) {
            const int64_t remaining = videoEndPts - held->pts;
            // A finish exactly at the last frame still shows it for one frame interval.
            held->duration = remaining > 0 ? remaining : videoTimeBase.den / fps;
            writePacket(held, videoStream, videoEncoder);
        }
    }
    av_packet_free(&packet);
    av_packet_free(&held);
}

// A new encoder at the new level takes over at its first frame, a key frame, after the old
// one hands over what it holds (nothing: no lookahead). Its headers must be the bytes the
// track already stores; if they are not, effort stays where it is for this recording.
void MovieWriter::Impl::changeEffort(int level, AVPacket* packet, AVPacket* held, bool& holding)
{
    AVCodecContext* next = makeVideoEncoder(levels[std::size_t(level)]);
    const bool sameHeaders = next && next->extradata_size == videoEncoder->extradata_size
                             && (next->extradata_size == 0
                                 || std::memcmp(next->extradata, videoEncoder->extradata, std::size_t(next->extradata_size)) == 0);
    if (!sameHeaders) {
        avcodec_free_context(&next);
        effort.reset();
        return;
    }
    const int sent = avcodec_send_frame(videoEncoder, nullptr);
    if (sent < 0) {
        avcodec_free_context(&next);
        fail(sent);
        return;
    }
    receiveVideo(packet, held, holding);
    avcodec_free_context(&videoEncoder);
    videoEncoder = next;
    effortLevel.store(level, std::memory_order_relaxed);
    effortChanges.fetch_add(1, std::memory_order_relaxed);
}

void MovieWriter::Impl::receiveAudio(AVPacket* packet)
{
    while (!failed()) {
        const int received = avcodec_receive_packet(audioEncoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            fail(received);
            return;
        }
        writePacket(packet, audioStream, audioEncoder);
    }
}

void MovieWriter::Impl::encodeAudio(std::vector<float>& left, std::vector<float>& right, int64_t pts,
                                    AVPacket* packet)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        fail(AVERROR(ENOMEM));
        return;
    }
    frame->nb_samples = static_cast<int>(left.size());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = audioSampleRate;
    frame->pts = pts;
    int result = av_channel_layout_copy(&frame->ch_layout, &audioEncoder->ch_layout);
    if (result >= 0)
        result = av_frame_get_buffer(frame, 0);
    if (result >= 0) {
        std::copy(left.begin(), left.end(), reinterpret_cast<float*>(frame->data[0]));
        std::copy(right.begin(), right.end(), reinterpret_cast<float*>(frame->data[1]));
        result = avcodec_send_frame(audioEncoder, frame);
    }
    av_frame_free(&frame);
    left.clear();
    right.clear();
    if (result < 0) {
        fail(result);
        return;
    }
    receiveAudio(packet);
}

// Blocks arrive with their place on the 48 kHz clock and leave as encoder-sized frames of
// one continuous stream: gaps are filled with silence and overlaps trimmed, so every sample
// plays at the time its block said.
void MovieWriter::Impl::runAudio()
{
    const auto frameSize = static_cast<std::size_t>(audioEncoder->frame_size);
    std::vector<float> left;
    std::vector<float> right;
    left.reserve(frameSize);
    right.reserve(frameSize);
    int64_t nextFrame = 0; // clock position of the next sample to be placed
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        fail(AVERROR(ENOMEM));

    auto place = [&](float l, float r) {
        left.push_back(l);
        right.push_back(r);
        ++nextFrame;
        if (left.size() == frameSize)
            encodeAudio(left, right, nextFrame - static_cast<int64_t>(frameSize), packet);
    };

    while (auto block = audioQueue.pop()) {
        if (failed())
            continue;
        const auto frames = static_cast<int64_t>(block->samples.size() / 2);
        int64_t first = 0;
        if (block->startFrame < nextFrame)
            first = std::min(nextFrame - block->startFrame, frames);
        for (int64_t silence = block->startFrame + first - nextFrame; silence > 0 && !failed(); --silence)
            place(0.0f, 0.0f);
        for (int64_t i = first; i < frames && !failed(); ++i)
            place(playable(block->samples[static_cast<std::size_t>(2 * i)]),
                  playable(block->samples[static_cast<std::size_t>(2 * i + 1)]));
    }
    if (!audioQueue.aborted() && !failed()) {
        // The encoder takes a short last frame, so the track ends on the last real sample.
        if (!left.empty())
            encodeAudio(left, right, nextFrame - static_cast<int64_t>(left.size()), packet);
        if (!failed()) {
            const int sent = avcodec_send_frame(audioEncoder, nullptr);
            if (sent < 0)
                fail(sent);
            else
                receiveAudio(packet);
        }
    }
    av_packet_free(&packet);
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

// Measured on two cores at 1920×1080, 60 fps (bench/MovieWriterBench.cpp): one x264 thread
// keeps 1080p60 real time at its cheapest level (about 7 ms a frame, 0.42 of the frame
// interval), and its automatic choice of frame threads costs a fifth more CPU for the same
// frames (bench/vs-ffmpeg: 0.51 against 0.39 CPU seconds per recorded second). So H.264 gets
// the threads its costliest level needs at this picture size and rate, but never more than
// the cores left beside capture (one), and never fewer than its cheapest level needs. It
// starts at the costliest level whose estimated time per frame is at most half the frame
// interval, moves from there as frames are really encoded, and climbs no higher than the
// level whose estimate is 0.85 of the interval. x265 needs all the threads
// it can get, and stays at its fastest preset (docs/ARCHITECTURE.md).
MovieWriter::EncoderTuning MovieWriter::defaultTuning(VideoCodec codec, int width, int height, int fps, int cores)
{
    if (codec != VideoCodec::h264)
        return {"ultrafast", 0, false, {}};
    if (cores <= 0)
        cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const double load = double(std::max(width, 1)) * double(std::max(height, 1)) * double(std::max(fps, 1))
                        / (1920.0 * 1080.0 * 60.0);
    auto threadsFor = [&](double cost) { return std::max(1, int(std::ceil(load * cost - 0.05))); };
    const int least = std::min(threadsFor(x264EffortCost.front()), cores);
    const int threads = std::clamp(threadsFor(x264EffortCost.back()), least, std::max(least, cores - 1));
    constexpr double cheapestShare = 0.42; // of the frame interval, one thread, 1080p60
    int start = 0;
    int highest = 0;
    for (std::size_t level = 0; level < x264EffortCost.size(); ++level) {
        const double share = cheapestShare * load * x264EffortCost[level] / threads;
        if (share <= 0.5)
            start = int(level);
        // The ceiling: what a picture changing everywhere, every frame, still leaves room for.
        if (share <= 0.85)
            highest = int(level);
    }
    return {x264EffortNames[std::size_t(start)], threads, true, x264EffortNames[std::size_t(highest)]};
}

const std::vector<std::string>& MovieWriter::effortLevels(VideoCodec codec)
{
    static const std::vector<std::string> hevc{"ultrafast"};
    return codec == VideoCodec::h264 ? x264EffortLevels() : hevc;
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
    // The "file:" prefix keeps a colon in the path from reading as a protocol name.
    const std::string location = "file:" + url.string();
    int result = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", location.c_str());
    if (result < 0 || !impl->format)
        return TandryError::writerSetupFailed(errorText(result < 0 ? result : AVERROR(ENOMEM)));
    if (!impl->openFile(&result))
        return TandryError::writerSetupFailed(errorText(result));

    auto refuse = [&](const char* detail) {
        impl->releaseResources();
        impl->deleteFile();
        return TandryError::writerSetupFailed(detail);
    };
    if (!impl->openVideo(tuning))
        return refuse("The video format isn't supported.");
    if (includeAudio && !impl->openAudio())
        return refuse("The audio format isn't supported.");
    impl->bytesPerSecond = (averageBitRate(width, height, fps, codec) + (includeAudio ? audioBitRate : 0)) / 8;
    // A recording that would fill the disk within its first minute is not started.
    struct statvfs disk {};
    if (::fstatvfs(impl->fd, &disk) == 0
        && int64_t(disk.f_bavail) * int64_t(disk.f_frsize) < 60 * impl->bytesPerSecond + closingReserveBytes) {
        impl->releaseResources();
        impl->deleteFile();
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
    if (d.indexReserve < 0)
        d.indexReserve = indexReserveBytes(d.fps, d.audioEncoder != nullptr);
    AVDictionary* options = nullptr;
    if (d.indexReserve > 0)
        av_dict_set_int(&options, "moov_size", d.indexReserve, 0);
    const int header = avformat_write_header(d.format, &options);
    av_dict_free(&options);
    if (header < 0 || !d.prepareIndexReserve() || !d.openJournal() || !d.startThreads()) {
        d.phase = Impl::Phase::startFailed;
        return false;
    }
    try {
        d.startCommitter();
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
        impl_->indexReserve = std::clamp<int64_t>(bytes, 0, std::numeric_limits<int32_t>::max());
}

void MovieWriter::setFinishStepHook(std::function<void(FinishStep)> hook)
{
    if (impl_->phase == Impl::Phase::created)
        impl_->finishStepHook = std::move(hook);
}

void MovieWriter::setEncodeStall(std::function<void()> stall)
{
    if (impl_->phase == Impl::Phase::created)
        impl_->encodeStall = std::move(stall);
}

bool MovieWriter::appendVideo(const VideoSample& sample, MediaTime fileTime)
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::writing || d.failed() || d.endingReason() != Impl::Ending::none)
        return false;
    if (!fileTime.isValid() || fileTime < MediaTime::zero())
        return false;
    if (d.lastVideoTime && fileTime <= *d.lastVideoTime)
        return false;
    if (!sample.frame || sample.frame->width() != d.width || sample.frame->height() != d.height)
        return false;
    const MediaTime ticks = fileTime.convertScale(videoTimeBase.den);
    if (!ticks.isValid())
        return false;
    // Two distinct times can round to one tick; the track still needs rising timestamps.
    const int64_t pts = std::max(ticks.value(), d.lastVideoPts + 1);
    if (!d.videoQueue.tryPush(VideoItem{sample.frame, pts}, 1)) {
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
    if (d.phase != Impl::Phase::writing || d.failed() || d.endingReason() != Impl::Ending::none || !d.audioEncoder)
        return false;
    const auto frames = static_cast<int64_t>(block.samples.size() / 2);
    if (frames < 1 || block.startFrame < 0 || block.startFrame > std::numeric_limits<int64_t>::max() - frames)
        return false;
    const auto used = block.samples.begin() + static_cast<std::ptrdiff_t>(2 * frames);
    AudioItem item{block.startFrame, std::vector<float>(block.samples.begin(), used)};
    if (!d.audioQueue.tryPush(std::move(item), static_cast<std::size_t>(frames)))
        return false;
    d.lastAudioEnd = MediaTime::max(d.lastAudioEnd, MediaTime(block.startFrame + frames, audioSampleRate));
    return true;
}

bool MovieWriter::waitForAudioRoom(int64_t frames, std::chrono::steady_clock::time_point until)
{
    return impl_->audioQueue.waitForRoom(static_cast<std::size_t>(std::max<int64_t>(frames, 1)), until);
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
        d.stopCommitter();
        d.releaseResources();
        d.deleteFile();
        d.deleteJournal();
    } else {
        MediaTime end = MediaTime::max(*d.lastVideoTime, d.lastAudioEnd);
        if (endTime.isValid())
            end = MediaTime::max(end, endTime);
        const MediaTime endTicks = end.convertScale(videoTimeBase.den);
        d.videoEndPts = endTicks.isValid() ? endTicks.value() : d.lastVideoPts;
        d.videoQueue.close();
        d.audioQueue.close();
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
    d.stopCommitter();
    d.releaseResources();
    d.deleteFile();
    d.deleteJournal();
}

bool MovieWriter::shouldEnd() const
{
    return impl_->failed() || impl_->endingReason() != Impl::Ending::none;
}

bool MovieWriter::isStarted() const { return impl_->started; }

std::optional<MediaTime> MovieWriter::lastVideoTime() const { return impl_->lastVideoTime; }

MediaTime MovieWriter::lastAudioEnd() const { return impl_->lastAudioEnd; }

int64_t MovieWriter::droppedVideoFrames() const { return impl_->droppedVideoFrames; }

std::string MovieWriter::effortInUse() const
{
    return impl_->levels.empty() ? std::string() : impl_->levels[std::size_t(impl_->effortLevel.load(std::memory_order_relaxed))];
}

int MovieWriter::effortChanges() const { return impl_->effortChanges.load(std::memory_order_relaxed); }

const std::filesystem::path& MovieWriter::url() const { return impl_->url; }

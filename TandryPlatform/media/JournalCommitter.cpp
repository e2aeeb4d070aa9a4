#include "media/JournalCommitter.h"

#include "media/MovieMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace {

// How often what was written is synced and listed in the journal. With the encoder's
// latency this keeps all but the last two seconds or so recoverable whatever ends the
// process, at one sync of the movie and one of the journal a second.
constexpr auto commitInterval = std::chrono::seconds(1);

} // namespace

JournalCommitter::JournalCommitter(std::filesystem::path movie, MovieMuxer& muxer, MovieWriteStatus& status)
    : movie_(std::move(movie)), muxer_(muxer), status_(status)
{
}

JournalCommitter::~JournalCommitter() { stop(); }

bool JournalCommitter::open()
{
    const AVFormatContext* format = muxer_.format();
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
    journal_ = MovieJournal::create(movie_, tracks, closingReserveBytes);
    return journal_ != nullptr;
}

void JournalCommitter::start()
{
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "tandry.commit");
        run();
    });
}

void JournalCommitter::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void JournalCommitter::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, commitInterval, [&] { return stopping_; });
        if (stopping_)
            break;
        lock.unlock();
        if (commit())
            watchDisk();
        lock.lock();
    }
}

// Makes everything written so far durable, then lists it in the journal: a record never
// points at bytes that could still be lost. False once writing failed.
bool JournalCommitter::commit()
{
    std::vector<MovieJournal::Packet> records;
    if (!muxer_.takeWritten(records))
        return false;
    if (const int synced = muxer_.file().sync(); synced < 0) {
        status_.fail(synced);
        return false;
    }
    if (journal_) {
        if (const int error = journal_->append(records); error != 0) {
            // A journal that cannot grow would make the rest unrecoverable after a crash.
            if (error == ENOSPC || error == EDQUOT)
                status_.endEarly(MovieWriteStatus::Ending::diskFull);
            else
                status_.fail(AVERROR(error));
            return false;
        }
    }
    return true;
}

// Ends the recording while the disk still has room to close the movie, and when the file
// is no longer where the user will look for it.
void JournalCommitter::watchDisk()
{
    const int fd = muxer_.file().descriptor();
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const auto available = int64_t(disk.f_bavail) * int64_t(disk.f_frsize);
        int64_t needed = std::max<int64_t>(1 << 20, 3 * bytesPerSecond_);
        needed += muxer_.packetCount() * 64; // the index still to be written
        if (available < needed)
            status_.endEarly(MovieWriteStatus::Ending::diskFull);
    }
    struct stat written {};
    struct stat named {};
    if (::fstat(fd, &written) == 0
        && (::stat(movie_.c_str(), &named) != 0 || named.st_ino != written.st_ino || named.st_dev != written.st_dev))
        status_.endEarly(MovieWriteStatus::Ending::fileGone);
}

bool JournalCommitter::releaseReserve() { return journal_ && journal_->releaseReserve(); }

void JournalCommitter::close() { journal_.reset(); }

void JournalCommitter::remove()
{
    if (journal_)
        journal_->remove();
    journal_.reset();
}

/*
 * Wraps an MP4 output context whose I/O runs through a SyncedMovieFile rather than a file
 * libavformat opens itself. Encoder threads call writePacket, which writes each packet under
 * mutex_ and notes its offset and byte count in pending_. The commit side calls takeWritten to
 * flush the buffer and collect those records for the journal. closeFile detaches the I/O before
 * closing the file, and release frees the context.
 */
#include "media/MovieMuxer.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <cerrno>

std::unique_ptr<MovieMuxer> MovieMuxer::create(const std::filesystem::path& url, MovieWriteStatus& status,
                                               int* error)
{
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer(status));
    // The "file:" prefix keeps a colon in the path from reading as a protocol name.
    const std::string location = "file:" + url.string();
    const int result = avformat_alloc_output_context2(&muxer->format_, nullptr, "mp4", location.c_str());
    if (result < 0 || !muxer->format_) {
        *error = result < 0 ? result : AVERROR(ENOMEM);
        return nullptr;
    }
    muxer->file_ = SyncedMovieFile::open(url, error);
    if (!muxer->file_)
        return nullptr;
    muxer->format_->pb = muxer->file_->io();
    // The context is told pb belongs to the caller, so libavformat leaves closing it to closeFile.
    muxer->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return muxer;
}

MovieMuxer::~MovieMuxer() { release(); }

bool MovieMuxer::wantsGlobalHeaders() const { return (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

AVStream* MovieMuxer::addStream() { return avformat_new_stream(format_, nullptr); }

void MovieMuxer::writePacket(AVPacket* packet, AVStream* stream, AVRational timeBase)
{
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(mutex_);
    if (status_.failed()) {
        av_packet_unref(packet);
        return;
    }
    // Written at once rather than interleaved, so where its bytes landed is known for the
    // journal; both tracks arrive in capture order anyway.
    const int64_t before = avio_tell(format_->pb);
    int written = av_write_frame(format_, packet);
    // AVIO keeps write errors in pb->error, not always in the return value, so both are checked.
    if (written >= 0 && format_->pb->error < 0)
        written = format_->pb->error;
    if (written < 0) {
        status_.fail(written);
    } else {
        // The position moved by the packet's bytes: from 1000 to 1512 gives a 512-byte record at
        // offset 1000. A write that left it unchanged gets no record but is still counted.
        const int64_t after = avio_tell(format_->pb);
        if (after > before)
            pending_.push_back(MovieJournal::Packet{uint8_t(stream->index), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                                    uint32_t(after - before), before, packet->pts, packet->dts,
                                                    packet->duration});
        ++packetCount_;
    }
    av_packet_unref(packet);
}

bool MovieMuxer::takeWritten(std::vector<MovieJournal::Packet>& records)
{
    std::lock_guard lock(mutex_);
    if (status_.failed() || !format_ || !format_->pb)
        return false;
    if (const int error = file_->flush(); error < 0) {
        status_.fail(error);
        return false;
    }
    // Swapping hands the records out; whatever `records` held becomes pending_, so callers pass an
    // empty vector.
    records.swap(pending_);
    return true;
}

int64_t MovieMuxer::packetCount()
{
    std::lock_guard lock(mutex_);
    return packetCount_;
}

int MovieMuxer::closeFile()
{
    if (!file_)
        return 0;
    // Detached first, so freeing the context later cannot reach the closed file's I/O.
    if (format_)
        format_->pb = nullptr;
    return file_->close();
}

void MovieMuxer::release()
{
    if (format_) {
        closeFile();
        avformat_free_context(format_);
        format_ = nullptr;
    }
}

#include "media/MovieIndexPlacer.h"

#include "media/MovieMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <limits>
#include <string_view>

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
bool MovieIndexPlacer::prepare()
{
    if (reserve_ <= 0)
        return true;
    SyncedMovieFile& file = muxer_.file();
    if (file.flush() < 0)
        return false;
    uint8_t head[8];
    if (!file.readAt(head, 8, 0) || std::string_view(reinterpret_cast<char*>(head) + 4, 4) != "ftyp")
        return false;
    const int64_t at = boxSize(head);
    uint8_t after[16];
    // The muxer's own 8-byte `free` (room for a 64-bit media size), then the media data.
    if (!file.readAt(after, 16, at + reserve_)
        || std::string_view(reinterpret_cast<char*>(after) + 4, 4) != "free"
        || std::string_view(reinterpret_cast<char*>(after) + 12, 4) != "mdat")
        return false;
    uint8_t header[8];
    putBoxHeader(header, uint32_t(reserve_), "free");
    int error = 0;
    if (!file.writeAt(header, sizeof header, at, &error))
        return false;
    reserveAt_ = at;
    return true;
}

// The trailer with the index kept in memory when there is space for it at the front.
int MovieIndexPlacer::writeTrailer()
{
    if (reserveAt_ < 0)
        return av_write_trailer(muxer_.format());
    SyncedMovieFile& file = muxer_.file();
    file.captureFrom(reserveAt_);
    // The muxer refuses when the index is larger than the space; by then the index is
    // captured whole, and it goes at the end instead.
    const int written = av_write_trailer(muxer_.format());
    const int flushed = file.flush();
    index_ = file.endCapture();
    if (flushed < 0)
        return flushed;
    if (index_.size() < 8 || std::string_view(reinterpret_cast<char*>(index_.data()) + 4, 4) != "moov"
        || boxSize(index_.data()) < 8 || boxSize(index_.data()) > index_.size())
        return written < 0 ? written : AVERROR_INVALIDDATA;
    index_.resize(boxSize(index_.data()));
    return 0;
}

// Puts the captured index at the end, then, when it fits, moves it to the front in steps
// after each of which the file plays: the body goes into the space still marked free,
// then its header turns that space into the index, then the copy at the end is cut off.
int MovieIndexPlacer::place()
{
    if (reserveAt_ < 0)
        return 0;
    SyncedMovieFile& file = muxer_.file();
    const int64_t end = file.size(); // the end of the media data: nothing was written past it
    if (end < 0)
        return int(end);
    // The media data's box follows the muxer's 8-byte `free`, which becomes its header when
    // the size needs 64 bits.
    const int64_t mdatAt = reserveAt_ + reserve_ + 8;
    uint8_t mdat[16];
    int error = 0;
    if (end - mdatAt <= int64_t(std::numeric_limits<uint32_t>::max())) {
        putBoxHeader(mdat, uint32_t(end - mdatAt), "mdat");
        if (!file.writeAt(mdat, 4, mdatAt, &error))
            return error;
    } else {
        putBoxHeader(mdat, 1, "mdat");
        for (int i = 0; i < 8; ++i)
            mdat[8 + i] = uint8_t(uint64_t(end - mdatAt + 8) >> (56 - 8 * i));
        if (!file.writeAt(mdat, 16, mdatAt - 8, &error))
            return error;
    }
    reachedStep(Step::trailerWritten);
    if (!file.writeAt(index_.data(), index_.size(), end, &error))
        return error;
    if (const int synced = file.sync(); synced < 0)
        return synced;
    reachedStep(Step::indexAppended);

    // From here every failure leaves an ordinary movie with its index at the end.
    const auto size = int64_t(index_.size());
    const int64_t rest = reserve_ - size;
    if (rest != 0 && rest < 8)
        return 0; // a remainder too small to mark as a box of its own
    if (!file.writeAt(index_.data() + 8, index_.size() - 8, reserveAt_ + 8, &error))
        return 0;
    if (rest > 0) {
        uint8_t filler[8];
        putBoxHeader(filler, uint32_t(rest), "free");
        if (!file.writeAt(filler, sizeof filler, reserveAt_ + size, &error))
            return 0;
    }
    if (file.sync() < 0)
        return 0;
    reachedStep(Step::indexCopied);
    if (!file.writeAt(index_.data(), 8, reserveAt_, &error) || file.sync() < 0)
        return 0;
    reachedStep(Step::indexAtFront);
    // Synced as the file is closed.
    if (!file.truncate(end))
        return 0;
    reachedStep(Step::tailCut);
    return 0;
}

/*
 * Backs the muxer's output with a descriptor opened here: an AVIOContext sends its writes and
 * seeks to muxerWrite and muxerSeek, which turn system errors into AVERROR codes. A full disk
 * during a write asks `makeRoom_` once and retries. `writeAt` and `readAt` reach the file directly
 * with pwrite and pread. Between `captureFrom` and `endCapture`, the muxer's writes are kept in
 * memory while the file position still advances. `close` flushes, syncs only if nothing failed,
 * then closes.
 */
#include "media/SyncedMovieFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The muxer fills this buffer before each muxerWrite call.
constexpr int ioBufferSize = 64 * 1024;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

} // namespace

std::unique_ptr<SyncedMovieFile> SyncedMovieFile::open(const std::filesystem::path& path, int* error)
{
    // O_TRUNC empties a leftover file, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = AVERROR(errno);
        return nullptr;
    }
    // From here the object owns the descriptor, so each later return closes it through the
    // destructor.
    std::unique_ptr<SyncedMovieFile> file(new SyncedMovieFile(fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    // Write flag 1, the file as opaque, and no read callback: the muxer only writes and seeks.
    AVIOContext* io = buffer ? avio_alloc_context(
                                   buffer, ioBufferSize, 1, file.get(), nullptr,
                                   [](void* opaque, WriteBuffer data, int size) {
                                       return static_cast<SyncedMovieFile*>(opaque)->muxerWrite(data, size);
                                   },
                                   [](void* opaque, int64_t offset, int whence) {
                                       return static_cast<SyncedMovieFile*>(opaque)->muxerSeek(offset, whence);
                                   })
                             : nullptr;
    if (!io) {
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return nullptr; // the descriptor closes with the file
    }
    file->io_ = io;
    return file;
}

SyncedMovieFile::~SyncedMovieFile()
{
    if (io_) {
        // avio_context_free leaves the buffer alone, and avio may have replaced it, so io_->buffer
        // is freed rather than the original pointer.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void SyncedMovieFile::onFullDisk(std::function<bool()> makeRoom, std::function<void()> filledWhileMuxing)
{
    makeRoom_ = std::move(makeRoom);
    filledWhileMuxing_ = std::move(filledWhileMuxing);
}

int SyncedMovieFile::muxerWrite(const uint8_t* data, int size)
{
    if (capturing_) {
        // Nothing the trailer writes reaches the file: the index is kept from where it
        // would start, and the media data's size, written first, is overwritten there by
        // an index larger than the space or cut off after a smaller one. The size is
        // written separately (MovieIndexPlacer).
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0)
            return AVERROR(errno);
        // Bytes before the capture start have no place in `captured_`. Example: from 1000,
        // position 1200, size 50 grows `captured_` to 250 and fills 200 to 249.
        if (at < captureFrom_)
            return AVERROR(EINVAL);
        const auto from = std::size_t(at - captureFrom_);
        if (captured_.size() < from + std::size_t(size))
            captured_.resize(from + std::size_t(size));
        std::copy(data, data + size, captured_.begin() + std::ptrdiff_t(from));
        // Skipping ahead keeps later seeks and size queries consistent with what the muxer
        // believes it wrote.
        return ::lseek(fd_, size, SEEK_CUR) < 0 ? AVERROR(errno) : size;
    }
    int done = 0;
    // Loops over short writes until every byte is down.
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, std::size_t(size - done));
        if (n >= 0) {
            done += int(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // A full disk: take the room given back and go on, so the movie can still be
        // closed; the recording ends at the next chance.
        if ((errno == ENOSPC || errno == EDQUOT) && makeRoom_ && makeRoom_()) {
            if (filledWhileMuxing_)
                filledWhileMuxing_();
            continue;
        }
        return AVERROR(errno);
    }
    return size;
}

int64_t SyncedMovieFile::muxerSeek(int64_t offset, int whence)
{
    // AVSEEK_FORCE is only a hint; lseek would reject it in `whence`.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return size();
    const off_t at = ::lseek(fd_, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int SyncedMovieFile::flush()
{
    if (!io_)
        return 0;
    avio_flush(io_);
    // io_->error holds the callbacks' first failure; min turns any positive value into 0.
    return std::min(io_->error, 0);
}

int SyncedMovieFile::sync() { return ::fdatasync(fd_) != 0 ? AVERROR(errno) : 0; }

bool SyncedMovieFile::writeAt(const uint8_t* data, std::size_t size, int64_t at, int* error)
{
    std::size_t done = 0;
    // Makes sure each call asks for room at most once.
    bool released = false;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(at + int64_t(done)));
        if (n >= 0) {
            done += std::size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == ENOSPC || errno == EDQUOT) && !released && makeRoom_ && makeRoom_()) {
            released = true;
            continue;
        }
        *error = AVERROR(errno);
        return false;
    }
    return true;
}

bool SyncedMovieFile::readAt(uint8_t* data, std::size_t size, int64_t at) const
{
    // A short read counts as a failure.
    return ::pread(fd_, data, size, off_t(at)) == ssize_t(size);
}

int64_t SyncedMovieFile::size() const
{
    struct stat s {};
    return ::fstat(fd_, &s) == 0 ? int64_t(s.st_size) : AVERROR(errno);
}

bool SyncedMovieFile::truncate(int64_t size) { return ::ftruncate(fd_, off_t(size)) == 0; }

void SyncedMovieFile::captureFrom(int64_t from)
{
    captured_.clear();
    captureFrom_ = from;
    capturing_ = true;
}

std::vector<uint8_t> SyncedMovieFile::endCapture()
{
    capturing_ = false;
    // Moves the bytes out; the next captureFrom clears what remains.
    return std::move(captured_);
}

int SyncedMovieFile::close()
{
    int result = 0;
    if (io_) {
        // Flushes before freeing so the muxer's buffered bytes reach the descriptor.
        avio_flush(io_);
        result = std::min(io_->error, 0);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        // Skips syncing after a flush error, keeping the first error.
        if (result == 0 && ::fdatasync(fd_) != 0)
            result = AVERROR(errno);
        if (::close(fd_) != 0 && result == 0)
            result = AVERROR(errno);
        // Marks the file closed so the destructor does not close it again.
        fd_ = -1;
    }
    return result;
}

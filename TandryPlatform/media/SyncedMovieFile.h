#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

struct AVIOContext;

// The movie's file, written through a descriptor of our own rather than FFmpeg's, so it can
// be synced and its errors read. The muxer writes through `io()`; the index is placed with
// `writeAt`. A full disk is first met by asking for room back (the journal's closing
// reserve) and trying again.
//
// Used by one thread at a time: the encoder threads under the muxer's lock, the commit
// thread likewise, the finisher once they stopped.
class SyncedMovieFile {
public:
    // Creates (or empties) the file. Nothing on failure, with the FFmpeg error in `error`.
    static std::unique_ptr<SyncedMovieFile> open(const std::filesystem::path& path, int* error);
    // Closes without syncing when still open.
    ~SyncedMovieFile();
    SyncedMovieFile(const SyncedMovieFile&) = delete;
    SyncedMovieFile& operator=(const SyncedMovieFile&) = delete;

    // What a full disk does: `makeRoom` gives space back, true the one time it did (the
    // write then goes on); `filledWhileMuxing` is told when a write of the muxer's needed
    // it, as the recording should then end.
    void onFullDisk(std::function<bool()> makeRoom, std::function<void()> filledWhileMuxing);

    // The muxer's output; null once closed.
    AVIOContext* io() const { return io_; }
    int descriptor() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // Writes what the muxer has buffered; 0 or the first error the file met.
    int flush();
    // 0 or the FFmpeg error.
    int sync();
    // Writes all of `data` at `at`, bypassing the muxer; a full disk may get room back once.
    bool writeAt(const uint8_t* data, std::size_t size, int64_t at, int* error);
    bool readAt(uint8_t* data, std::size_t size, int64_t at) const;
    // The size on disk, or a negative FFmpeg error.
    int64_t size() const;
    bool truncate(int64_t size);

    // From now on the muxer's writes at or after `from` are kept in memory, not written;
    // the file position still moves as if they were.
    void captureFrom(int64_t from);
    // Ends capturing and gives what was kept, starting at `from`.
    std::vector<uint8_t> endCapture();

    // Flushes, syncs and closes; 0 or the first error. Synced before the journal goes, so a
    // power cut never leaves neither.
    int close();

private:
    explicit SyncedMovieFile(int fd) : fd_(fd) {}
    int muxerWrite(const uint8_t* data, int size);
    int64_t muxerSeek(int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::function<bool()> makeRoom_;
    std::function<void()> filledWhileMuxing_;
    bool capturing_ = false;
    int64_t captureFrom_ = 0;
    std::vector<uint8_t> captured_;
};

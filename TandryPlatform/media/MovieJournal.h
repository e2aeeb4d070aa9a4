#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The append-only journal kept beside a movie while it is being written: the codec headers
// of its tracks, then one record per packet (where its bytes lie in the movie, their
// length, its times and key flag). The movie's index is written only at the end, so a
// movie cut off by a crash, a kill or a power cut is rebuilt from this (MovieRecovery).
// A clean finish deletes it.
//
// A record is committed only after the movie bytes it points at were synced, and each
// record carries a checksum, so a journal cut off mid-record reads as its whole records.
//
// The writing side is thread-safe: the commit thread appends while a writing thread may
// release the reserve.
class MovieJournal {
public:
    enum class Codec : uint8_t { h264 = 1, hevc = 2, aac = 3 };

    struct Track {
        Codec codec = Codec::h264;
        int32_t timeBaseNum = 1;
        int32_t timeBaseDen = 1;
        // Video.
        int32_t width = 0;
        int32_t height = 0;
        uint8_t colorPrimaries = 0;
        uint8_t colorTransfer = 0;
        uint8_t colorSpace = 0;
        uint8_t colorRange = 0;
        // Audio.
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t frameSize = 0;
        int64_t bitRate = 0;
        // The encoder's global header (Annex B parameter sets, or the AAC configuration).
        std::vector<uint8_t> extradata;
    };

    struct Packet {
        uint8_t track = 0;
        bool key = false;
        uint32_t size = 0;
        int64_t offset = 0; // in the movie file
        int64_t pts = 0;    // in the track's time base
        int64_t dts = 0;
        int64_t duration = 0;
    };

    struct Contents {
        std::vector<Track> tracks;
        std::vector<Packet> packets;
    };

    // ".NAME.journal" in the movie's folder: hidden, so the folder shows only movies.
    static std::filesystem::path pathFor(const std::filesystem::path& movie);
    // The movie a journal belongs to, or nothing for a file that is not a journal name.
    static std::optional<std::filesystem::path> movieFor(const std::filesystem::path& journal);

    // Creates the journal with the tracks' headers, synced, and `reserveBytes` of disk space
    // set aside behind them. Nothing on failure (with the system's error number in `error`).
    static std::unique_ptr<MovieJournal> create(const std::filesystem::path& movie, const std::vector<Track>& tracks,
                                                int64_t reserveBytes, int* error = nullptr);
    // True while a writer still has the journal open.
    static bool isInUse(const std::filesystem::path& journal);
    // Whole records of a journal; nothing when its header cannot be read.
    static std::optional<Contents> read(const std::filesystem::path& journal);

    MovieJournal(const MovieJournal&) = delete;
    MovieJournal& operator=(const MovieJournal&) = delete;
    ~MovieJournal();

    // Appends the records and syncs them; 0 or the system's error number.
    int append(const std::vector<Packet>& packets);
    // Gives the reserved space back to the disk, so a full disk still has room to close the
    // movie. True the first time, when there was a reserve.
    bool releaseReserve();
    // Closes and deletes the journal.
    void remove();
    const std::filesystem::path& path() const { return path_; }

private:
    MovieJournal(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::mutex mutex_;
    const std::filesystem::path path_;
    int fd_ = -1;
    int64_t used_ = 0; // bytes of header and records; the reserve lies behind them
    bool reserved_ = false;
};

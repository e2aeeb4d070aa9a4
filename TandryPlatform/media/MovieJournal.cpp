/*
 * Stores and reads the journal as little-endian bytes: a header (the magic, the track count, each
 * track's fields and extradata, then a checksum over all of that), followed by fixed 44-byte
 * packet records that each carry their own checksum. create writes and syncs the header under an
 * exclusive flock and can preallocate space behind it. append writes records at used_ and syncs
 * them. read walks the header, then the records up to the first one that fails its check. The lock
 * on the open descriptor is what isInUse, and so recovery, sees as a live writer; remove closes it
 * before deleting the file.
 */
#include "media/MovieJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view magic = "TANDRYJ1";
constexpr std::string_view prefix = ".";
constexpr std::string_view suffix = ".journal";
// The fields are the track byte, the key byte, 2 zero padding bytes, the 4-byte size and four
// 8-byte fields (offset, pts, dts, duration): 1+1+2+4+32 = 40.
constexpr std::size_t recordSize = 44; // 40 bytes of fields and a 4-byte checksum
// The largest extradata length read accepts (1 MiB); a larger length field makes the header
// unreadable.
constexpr uint32_t maxExtradata = 1 << 20;

// Writer and Reader must list fields in the same order and widths, since neither stores any field
// names or sizes.
class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void i64(int64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The read methods check no bounds of their own, so callers call has first; at_ only moves
    // after such a check, so size_ - at_ never wraps.
    bool has(std::size_t n) const { return size_ - at_ >= n; }
    uint8_t u8() { return data_[at_++]; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(data_[at_++]) << (8 * i);
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    int64_t i64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(data_[at_++]) << (8 * i);
        return int64_t(v);
    }
    std::size_t at() const { return at_; }
    void skip(std::size_t n) { at_ += n; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// FNV-1a: enough to tell a whole record from a torn or zero-filled one.
uint32_t checksum(const uint8_t* data, std::size_t size)
{
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// pwrite may write fewer bytes than asked, so this loops until all are written at their positions;
// an interrupted call is retried and any other failure returns its errno.
int writeAll(int fd, int64_t at, const std::vector<uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(at + int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += std::size_t(n);
    }
    return 0;
}

} // namespace

std::filesystem::path MovieJournal::pathFor(const std::filesystem::path& movie)
{
    // Appended, not concatenated: GCC 12 warns falsely about the temporary of a "+" chain.
    std::string name(prefix);
    name += movie.filename().string();
    name += suffix;
    return movie.parent_path() / name;
}

// The length check rejects a name with nothing between prefix and suffix, such as "..journal";
// ".clip.mp4.journal" yields "clip.mp4" in the same folder.
std::optional<std::filesystem::path> MovieJournal::movieFor(const std::filesystem::path& journal)
{
    const std::string name = journal.filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return journal.parent_path() / name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

std::unique_ptr<MovieJournal> MovieJournal::create(const std::filesystem::path& movie, const std::vector<Track>& tracks,
                                                   int64_t reserveBytes, int* error)
{
    const std::filesystem::path path = pathFor(movie);
    // O_TRUNC: an existing journal for the same movie is replaced, not added to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    // Owned from here, so every later failure can close and delete the file through remove.
    std::unique_ptr<MovieJournal> journal(new MovieJournal(path, fd));
    // Held while recording, so a recovery started meanwhile leaves this one alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    Writer w;
    w.bytes.insert(w.bytes.end(), magic.begin(), magic.end());
    w.u32(uint32_t(tracks.size()));
    for (const Track& t : tracks) {
        w.u8(uint8_t(t.codec));
        w.i32(t.timeBaseNum);
        w.i32(t.timeBaseDen);
        w.i32(t.width);
        w.i32(t.height);
        w.u8(t.colorPrimaries);
        w.u8(t.colorTransfer);
        w.u8(t.colorSpace);
        w.u8(t.colorRange);
        w.i32(t.sampleRate);
        w.i32(t.channels);
        w.i32(t.frameSize);
        w.i64(t.bitRate);
        w.u32(uint32_t(t.extradata.size()));
        w.bytes.insert(w.bytes.end(), t.extradata.begin(), t.extradata.end());
    }
    // The header checksum covers the magic, the count and every track; read checks it before
    // reading any record.
    w.u32(checksum(w.bytes.data(), w.bytes.size()));
    int failed = writeAll(fd, 0, w.bytes);
    journal->used_ = int64_t(w.bytes.size());
    // Zeros behind the records read as no record, so the reserve needs no marking.
    if (failed == 0 && reserveBytes > 0) {
        // posix_fallocate returns its error number instead of setting errno; reserved_ is set only
        // when the space was actually allocated.
        failed = ::posix_fallocate(fd, journal->used_, reserveBytes);
        journal->reserved_ = failed == 0;
    }
    if (failed == 0 && ::fdatasync(fd) != 0)
        failed = errno;
    // Any failure deletes the half-made journal, so recovery never finds a header without a movie
    // started behind it.
    if (failed != 0) {
        journal->remove();
        if (error)
            *error = failed;
        return nullptr;
    }
    return journal;
}

bool MovieJournal::isInUse(const std::filesystem::path& journal)
{
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared non-blocking lock fails with EWOULDBLOCK only while another open description holds
    // the exclusive lock from create; a missing file or any other failure counts as not in use.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

std::optional<MovieJournal::Contents> MovieJournal::read(const std::filesystem::path& journal)
{
    std::ifstream in(journal, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r(bytes.data(), bytes.size());
    if (!r.has(magic.size() + 4) || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
        return std::nullopt;
    r.skip(magic.size());
    Contents contents;
    const uint32_t count = r.u32();
    // Zero tracks or more than 8 make the header unreadable.
    if (count == 0 || count > 8)
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        // 45 bytes: the codec byte, four 32-bit fields, four colour bytes, three 32-bit fields,
        // the 64-bit bit rate and the extradata length.
        if (!r.has(1 + 4 * 4 + 4 + 4 * 3 + 8 + 4))
            return std::nullopt;
        Track t;
        const uint8_t codec = r.u8();
        // Only the enum's values 1 to 3 pass, so later switches over Codec see only known values.
        if (codec < uint8_t(Codec::h264) || codec > uint8_t(Codec::aac))
            return std::nullopt;
        t.codec = Codec(codec);
        t.timeBaseNum = r.i32();
        t.timeBaseDen = r.i32();
        t.width = r.i32();
        t.height = r.i32();
        t.colorPrimaries = r.u8();
        t.colorTransfer = r.u8();
        t.colorSpace = r.u8();
        t.colorRange = r.u8();
        t.sampleRate = r.i32();
        t.channels = r.i32();
        t.frameSize = r.i32();
        t.bitRate = r.i64();
        const uint32_t extradata = r.u32();
        if (extradata > maxExtradata || !r.has(extradata))
            return std::nullopt;
        t.extradata.assign(bytes.begin() + std::ptrdiff_t(r.at()), bytes.begin() + std::ptrdiff_t(r.at() + extradata));
        r.skip(extradata);
        if (t.timeBaseNum <= 0 || t.timeBaseDen <= 0)
            return std::nullopt;
        contents.tracks.push_back(std::move(t));
    }
    if (!r.has(4))
        return std::nullopt;
    const std::size_t headerEnd = r.at();
    // The checksum sits right after the last track and covers every byte before it.
    if (r.u32() != checksum(bytes.data(), headerEnd))
        return std::nullopt;

    // A trailing piece shorter than a record is ignored. So is everything from the first record
    // whose checksum fails or whose track the header lacks, even whole records after it.
    while (r.has(recordSize)) {
        const std::size_t start = r.at();
        Packet p;
        p.track = r.u8();
        p.key = (r.u8() & 1) != 0;
        r.skip(2);
        p.size = r.u32();
        p.offset = r.i64();
        p.pts = r.i64();
        p.dts = r.i64();
        p.duration = r.i64();
        if (r.u32() != checksum(bytes.data() + start, recordSize - 4) || p.track >= contents.tracks.size())
            break;
        contents.packets.push_back(p);
    }
    return contents;
}

// Closing releases the lock but leaves the file; only remove deletes it, so a journal whose writer
// was destroyed without remove stays for recovery.
MovieJournal::~MovieJournal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int MovieJournal::append(const std::vector<Packet>& packets)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    if (packets.empty())
        return 0;
    Writer w;
    w.bytes.reserve(packets.size() * recordSize);
    for (const Packet& p : packets) {
        const std::size_t start = w.bytes.size();
        w.u8(p.track);
        w.u8(p.key ? 1 : 0);
        w.u8(0);
        w.u8(0);
        w.u32(p.size);
        w.i64(p.offset);
        w.i64(p.pts);
        w.i64(p.dts);
        w.i64(p.duration);
        // Each checksum covers only its own record's 40 bytes, so a torn last record spoils
        // nothing before it.
        w.u32(checksum(w.bytes.data() + start, recordSize - 4));
    }
    if (const int failed = writeAll(fd_, used_, w.bytes); failed != 0)
        return failed;
    // used_ advances only after a full write, so after a failed write the next append overwrites
    // the same place.
    used_ += int64_t(w.bytes.size());
    if (::fdatasync(fd_) != 0)
        return errno;
    return 0;
}

bool MovieJournal::releaseReserve()
{
    std::lock_guard lock(mutex_);
    if (!reserved_ || fd_ < 0)
        return false;
    // Cleared before truncating, so a second call returns false even if this truncate failed.
    reserved_ = false;
    // Cutting back to used_ frees the preallocated tail and leaves the written records untouched.
    return ::ftruncate(fd_, used_) == 0;
}

void MovieJournal::remove()
{
    std::lock_guard lock(mutex_);
    // Closing first drops the flock, so isInUse reads false before the name disappears; a removal
    // error is ignored.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

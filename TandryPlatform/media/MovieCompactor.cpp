/*
 * Rewrites a movie laid out as ftyp, moov, padding boxes, then mdat, so that the padding goes and
 * the media data follows the index directly. compact parses the top-level boxes, checks that
 * layout and whether the saving is worth it, and moves every chunk offset in a copy of the index
 * down by the gap. It then writes the header, a new mdat header and the media into a hidden file
 * beside the movie, syncs it and renames it over the original. The optional step callback hears
 * once the copy is durable and again once it is in place.
 */
#include "media/MovieCompactor.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Closes its descriptor when it goes out of scope, unless close() already did; a negative value
// means it holds none.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether that went well.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        // fd_ is cleared first, so the destructor never closes the descriptor a second time, even
        // when this close fails.
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Box fields are big-endian, so the first byte is the most significant.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) << 32 | read32(p + 4); }

void write32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void write64(uint8_t* p, uint64_t v)
{
    write32(p, uint32_t(v >> 32));
    write32(p + 4, uint32_t(v));
}

struct Box {
    std::string type;
    int64_t at = 0;
    int64_t size = 0;   // the whole box
    int64_t header = 0; // 8, or 16 with a 64-bit size
};

// pread at an explicit offset leaves the file position alone, so input can be read anywhere while
// output is appended in order. End of file (a zero result) or any error other than EINTR fails;
// EINTR is retried.
bool readAll(int fd, uint8_t* out, std::size_t size, int64_t at)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, off_t(at + int64_t(done)));
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// Short writes continue where they stopped; a zero result or any error other than EINTR fails.
bool writeAll(int fd, const uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// Walks the boxes end to end from offset 0; any box that is truncated, or that claims more than
// the rest of the file, fails the whole parse.
std::optional<std::vector<Box>> topLevelBoxes(int fd, int64_t fileSize)
{
    std::vector<Box> boxes;
    for (int64_t at = 0; at < fileSize;) {
        uint8_t head[16];
        if (fileSize - at < 8 || !readAll(fd, head, 8, at))
            return std::nullopt;
        Box box{std::string(reinterpret_cast<char*>(head) + 4, 4), at, read32(head), 8};
        // A 32-bit size of 1 means the real size follows in 64 bits, which makes a 16-byte header.
        if (box.size == 1) {
            if (fileSize - at < 16 || !readAll(fd, head + 8, 8, at + 8))
                return std::nullopt;
            const uint64_t large = read64(head + 8);
            if (large > uint64_t(std::numeric_limits<int64_t>::max()))
                return std::nullopt;
            box.size = int64_t(large);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = fileSize - at;
        }
        // A size smaller than the header would point the next box back inside this one.
        if (box.size < box.header || box.size > fileSize - at)
            return std::nullopt;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

// Moves every chunk offset of the index (`moov`, read whole) down by `delta`. Each offset
// must point into the media data [`from`, `to`); false, and nothing to rely on, otherwise.
bool shiftChunkOffsets(uint8_t* box, std::size_t size, int64_t delta, int64_t from, int64_t to, int& tables)
{
    // Only these boxes are descended into; the chunk offset tables sit in stbl, under each trak's
    // mdia and minf.
    static constexpr std::string_view containers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    for (std::size_t at = 8; at < size;) {
        if (size - at < 8)
            return false;
        uint8_t* child = box + at;
        const uint32_t childSize = read32(child);
        if (childSize < 8 || childSize > size - at)
            return false; // 64-bit or open-ended sizes never occur inside an index
        const std::string_view type(reinterpret_cast<char*>(child) + 4, 4);
        bool isContainer = false;
        for (auto c : containers)
            isContainer = isContainer || c == type;
        if (isContainer) {
            if (!shiftChunkOffsets(child, childSize, delta, from, to, tables))
                return false;
        } else if (type == "stco" || type == "co64") {
            // stco holds 32-bit offsets and co64 64-bit ones. Both have 16 bytes before the
            // entries: the 8-byte header, then version with flags, then the entry count.
            const std::size_t width = type == "stco" ? 4 : 8;
            if (childSize < 16)
                return false;
            const uint32_t count = read32(child + 12);
            // The product is taken in 64 bits so a huge count cannot wrap and pass.
            if (uint64_t(count) * width > childSize - 16)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t* entry = child + 16 + i * width;
                const int64_t offset = width == 4 ? int64_t(read32(entry)) : int64_t(read64(entry));
                // On rejection earlier entries may already be rewritten, which is why the buffer
                // is not to be relied on after a false result.
                if (offset < from || offset >= to)
                    return false;
                if (width == 4)
                    write32(entry, uint32_t(offset - delta));
                else
                    write64(entry, uint64_t(offset - delta));
            }
            // Counts rewritten tables; compact refuses an index that has none.
            ++tables;
        }
        at += childSize;
    }
    return true;
}

bool syncFolder(const fs::path& folder)
{
    // An empty parent path stands for the current folder.
    FileHandle dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

bool copyRange(int from, int64_t at, int64_t size, int to)
{
    // Copies through one buffer of at most 1 MiB, smaller for a shorter range.
    std::vector<uint8_t> buffer(std::size_t(std::min<int64_t>(size, 1 << 20)));
    for (int64_t done = 0; done < size;) {
        const auto n = std::size_t(std::min<int64_t>(size - done, int64_t(buffer.size())));
        if (!readAll(from, buffer.data(), n, at + done) || !writeAll(to, buffer.data(), n))
            return false;
        done += int64_t(n);
    }
    return true;
}

} // namespace

// Worth it only when the padding is at least a tenth of the file and the media fits within
// mostMediaBytes. Example: for a 100 MB file, 12 MB of padding passes (120 ≥ 100), but 9 MB does
// not.
bool MovieCompactor::isWorthIt(int64_t fileBytes, int64_t unusedBytes, int64_t mediaBytes)
{
    return fileBytes > 0 && unusedBytes > 0 && mediaBytes >= 0 && mediaBytes <= mostMediaBytes
           && unusedBytes * 10 >= fileBytes;
}

fs::path MovieCompactor::copyPathFor(const fs::path& movie)
{
    // The leading dot hides the copy, and keeping it in the movie's folder keeps the later rename
    // on one file system.
    std::string name(".");
    name += movie.filename().string();
    name += ".compacting";
    return movie.parent_path() / name;
}

bool MovieCompactor::compact(const fs::path& movie, const std::function<void(Step)>& step)
{
    FileHandle in(::open(movie.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat s {};
    // Only regular files are compacted.
    if (in.get() < 0 || ::fstat(in.get(), &s) != 0 || !S_ISREG(s.st_mode))
        return false;
    const int64_t fileSize = s.st_size;
    const auto boxes = topLevelBoxes(in.get(), fileSize);
    // File type, index, one or more `free` boxes, media data: the layout the writer leaves.
    if (!boxes || boxes->size() < 4 || (*boxes)[0].type != "ftyp" || (*boxes)[1].type != "moov"
        || boxes->back().type != "mdat")
        return false;
    for (std::size_t i = 2; i + 1 < boxes->size(); ++i)
        if ((*boxes)[i].type != "free" && (*boxes)[i].type != "skip")
            return false;
    const Box& ftyp = (*boxes)[0];
    const Box& moov = (*boxes)[1];
    const Box& mdat = boxes->back();
    // Media bytes begin after mdat's own header, which is 8 or 16 bytes.
    const int64_t mediaAt = mdat.at + mdat.header;
    const int64_t mediaBytes = mdat.size - mdat.header;
    // In the copy, media starts right after ftyp, moov and a new 8-byte mdat header. Example: ftyp
    // 32, moov 200000 and 4000000 of padding put mediaAt at 4200040 and compactAt at 200040, so
    // each offset drops by 4000000.
    const int64_t compactAt = ftyp.size + moov.size + 8;
    // The new mdat header carries a 32-bit size, so the media plus its 8 header bytes must fit in
    // uint32.
    if (mediaBytes > int64_t(std::numeric_limits<uint32_t>::max()) - 8
        || !isWorthIt(fileSize, mediaAt - compactAt, mediaBytes))
        return false;

    // Sized for ftyp and moov plus the 8 bytes of the new mdat header written below.
    std::vector<uint8_t> head(static_cast<std::size_t>(compactAt));
    if (!readAll(in.get(), head.data(), std::size_t(ftyp.size + moov.size), 0))
        return false;
    int tables = 0;
    // An offset is accepted from mediaAt up to and including the end of the media, since the upper
    // bound is one past it.
    if (!shiftChunkOffsets(head.data() + ftyp.size, std::size_t(moov.size), mediaAt - compactAt, mediaAt,
                           mediaAt + mediaBytes + 1, tables)
        || tables == 0)
        return false;
    write32(head.data() + ftyp.size + moov.size, uint32_t(mediaBytes + 8));
    std::memcpy(head.data() + ftyp.size + moov.size + 4, "mdat", 4);

    const fs::path copy = copyPathFor(movie);
    std::error_code ignored;
    auto giveUp = [&] {
        fs::remove(copy, ignored);
        return false;
    };
    // The copy gets the original's permission bits.
    FileHandle out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, s.st_mode & 07777));
    if (out.get() < 0)
        return false;
    // The data is made durable before the rename, so the movie's name never points at bytes that
    // could still be lost; any failure removes the copy.
    if (!writeAll(out.get(), head.data(), head.size()) || !copyRange(in.get(), mediaAt, mediaBytes, out.get())
        || ::fdatasync(out.get()) != 0 || !out.close())
        return giveUp();
    if (step)
        step(Step::copyWritten);
    // The rename replaces the movie in one step; if it fails the copy is removed and the original
    // stays.
    if (::rename(copy.c_str(), movie.c_str()) != 0)
        return giveUp();
    // The rename itself is durable only once the folder is: without it a power cut could
    // bring back the old name's entry, which still plays.
    syncFolder(movie.parent_path());
    if (step)
        step(Step::copyInPlace);
    return true;
}

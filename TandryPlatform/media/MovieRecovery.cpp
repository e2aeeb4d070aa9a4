/*
 * Finds movies whose writer was cut off and turns each into a playable file. cutOffMovies lists
 * the movies of journals no writer holds. recover keeps a movie that already plays and drops the
 * journal of a movie that is gone or has no video. Otherwise it rebuilds the journal's packets
 * from the movie's bytes into a new file with its index in front, checks that it plays, and only
 * then deletes the original and the journal. plays opens a file with libavformat and decodes the
 * start and last seconds of each stream.
 */
#include "media/MovieRecovery.h"

#include "media/MovieCompactor.h"
#include "media/MovieJournal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The movie holds each video packet as NAL units behind 4-byte lengths; the encoder's
// header is in Annex B form. The muxer takes Annex B packets with an Annex B header and
// converts both, so the lengths become start codes again. Nothing for a malformed packet.
bool toAnnexB(std::vector<uint8_t>& bytes)
{
    // The rewrite happens in place because a 4-byte length and the start code 00 00 00 01 take the
    // same space. Example: lengths 5 and 3 in 16 bytes: the first is replaced, at jumps to 9, the
    // second is replaced, at reaches 16 and the packet passes.
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return false;
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16
                                | uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        // A zero length, or one running past the buffer, means the bytes are not length-prefixed
        // units.
        if (length == 0 || length > bytes.size() - at - 4)
            return false;
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 0;
        bytes[at + 3] = 1;
        at += 4 + length;
    }
    return true;
}

// Returns false only when the extradata copy cannot be allocated; the switch has no default and
// relies on read accepting only the three Codec values.
bool fillParameters(AVCodecParameters* p, const MovieJournal::Track& t)
{
    switch (t.codec) {
    case MovieJournal::Codec::h264:
    case MovieJournal::Codec::hevc:
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = t.codec == MovieJournal::Codec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        if (t.codec == MovieJournal::Codec::hevc)
            p->codec_tag = MKTAG('h', 'v', 'c', '1');
        p->width = t.width;
        p->height = t.height;
        // The pixel format and square pixels are fixed here rather than taken from the journal.
        p->format = AV_PIX_FMT_YUV420P;
        p->sample_aspect_ratio = AVRational{1, 1};
        p->color_primaries = AVColorPrimaries(t.colorPrimaries);
        p->color_trc = AVColorTransferCharacteristic(t.colorTransfer);
        p->color_space = AVColorSpace(t.colorSpace);
        p->color_range = AVColorRange(t.colorRange);
        break;
    case MovieJournal::Codec::aac:
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->codec_id = AV_CODEC_ID_AAC;
        p->sample_rate = t.sampleRate;
        p->frame_size = t.frameSize;
        // At least one channel, so a zero count still gets a default layout.
        av_channel_layout_default(&p->ch_layout, std::max(1, t.channels));
        break;
    }
    p->bit_rate = t.bitRate;
    if (!t.extradata.empty()) {
        // The zeroed padding after extradata is what FFmpeg expects; the buffer now belongs to
        // codecpar and is freed with the output context.
        p->extradata = static_cast<uint8_t*>(av_mallocz(t.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata)
            return false;
        std::copy(t.extradata.begin(), t.extradata.end(), p->extradata);
        p->extradata_size = int(t.extradata.size());
    }
    return true;
}

bool isVideo(const MovieJournal::Track& t) { return t.codec != MovieJournal::Codec::aac; }

// Writes the packets the journal lists, as far as the movie holds them, into `target`
// with its index at the front. 0, or the error that stopped it.
int rebuild(const fs::path& movie, const MovieJournal::Contents& contents, const fs::path& target)
{
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(movie.c_str(), "rb"), &std::fclose);
    if (!in)
        return AVERROR(errno);
    std::error_code sizeError;
    // Records reaching past this size point at bytes that never got to the disk.
    const auto movieSize = int64_t(fs::file_size(movie, sizeError));
    if (sizeError)
        return AVERROR(sizeError.value());

    const std::string location = "file:" + target.string();
    AVFormatContext* out = nullptr;
    int result = avformat_alloc_output_context2(&out, nullptr, "mp4", location.c_str());
    if (result < 0 || !out)
        return result < 0 ? result : AVERROR(ENOMEM);
    // On every return below, this closes the output file if it was opened, then frees the context.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(out, [](AVFormatContext* c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    for (const MovieJournal::Track& t : contents.tracks) {
        AVStream* s = avformat_new_stream(out, nullptr);
        if (!s || !fillParameters(s->codecpar, t))
            return AVERROR(ENOMEM);
        // Packet times are copied from the journal without rescaling, so each stream takes its
        // track's time base.
        s->time_base = AVRational{t.timeBaseNum, t.timeBaseDen};
    }
    if ((result = avio_open(&out->pb, location.c_str(), AVIO_FLAG_WRITE)) < 0)
        return result;
    AVDictionary* options = nullptr;
    // +faststart makes the trailer put the index in front of the media data.
    av_dict_set(&options, "movflags", "+faststart", 0);
    result = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (result < 0)
        return result;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return AVERROR(ENOMEM);
    // Per track, the last dts written; INT64_MIN lets any first packet through.
    std::vector<int64_t> lastDts(contents.tracks.size(), INT64_MIN);
    std::vector<uint8_t> bytes;
    for (const MovieJournal::Packet& p : contents.packets) {
        const MovieJournal::Track& track = contents.tracks[p.track];
        // A record past the end of what reached the disk ends the movie there.
        if (p.offset < 0 || p.size == 0 || p.offset + int64_t(p.size) > movieSize)
            break;
        // Dts must rise within a track: for 10, 20, 20, 30 the second 20 is skipped and 30 is
        // still written.
        if (p.dts <= lastDts[p.track])
            continue;
        bytes.resize(p.size);
        // A short read, or a malformed video packet below, ends the movie at the last good packet;
        // the trailer is still written.
        if (fseeko(in.get(), off_t(p.offset), SEEK_SET) != 0 || std::fread(bytes.data(), 1, p.size, in.get()) != p.size)
            break;
        if (isVideo(track) && !toAnnexB(bytes))
            break;
        // A fresh buffer each time: av_interleaved_write_frame takes the packet's reference and
        // leaves it blank.
        if ((result = av_new_packet(packet.get(), int(bytes.size()))) < 0)
            return result;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->stream_index = p.track;
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->duration = p.duration;
        packet->flags = p.key ? AV_PKT_FLAG_KEY : 0;
        lastDts[p.track] = p.dts;
        if ((result = av_interleaved_write_frame(out, packet.get())) < 0)
            return result;
    }
    if ((result = av_write_trailer(out)) < 0)
        return result;
    // Closing reports the last write error; the owner then sees a null pb and only frees the
    // context.
    return avio_closep(&out->pb);
}

// Decodes packets of `stream` until `enough` frames came out; false on a decoder error.
bool decodeSome(AVFormatContext* in, AVCodecContext* decoder, int stream, int enough, int& decoded)
{
    // `decoded` accumulates across calls; only frames from this call count toward `enough`.
    // Packets of other streams are read and dropped.
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame)
        return false;
    const int start = decoded;
    bool draining = false;
    while (decoded - start < enough) {
        if (!draining) {
            const int read = av_read_frame(in, packet.get());
            if (read < 0) {
                // At end of input a null packet drains the decoder, and the drained frames still
                // count.
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                const bool ours = packet->stream_index == stream;
                const int sent = ours ? avcodec_send_packet(decoder, packet.get()) : 0;
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return false;
                if (!ours)
                    continue;
            }
        }
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame.get());
            if (received == AVERROR(EAGAIN))
                break;
            // The decoder is empty because the stream ended before `enough` frames; that is not an
            // error.
            if (received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            ++decoded;
        }
    }
    return true;
}

} // namespace

std::vector<fs::path> MovieRecovery::cutOffMovies(const fs::path& folder)
{
    std::vector<fs::path> movies;
    std::error_code error;
    // Stops at the first directory error and returns what was found before it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto movie = MovieJournal::movieFor(it->path());
        // A journal a writer still holds belongs to a recording in progress.
        if (movie && it->is_regular_file(error) && !MovieJournal::isInUse(it->path()))
            movies.push_back(*movie);
    }
    // Sorted, so the list comes back in a stable order by path.
    std::sort(movies.begin(), movies.end());
    return movies;
}

fs::path MovieRecovery::recoveredName(const fs::path& movie)
{
    // For "clip.mp4" it tries "clip (recovered).mp4", then "clip (recovered 2).mp4" and so on;
    // with no extension, ".mp4" is added.
    const std::string stem = movie.stem().string();
    const std::string extension = movie.has_extension() ? movie.extension().string() : ".mp4";
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? " (recovered)" : " (recovered " + std::to_string(n) + ")";
        fs::path candidate = movie.parent_path() / (stem + suffix + extension);
        std::error_code ignored;
        // symlink_status, so a dangling link also counts as taken.
        if (!fs::exists(fs::symlink_status(candidate, ignored)))
            return candidate;
    }
}

bool MovieRecovery::plays(const fs::path& movie)
{
    AVFormatContext* raw = nullptr;
    const std::string location = "file:" + movie.string();
    if (avformat_open_input(&raw, location.c_str(), nullptr, nullptr) < 0)
        return false;
    std::unique_ptr<AVFormatContext, InputCloser> in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams == 0)
        return false;
    bool sawVideo = false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* p = in->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        if (!codec)
            return false;
        std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), p) < 0 || avcodec_open2(decoder.get(), codec, nullptr) < 0)
            return false;
        // The beginning, then the last seconds: a whole pass would take minutes for a long
        // recording, and the end is where a cut-off file goes wrong.
        int decoded = 0;
        // Seeks to the start and needs at least one decoded frame there.
        if (av_seek_frame(in.get(), int(i), 0, AVSEEK_FLAG_BACKWARD) < 0 || !decodeSome(in.get(), decoder.get(), int(i), 1, decoded)
            || decoded == 0)
            return false;
        const AVStream* s = in->streams[i];
        if (s->duration > 0) {
            // Three seconds before the end in the stream's time base, not below 0. With time base
            // 1/90000, start 0 and duration 900000, decoding starts at 630000 and runs to the end
            // of the file, where any decoder error fails the check.
            const int64_t nearEnd = std::max<int64_t>(0, s->start_time + s->duration - av_rescale_q(3, AVRational{1, 1}, s->time_base));
            // Flushed so frames left from the first pass don't mix with those after the seek.
            avcodec_flush_buffers(decoder.get());
            if (av_seek_frame(in.get(), int(i), nearEnd, AVSEEK_FLAG_BACKWARD) < 0
                || !decodeSome(in.get(), decoder.get(), int(i), 1 << 30, decoded))
                return false;
        }
        sawVideo = sawVideo || p->codec_type == AVMEDIA_TYPE_VIDEO;
    }
    // Audio alone does not count as playing.
    return sawVideo;
}

MovieRecovery::Result MovieRecovery::recover(const fs::path& movie)
{
    // Failures reach the caller as values; the libraries' own chatter would only go to stderr.
    av_log_set_level(AV_LOG_QUIET);
    const fs::path journalPath = MovieJournal::pathFor(movie);
    std::error_code ignored;
    // Drops the journal and returns an empty Result, for cases with nothing left to recover.
    auto forget = [&] {
        fs::remove(journalPath, ignored);
        return Result{};
    };
    // Returns without touching either file while a writer holds the journal.
    if (MovieJournal::isInUse(journalPath))
        return Result{TandryError::writeFailed("The recording is still being written."), true};
    // A compact copy its writer was cut off before renaming: the movie itself is whole.
    fs::remove(MovieCompactor::copyPathFor(movie), ignored);
    const bool movieExists = fs::is_regular_file(movie, ignored);
    // Closed properly and only the journal's removal was cut off.
    if (movieExists && plays(movie)) {
        fs::remove(journalPath, ignored);
        return Result{movie, false};
    }
    const auto contents = MovieJournal::read(journalPath);
    if (!movieExists)
        return forget();
    // An unreadable journal also counts as having no video, so a movie that doesn't play is then
    // deleted with its journal.
    const bool anyVideo = contents && std::any_of(contents->packets.begin(), contents->packets.end(), [&](const auto& p) {
                              return isVideo(contents->tracks[p.track]);
                          });
    if (!anyVideo) {
        // Nothing reached the disk in a form that could play.
        fs::remove(movie, ignored);
        return forget();
    }

    const fs::path target = recoveredName(movie);
    const int rebuilt = rebuild(movie, *contents, target);
    // On failure only the rebuilt file is removed; the movie and its journal stay, so cutOffMovies
    // lists it again.
    if (rebuilt < 0 || !plays(target)) {
        fs::remove(target, ignored);
        const std::string reason = rebuilt < 0 ? errorText(rebuilt) : "The rebuilt file doesn't play.";
        return Result{TandryError::writeFailed("Couldn't recover \u201c" + movie.filename().string() + "\u201d. " + reason),
                      true};
    }
    // The original goes only after the rebuilt file passed plays.
    fs::remove(movie, ignored);
    fs::remove(journalPath, ignored);
    return Result{target, false};
}

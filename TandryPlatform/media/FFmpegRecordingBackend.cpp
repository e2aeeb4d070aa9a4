/*
 * Builds a RecordingBackend from the given capture service and two factories, which build the
 * FFmpeg writer and the PCM converter only when the pipeline calls them. Each factory wraps its
 * concrete class in a thin adapter. The adapter forwards every call of the MovieWriting or
 * AudioConverting interface unchanged, so the pipeline sees only those interfaces. The writer
 * factory returns either an error or a ready writer.
 */
#include "media/FFmpegRecordingBackend.h"

#include "media/MovieWriter.h"
#include "media/PCMConverter.h"

namespace {

// Owns the MovieWriter and forwards each MovieWriting call to it with the same arguments and
// result.
class WriterAdapter final : public MovieWriting {
public:
    explicit WriterAdapter(std::unique_ptr<MovieWriter> writer) : writer_(std::move(writer)) {}
    bool beginWriting() override { return writer_->beginWriting(); }
    bool isStarted() const override { return writer_->isStarted(); }
    bool appendVideo(const VideoSample& sample, MediaTime fileTime) override { return writer_->appendVideo(sample, fileTime); }
    bool appendAudio(const AudioMixer::Block& block) override { return writer_->appendAudio(block); }
    bool waitForAudioRoom(int64_t frames, std::chrono::steady_clock::time_point until) override
    {
        return writer_->waitForAudioRoom(frames, until);
    }
    std::optional<MediaTime> lastVideoTime() const override { return writer_->lastVideoTime(); }
    int64_t droppedVideoFrames() const override { return writer_->droppedVideoFrames(); }
    bool shouldEnd() const override { return writer_->shouldEnd(); }
    void finish(MediaTime endTime, std::function<void(std::optional<TandryError>)> completion) override
    {
        writer_->finish(endTime, std::move(completion));
    }
    void cancel() override { writer_->cancel(); }
    const std::filesystem::path& url() const override { return writer_->url(); }

private:
    std::unique_ptr<MovieWriter> writer_;
};

// Holds its PCMConverter by value, so each converter the backend makes keeps its own conversion
// state, including the rate correction.
class ConverterAdapter final : public AudioConverting {
public:
    std::optional<std::vector<float>> convert(const AudioSample& sample) override { return converter_.convert(sample); }
    void setRateCorrection(double correction) override { converter_.setRateCorrection(correction); }

private:
    PCMConverter converter_;
};

} // namespace

// The backend keeps only a pointer to `capture`, so the capture service must outlive the returned
// backend and everything built from it.
RecordingBackend FFmpegRecordingBackend::make(CaptureService& capture)
{
    RecordingBackend backend;
    backend.capture = &capture;
    backend.makeWriter = [](const RecordingConfiguration& c) -> RecordingBackend::WriterResult {
        // MovieWriter::create yields a variant holding either an error or the writer, and the
        // configuration's size and rate are narrowed to int for it.
        auto made = MovieWriter::create(c.outputURL, int(c.pixelWidth), int(c.pixelHeight), int(c.fps), c.codec, c.hasAudio());
        // A creation error is returned as the WriterResult as it is, and no adapter is made.
        if (auto* error = std::get_if<TandryError>(&made))
            return *error;
        return std::make_unique<WriterAdapter>(std::move(std::get<std::unique_ptr<MovieWriter>>(made)));
    };
    backend.makeConverter = [] { return std::make_unique<ConverterAdapter>(); };
    return backend;
}

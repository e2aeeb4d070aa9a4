#pragma once

#include <QImage>
#include <QSize>

#include <filesystem>
#include <optional>

// Reads facts back from a finished movie file: its duration and a small picture of one
// moment. Both give nothing on any failure (missing file, not a movie, no video, no frame).
// Safe to call from any thread; each call opens the file on its own.
class MediaProbe {
public:
    MediaProbe() = delete;

    // The movie's duration in seconds as its container states it.
    static std::optional<double> durationSeconds(const std::filesystem::path& file);

    // The frame shown at `seconds` (the first frame for a time before it, the last for a
    // time after the end), scaled to fit within `maxSize` with its aspect ratio kept and
    // never enlarged, converted with the stream's colour matrix and range.
    static std::optional<QImage> frameImage(const std::filesystem::path& file, double seconds,
                                            QSize maxSize = QSize(320, 200));

    // The size a picture of `source` pixels gets within `maxSize`; each side at least 1.
    static QSize fittedSize(QSize source, QSize maxSize);
};

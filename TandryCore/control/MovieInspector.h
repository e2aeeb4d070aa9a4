#pragma once

#include <QCoro/QCoroTask>
#include <QImage>

#include <filesystem>
#include <optional>

// Reads a saved recording back for its toast: the duration and a small picture. The
// tasks resume on the main thread; the reading itself must not block it.
class MovieInspector {
public:
    virtual ~MovieInspector() = default;
    // Seconds, or nothing when the file cannot be read.
    virtual QCoro::Task<std::optional<double>> duration(std::filesystem::path file) = 0;
    // The frame at `seconds`, at most 320 × 200 pixels, or nothing.
    virtual QCoro::Task<std::optional<QImage>> frameImage(std::filesystem::path file, double seconds) = 0;
};

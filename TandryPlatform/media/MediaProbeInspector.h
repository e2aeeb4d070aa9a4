#pragma once

#include "control/MovieInspector.h"

// MovieInspector on MediaProbe; each read runs on a thread of its own, so decoding a
// thumbnail never stalls the interface.
class MediaProbeInspector final : public MovieInspector {
public:
    QCoro::Task<std::optional<double>> duration(std::filesystem::path file) override;
    QCoro::Task<std::optional<QImage>> frameImage(std::filesystem::path file, double seconds) override;
};

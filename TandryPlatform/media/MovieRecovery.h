#pragma once

#include "control/TandryError.h"

#include <filesystem>
#include <variant>
#include <vector>

// Rebuilds movies that were cut off while being written (a kill, a crash, a power cut, a
// failed disk) from the journal kept beside them (MovieJournal). The rebuilt movie gets a
// name of its own, "NAME (recovered).mp4" (numbered when taken), with its index at the
// front; nothing is overwritten. The cut-off original and its journal are removed only
// once the rebuilt movie opens and decodes. Safe on any thread; each call works alone.
class MovieRecovery {
public:
    MovieRecovery() = delete;

    struct Result {
        // The playable movie, or why there is none.
        std::variant<std::filesystem::path, TandryError> outcome = TandryError::nothingRecorded();
        // The original and its journal were kept, so a later attempt can still succeed
        // (a full disk, say).
        bool recoverableLater = false;
    };

    // Movies in `folder` that have a journal beside them and no writer still at work on
    // them, oldest name first.
    static std::vector<std::filesystem::path> cutOffMovies(const std::filesystem::path& folder);

    // Recovers `movie`. A movie that already plays (its writer closed it but was cut off
    // before deleting the journal, also while compacting it: the copy it left goes) is
    // kept as it is and only its journal goes; a journal
    // that lists nothing playable is removed with its movie (nothingRecorded).
    static Result recover(const std::filesystem::path& movie);

    // "NAME (recovered).mp4" beside `movie`, or "NAME (recovered 2).mp4" and so on when taken.
    static std::filesystem::path recoveredName(const std::filesystem::path& movie);

    // Opens the movie and decodes its first and last moments of every track.
    static bool plays(const std::filesystem::path& movie);
};

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

// Takes the unused space out of a finished movie whose index sits in front of its media
// data: a short recording carries the whole space left for a long one's index, which is a
// hole on the local disk but not in a copy, an upload or an attachment.
//
// The movie is rewritten beside itself as file type, index (its chunk offsets moved up by
// the space taken out) and media data, synced, and renamed over the original: at every
// moment the name holds either the original or the whole compact movie. A copy left by
// a kill is hidden ("." + name + ".compacting") and removed by the recovery at the next
// launch, which finds the movie's journal still beside it (the writer removes the journal
// only after compacting).
class MovieCompactor {
public:
    MovieCompactor() = delete;

    // Media data moved at most: a copy of this size takes a fraction of a second. A longer
    // recording keeps its space; it is a small share of its size anyway.
    static constexpr int64_t mostMediaBytes = 32 << 20;

    // Worth it when the unused space is at least a tenth of the file and the media data
    // is no more than `mostMediaBytes`.
    static bool isWorthIt(int64_t fileBytes, int64_t unusedBytes, int64_t mediaBytes);

    enum class Step {
        copyWritten, // the compact copy is complete and synced beside the original
        copyInPlace, // renamed over the original, and the folder synced
    };

    // Compacts `movie` if it is laid out as file type, index, unused `free` space, media
    // data and the gain is worth it. True when the file was rewritten. Any failure leaves
    // the original as it was and removes the copy. `step` is called after each step (for
    // tests that cut the process off there).
    static bool compact(const std::filesystem::path& movie, const std::function<void(Step)>& step = {});

    // Where the copy is written.
    static std::filesystem::path copyPathFor(const std::filesystem::path& movie);
};

#pragma once

#include <string>
#include <string_view>

// An error of the recording pipeline. Its message is what the user reads in the error
// toast, character for character.
class TandryError {
public:
    enum class Case { writerSetupFailed, writeFailed, nothingRecorded, screenPermissionDenied, targetUnavailable };

    static TandryError writerSetupFailed(std::string detail) { return {Case::writerSetupFailed, std::move(detail)}; }
    static TandryError writeFailed(std::string detail) { return {Case::writeFailed, std::move(detail)}; }
    static TandryError nothingRecorded() { return {Case::nothingRecorded, {}}; }
    static TandryError screenPermissionDenied() { return {Case::screenPermissionDenied, {}}; }
    static TandryError targetUnavailable() { return {Case::targetUnavailable, {}}; }

    // writerSetupFailed for a save folder that cannot be written; `folderName` is the
    // folder's last path component.
    static TandryError saveFolderNotWritable(std::string_view folderName);

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    std::string message() const;

    friend bool operator==(const TandryError&, const TandryError&) = default;

private:
    TandryError(Case c, std::string detail) : case_(c), detail_(std::move(detail)) {}

    Case case_;
    std::string detail_;
};

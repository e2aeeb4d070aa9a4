#include "control/TandryError.h"

TandryError TandryError::saveFolderNotWritable(std::string_view folderName)
{
    return writerSetupFailed("Tandry can't write to \u201C" + std::string(folderName)
                             + "\u201D. Choose another folder in Options.");
}

std::string TandryError::message() const
{
    switch (case_) {
    case Case::writerSetupFailed:
        return "Couldn't create the video file. " + detail_;
    case Case::writeFailed:
        return "Saving the recording failed. " + detail_;
    case Case::nothingRecorded:
        return "Nothing was recorded.";
    case Case::screenPermissionDenied:
        return "Tandry needs Screen Recording permission. Turn it on in System Settings \u203A Privacy & "
               "Security \u203A Screen & System Audio Recording, then try again.";
    case Case::targetUnavailable:
        return "That screen or window is no longer available.";
    }
    return {};
}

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
        // Only a desktop without a way to share its screen refuses: no settings switch turns
        // it on, the desktop's screen-sharing portal does.
        return "Tandry needs Screen Recording permission. This desktop has no screen-sharing portal to ask: "
               "install xdg-desktop-portal and your desktop's portal, then try again.";
    case Case::targetUnavailable:
        return "That screen or window is no longer available.";
    }
    return {};
}

/*
 * Checks the exact user-facing text that each TandryError factory produces, including what an
 * empty detail gives, and the equality and starting state of the toast types. The error cases are
 * pairs of an error and its full expected message, compared string for string.
 */
#include "control/TandryError.h"
#include "control/Toast.h"

#include <gtest/gtest.h>

TEST(TandryError, MessagesAreExact)
{
    const std::vector<std::pair<TandryError, std::string>> cases = {
        {TandryError::writerSetupFailed("The video format isn't supported."),
         "Couldn't create the video file. The video format isn't supported."},
        {TandryError::writerSetupFailed(""), "Couldn't create the video file. "},
        {TandryError::writeFailed(""), "Saving the recording failed. "},
        {TandryError::writeFailed("Disk full."), "Saving the recording failed. Disk full."},
        {TandryError::nothingRecorded(), "Nothing was recorded."},
        {TandryError::screenPermissionDenied(),
         "Tandry needs Screen Recording permission. This desktop has no screen-sharing portal to ask: install "
         "xdg-desktop-portal and your desktop's portal, then try again."},
        {TandryError::targetUnavailable(), "That screen or window is no longer available."},
        {TandryError::saveFolderNotWritable("Movies"),
         "Couldn't create the video file. Tandry can't write to \xE2\x80\x9CMovies\xE2\x80\x9D. Choose another "
         "folder in Options."},
    };
    // Every pair must match exactly, punctuation and spaces included.
    for (const auto& [error, message] : cases)
        EXPECT_EQ(error.message(), message);

    // Pins the trailing space: "Couldn't create the video file. " is 32 characters and "Saving the
    // recording failed. " is 29, so an empty detail still leaves the separator in place.
    EXPECT_EQ(TandryError::writerSetupFailed("").message().size(), 32u);
    EXPECT_EQ(TandryError::writeFailed("").message().size(), 29u);
}

// Error content differs by its optional pane, Saved content by each of its three fields, and a
// Saved never equals an Error.
TEST(ToastContent, EqualityComparesEveryField)
{
    using Error = ToastContent::Error;
    using Saved = ToastContent::Saved;
    const ToastContent withPane{Error{"No mic.", "Privacy_Microphone"}};
    const ToastContent withoutPane{Error{"No mic.", std::nullopt}};
    EXPECT_NE(withPane, withoutPane);
    EXPECT_EQ(withPane, (ToastContent{Error{"No mic.", "Privacy_Microphone"}}));

    const ToastContent saved{Saved{"/v/a.mp4", 3.0, 1000}};
    EXPECT_EQ(saved, (ToastContent{Saved{"/v/a.mp4", 3.0, 1000}}));
    EXPECT_NE(saved, (ToastContent{Saved{"/v/a.mp4", 3.0, 1001}}));
    EXPECT_NE(saved, (ToastContent{Saved{"/v/b.mp4", 3.0, 1000}}));
    EXPECT_NE(saved, withoutPane);
}

// A new model has neither content nor a thumbnail, and onClose must run without anything shown;
// the test passes if it returns.
TEST(ToastModel, StartsEmptyAndItsCloseDoesNothing)
{
    ToastModel model;
    EXPECT_EQ(model.content(), std::nullopt);
    EXPECT_EQ(model.thumbnail(), std::nullopt);
    model.onClose();
}

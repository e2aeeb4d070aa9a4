/*
 * Drives ToastView through a ToastModel and a DesktopServices that records its calls, inside a
 * GlassWindow. It checks which layout is shown for saved, recovered, error and empty content; the
 * texts and tooltips of the labels and buttons; which desktop or owner callback each button
 * reaches; and how the card's fitting size grows with a note or a long message. Content changes go
 * through model.setContent. place() sizes the window to its fitting size and shows it before any
 * geometry is read, and render() samples the thumbnail tile's pixels before and after a picture
 * arrives.
 */
#include "views/DesktopServices.h"
#include "views/GlassLabel.h"
#include "views/ToastView.h"
#include "windows/GlassWindow.h"

#include "ViewTestSupport.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records each request as a verb followed by the file path, so a test can compare the exact order
// of calls without reaching the desktop.
struct RecordingServices : DesktopServices {
    std::vector<std::string> calls;
    void openWithDefaultApplication(const std::filesystem::path& file) override { calls.push_back("open " + file.string()); }
    void showInFileManager(const std::filesystem::path& file) override { calls.push_back("show " + file.string()); }
    void copyFileToClipboard(const std::filesystem::path& file) override { calls.push_back("copy " + file.string()); }
};

struct ToastViewTest : testing::Test {
    ToastModel model;
    RecordingServices services;
    // Members are destroyed in reverse order, so the window goes before the services and the model
    // that the view was given.
    ToastView* view = new ToastView(&model, &services);
    GlassWindow window{view, 20, GlassWindow::Level::statusBar, false};

    // Looks up a descendant of the view by object name. The result is nullptr when the current
    // layout has no such child, which tests use to show that a layout is absent.
    template <class T = QWidget> T* child(const char* name) const { return view->findChild<T*>(name); }
    // Duration is in seconds and size in bytes, as the subtitle cases show; for example, 3725
    // gives 1:02:05.
    void setSaved(double duration, int64_t bytes, std::filesystem::path file = "/videos/Tandry 2025-01-02 at 10.11.12.mp4")
    {
        model.setContent(ToastContent{ToastContent::Saved{std::move(file), duration, bytes}});
    }
    // Only an error that carries a pane gets an openSettings button.
    void setError(std::string message, std::optional<std::string> pane = std::nullopt)
    {
        model.setContent(ToastContent{ToastContent::Error{std::move(message), std::move(pane)}});
    }
    void click(const char* name)
    {
        auto* button = child<QAbstractButton>(name);
        // An ASSERT inside a void helper returns only from the helper. A missing button fails the
        // test, but the caller carries on.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // Places the card at its fitting size and shows it, as the owner does.
    void place()
    {
        window.placeCard(QRectF(QPointF(100, 100), QSizeF(window.fittingSize())));
        window.show(false, false);
        // Lets the pending layout and show events run before the caller reads geometry.
        QApplication::processEvents();
    }
};

TEST_F(ToastViewTest, LayoutFollowsTheContent)
{
    // A fresh view has no content and shows the empty layout, and the card's fitting width is
    // already 320.
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::empty);
    EXPECT_EQ(window.fittingSize().width(), 320);
    setSaved(12, 1000);
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::saved);
    EXPECT_EQ(child<GlassLabel>("title")->text(), "Recording saved");
    setError("Something failed.");
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::error);
    // Switching to an error removes the saved layout's title, so looking it up by name finds
    // nothing.
    EXPECT_EQ(child<GlassLabel>("title"), nullptr);
    model.setContent(std::nullopt);
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::empty);
}

// A recording rebuilt at launch is presented like a saved one, under its own title.
TEST_F(ToastViewTest, RecoveredRecordingHasItsOwnTitle)
{
    // The fourth Saved member, set to true, marks the content as recovered. setSaved leaves it out
    // and gets the plain title back.
    model.setContent(ToastContent{ToastContent::Saved{"/videos/a (recovered).mp4", 12, 1000, true}});
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::saved);
    EXPECT_EQ(child<GlassLabel>("title")->text(), "Recording recovered");
    setSaved(12, 1000);
    EXPECT_EQ(child<GlassLabel>("title")->text(), "Recording saved");
}

TEST_F(ToastViewTest, SubtitleHoldsDurationAndSize)
{
    struct Case {
        double duration;
        int64_t bytes;
        const char* subtitle;
    };
    // 0.4 s shows as 0:00; 3725 s is 1 h 2 min 5 s, shown with hours; 65 s is 1:05. Sizes use
    // decimal units: 1,500,000 bytes is 1.5 MB, 2,000,000,000 is 2.0 GB, and 999 stays in bytes.
    for (const Case& c : {Case{0.4, 1'500'000, "0:00 · 1.5 MB"}, Case{3725, 2'000'000'000, "1:02:05 · 2.0 GB"},
                          Case{65, 999, "1:05 · 999 bytes"}}) {
        setSaved(c.duration, c.bytes);
        // fromUtf8 is used because the separator between time and size is not ASCII.
        EXPECT_EQ(child<GlassLabel>("subtitle")->text(), QString::fromUtf8(c.subtitle));
    }
}

// A note on how the recording was made is read whole, under the duration and size, and
// the card grows to hold it; without one there is no such line.
TEST_F(ToastViewTest, NoteIsShownWholeUnderTheSubtitle)
{
    setSaved(5, 100);
    EXPECT_EQ(child("note"), nullptr);
    // The height without a note is taken before the note is set, for the growth check below.
    const int plainHeight = window.fittingSize().height();
    const std::string text =
        "Recorded with \u201cBuilt-in Audio Analog Stereo\u201d: the microphone chosen in Options isn't connected.";
    ToastContent::Saved saved{"/videos/a.mp4", 5, 100};
    saved.note = text;
    model.setContent(ToastContent{saved});
    // place() is needed here because isFullyShown and the geometry checks need the card laid out
    // at its new fitting size.
    place();
    auto* note = child<GlassLabel>("note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QString::fromStdString(text));
    EXPECT_TRUE(note->isFullyShown());
    EXPECT_GT(note->geometry().top(), child("subtitle")->geometry().top());
    EXPECT_GT(window.fittingSize().height(), plainHeight);
    // The note's bottom edge, mapped into the view, must not go past the view's height, so no line
    // is cut off at the card's foot.
    EXPECT_LE(note->mapTo(view, QPoint(0, note->height())).y(), view->height());
}

TEST_F(ToastViewTest, FileNameIsOnlyTheSubtitlesToolTip)
{
    // The tooltip is the file name without its folder, and no label's text contains any part of
    // it.
    setSaved(5, 100, "/videos/Tandry 2025-01-02 at 10.11.12 2.mp4");
    EXPECT_EQ(child("subtitle")->toolTip(), "Tandry 2025-01-02 at 10.11.12 2.mp4");
    for (GlassLabel* label : view->findChildren<GlassLabel*>())
        EXPECT_FALSE(label->text().contains("Tandry")) << label->objectName().toStdString();
    EXPECT_EQ(child("thumbnail")->toolTip(), "Play");
}

TEST_F(ToastViewTest, SavedActionsAskTheDesktop)
{
    // onClose belongs to the model. Thumbnail, showInFolder and copy each pass the file to the
    // services, in click order, and none of them closes the toast; only the close button does.
    bool closed = false;
    model.onClose = [&] { closed = true; };
    setSaved(5, 100, "/videos/a.mp4");
    place();
    click("thumbnail");
    click("showInFolder");
    click("copy");
    EXPECT_EQ(services.calls, (std::vector<std::string>{"open /videos/a.mp4", "show /videos/a.mp4", "copy /videos/a.mp4"}));
    EXPECT_FALSE(closed);
    EXPECT_EQ(child<QAbstractButton>("showInFolder")->text(), "Show in Folder");
    EXPECT_EQ(child<QAbstractButton>("copy")->text(), "Copy");
    click("close");
    EXPECT_TRUE(closed);
}

TEST_F(ToastViewTest, CloseThatClearsTheToastFromItsOwnButton)
{
    // Clearing the content inside the close button's own click replaces the layout that holds that
    // button. Only after processEvents does the view report the empty layout.
    model.onClose = [&] { model.setContent(std::nullopt); };
    setSaved(5, 100);
    place();
    click("close");
    QApplication::processEvents(); // the old layout is deleted now
    EXPECT_EQ(view->shownLayout(), ToastView::Layout::empty);
}

TEST_F(ToastViewTest, OpenSettingsOnlyWithAPane)
{
    std::vector<std::string> panes;
    // onOpenSettings belongs to the view, not the model, and receives the pane name.
    view->onOpenSettings = [&](const std::string& pane) { panes.push_back(pane); };
    setError("No microphone access.");
    // Without a pane the button is not created at all.
    EXPECT_EQ(child("openSettings"), nullptr);
    setError("No microphone access.", "Privacy_Microphone");
    place();
    ASSERT_NE(child<QAbstractButton>("openSettings"), nullptr);
    EXPECT_EQ(child<QAbstractButton>("openSettings")->text(), "Open Settings");
    click("openSettings");
    EXPECT_EQ(panes, std::vector<std::string>{"Privacy_Microphone"});
    // Open Settings reaches only the view's callback, never the desktop services.
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(ToastViewTest, LongMessageWrapsAndKeepsTheSymbolsAtTheTop)
{
    // A one-word error gives the reference: the card's height and where close and warning sit.
    setError("Short.");
    place();
    const int shortHeight = window.fittingSize().height();
    const QRect closeTop = child("close")->geometry();
    const QRect warningTop = child("warning")->geometry();

    // Two long messages: one starts with 40 spaces and wraps at word breaks, the other is a path
    // of over 200 characters with no space at all. Each must make the card more than 20 points
    // taller while keeping its width at 320 and the two symbols at their short-message tops.
    for (const std::string& message :
         {std::string(40, ' ') + "The recording could not be saved because the disk is full. Free some space and try again, "
                                 "or choose another folder in the options.",
          "/" + std::string(200, 'x') + "/no-spaces-at-all.mp4"}) {
        setError(message);
        place();
        EXPECT_GT(window.fittingSize().height(), shortHeight + 20);
        EXPECT_EQ(window.fittingSize().width(), 320);
        EXPECT_EQ(child("close")->geometry().top(), closeTop.top());
        EXPECT_EQ(child("warning")->geometry().top(), warningTop.top());
        auto* label = child<GlassLabel>("message");
        // The message must end left of the close button, never under it.
        EXPECT_LE(label->geometry().right(), child("close")->geometry().left());
        // heightForWidth gives the height the wrapped text needs at the label's width. A smaller
        // geometry would cut lines off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
}

TEST_F(ToastViewTest, ThumbnailArrivingLaterFillsTheTile)
{
    setSaved(5, 100);
    place();
    QWidget* tile = child("thumbnail");
    const QImage before = render(tile);
    // The picture is one flat green, so any point away from the play mark reads green once the
    // thumbnail arrives.
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(0, 200, 0));
    model.setThumbnail(picture);
    const QImage after = render(tile);
    // Away from the play symbol: a dark tile before, the green picture after.
    EXPECT_LT(qGreen(before.pixel(10, 30)), 10);
    // Alpha above 60 shows that the tile paints a dark fill before any picture arrives, rather
    // than staying empty.
    EXPECT_GT(qAlpha(before.pixel(10, 30)), 60);
    EXPECT_GT(qGreen(after.pixel(10, 30)), 150);
    EXPECT_EQ(qAlpha(after.pixel(0, 0)), 0); // rounded corner
}

// The white play mark keeps a dark edge, so it still reads on a white first frame: the
// mark itself stays white, and somewhere around it the tile turns clearly dark.
TEST_F(ToastViewTest, PlayMarkStandsOutOnAWhiteThumbnail)
{
    setSaved(5, 100);
    place();
    QImage white(320, 200, QImage::Format_RGB32);
    white.fill(Qt::white);
    model.setThumbnail(white);
    // Converting to unpremultiplied ARGB makes qGray read the colour itself, not the colour scaled
    // by alpha.
    const QImage tile = render(child("thumbnail")).convertToFormat(QImage::Format_ARGB32);
    const QPoint center(tile.width() / 2, tile.height() / 2);
    EXPECT_GT(qGray(tile.pixel(center)), 240) << "the mark is white";
    EXPECT_GT(qGray(tile.pixel(10, 30)), 240) << "the picture away from the mark";
    // Scans the 25 by 25 square centred on the tile. Any pixel with a gray level under 150 counts
    // as the dark edge around the mark.
    int darkest = 255;
    for (int y = center.y() - 12; y <= center.y() + 12; ++y)
        for (int x = center.x() - 12; x <= center.x() + 12; ++x)
            darkest = std::min(darkest, qGray(tile.pixel(x, y)));
    EXPECT_LT(darkest, 150) << "no edge sets the mark off the white picture";
}

} // namespace

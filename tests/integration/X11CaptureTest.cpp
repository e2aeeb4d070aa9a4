// The X11 capture service against a real X server: what it lists, what its frames show,
// and when it sends them.

#include "X11TestWindows.h"

#include "media/FrameConverter.h"
#include "pipeline/SerialQueue.h"
#include "x11/X11CaptureService.h"
#include "x11/X11CaptureStream.h"
#include "x11/X11Connection.h"
#include "x11/X11ShareableContent.h"

#include <gtest/gtest.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Integration tests drive the X11 capture service against a live X server, creating windows
// through TestWindows, listing shareable content and recording through a stream whose frames reach
// a Collector. Recording builds the stream, attaches the Collector as its screen output on a
// serial queue, and blocks until startCapture reports back. Its destructor stops capture and
// drains the queue, so no callback outlives a test's locals. Frames hold a luma plane and an
// interleaved chroma plane at half resolution; they are checked against BT.709 video-range values
// computed here, within a small tolerance. Tests that add xrandr monitors delete them again, since
// the other tests expect one 1920 × 1080 display.
struct Yuv {
    double y, u, v;
};

// BT.709 video range, computed independently of the converter.
Yuv expectedYuv(uint32_t rgb)
{
    // Channels are unpacked from 0xRRGGBB; for example 0x336699 gives r 51, g 102, b 153.
    const double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    // Luma stays on the 0–255 scale, weighted by the BT.709 coefficients.
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // Video range maps luma onto 16–235 and the colour differences onto 128 ± 112; 1.8556 and
    // 1.5748 scale B−Y and R−Y to ±0.5. Pure red 0xff0000 gives luma 54.2, so Y ≈ 62.6, U ≈ 102.3
    // and V = 128 + 112 = 240.
    return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / 1.8556 / 255, 128 + 224 * (r - luma) / 1.5748 / 255};
}

// Luma comes from the pixel itself; chroma comes from the U/V pair shared by its 2 × 2 block. For
// (5, 3) that is chroma row 1, byte offset 4.
Yuv pixel(const VideoFrame& f, int x, int y)
{
    const uint8_t* uv = f.uvPlane() + (y / 2) * f.uvStride() + (x / 2) * 2;
    return {double(f.yPlane()[y * f.yStride() + x]), double(uv[0]), double(uv[1])};
}

::testing::AssertionResult looksLike(const VideoFrame& f, int x, int y, uint32_t rgb)
{
    const Yuv got = pixel(f, x, y), want = expectedYuv(rgb);
    // A tolerance of 2 levels per channel absorbs the converter's rounding. A failure reports both
    // triples, so a wrong colour can be told apart from a misplaced one.
    if (std::abs(got.y - want.y) <= 2 && std::abs(got.u - want.u) <= 2 && std::abs(got.v - want.v) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") YUV " << got.y << "/" << got.u << "/"
                                         << got.v << ", expected " << want.y << "/" << want.u << "/" << want.v;
}

// Keeps only the newest complete frame (holding more would starve the stream's pool) and
// the log of what arrived.
class Collector final : public StreamOutput, public StreamDelegate {
public:
    // Runs on the recording's serial queue. Every sample is logged with its status and time, but
    // latest is replaced only by complete samples, so idle samples never clear the picture a test
    // inspects. notify_all wakes whichever test thread is waiting.
    void streamDidOutputVideo(const VideoSample& sample) override
    {
        std::lock_guard lock(mutex_);
        log.push_back({sample.status, sample.presentationTime});
        if (sample.status == FrameStatus::complete)
            latest = sample;
        changed_.notify_all();
    }
    void streamDidOutputAudio(StreamOutputType, const AudioSample&) override {}
    // Kept for the tests that wait for the stream to stop on its own.
    void streamDidStopWithError(const std::string& message) override
    {
        std::lock_guard lock(mutex_);
        stopMessages.push_back(message);
        changed_.notify_all();
    }

    // The next complete frame delivered after this call.
    // The first picture of a recording, which may have come before the test asks for it.
    std::shared_ptr<const VideoFrame> firstFrame(int timeoutMs = 3000)
    {
        std::unique_lock lock(mutex_);
        // Returns as soon as any complete frame has arrived, and gives the newest one rather than
        // the first. It is null only if none came within the timeout. Later tests use it as "the
        // current picture" when nothing new arrives.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return completeCount() > 0; });
        return completeCount() > 0 ? latest.frame : nullptr;
    }

    std::shared_ptr<const VideoFrame> nextFrame(int timeoutMs = 3000)
    {
        std::unique_lock lock(mutex_);
        // The count is taken under the lock before waiting, so only a frame arriving after this
        // call ends the wait. The frame returned is latest, which may be newer than the one that
        // woke the wait.
        const size_t seen = completeCount();
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return completeCount() > seen; });
        return completeCount() > seen ? latest.frame : nullptr;
    }

    template <class Predicate>
    bool waitFor(Predicate done, int timeoutMs = 3000)
    {
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held and receives the Collector itself, so it may read
        // log and stopMessages directly. Returns false on timeout.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(*this); });
    }

    // Takes no lock: callers must already hold mutex_. Inside this class it is called only from
    // the wait predicates and after the waits in firstFrame and nextFrame.
    size_t completeCount() const
    {
        return size_t(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.first == FrameStatus::complete; }));
    }
    // Locks mutex_ itself, so it must not be called from inside a waitFor predicate, where the
    // same non-recursive mutex is already held.
    size_t count(FrameStatus status)
    {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.first == status; }));
    }
    std::vector<std::pair<FrameStatus, MediaTime>> snapshot()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can iterate while the queue keeps
        // appending.
        return log;
    }

    // Public so that waitFor predicates can read it; reading it elsewhere needs the lock.
    std::vector<std::pair<FrameStatus, MediaTime>> log;
    // Holds the frame's shared pointer, which keeps one frame out of the stream's pool until the
    // next complete sample replaces it.
    VideoSample latest;
    std::vector<std::string> stopMessages;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Members are destroyed in reverse order: the stream goes first, then the Collector it points at,
// and the queue outlives both.
struct Recording {
    SerialQueue queue{"tandry.test.capture"};
    Collector collector;
    std::unique_ptr<CaptureStream> stream;

    // Returns false if the output cannot be attached, and the error text is then discarded.
    // Otherwise it blocks until the start handler runs.
    bool start(const ContentFilter& filter, StreamConfiguration configuration)
    {
        X11CaptureService service;
        stream = service.makeStream(filter, configuration, &collector);
        std::string error;
        if (!stream->addStreamOutput(collector, StreamOutputType::screen, queue, &error))
            return false;
        std::promise<std::optional<std::string>> started;
        // The handler captures the promise by reference, so start must not return before the
        // handler has run; the get() below ensures that.
        stream->startCapture([&](std::optional<std::string> e) { started.set_value(std::move(e)); });
        auto result = started.get_future().get();
        // A start error also fails the test here, not only through the returned bool.
        EXPECT_EQ(result, std::nullopt);
        return !result;
    }
    ~Recording()
    {
        // A null handler: no notice of the stop is wanted, only that capture ends.
        if (stream)
            stream->stopCapture(nullptr);
        queue.sync([] {}); // nothing of ours runs after this
    }
};

CaptureDisplay primaryDisplay()
{
    X11CaptureService service;
    std::string error;
    // The displays' order comes from the service; front() is taken as the primary one.
    auto content = service.shareableContent(&error);
    EXPECT_TRUE(content) << error;
    // With no content the failure has already been recorded, and a default CaptureDisplay comes
    // back.
    return content ? content->displays.front() : CaptureDisplay{};
}

StreamConfiguration still(int width, int height, int fps = 30)
{
    // fps sets the minimum frame interval; 30 gives 1/30 s, at most 30 pictures a second. The
    // cursor is off so the pointer cannot spoil colour checks.
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    c.minimumFrameInterval = MediaTime(1, fps);
    c.showsCursor = false;
    return c;
}

} // namespace

TEST(X11Capture, ListsTheDisplayAndWindowsFrontToBack)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const auto back = windows.create(100, 150, 300, 200, 0x336699, false, "Back Window", 4242, "backapp");
    const auto front = windows.create(500, 150, 300, 200, 0x993366, false, "Front Window", 4343, "frontapp");
    // A dock-typed panel spanning the bottom 40 rows of the 1920-wide screen; its listed layer is
    // checked below.
    const auto dock = windows.create(0, 1040, 1920, 40, 0x222222, false, "Panel", 4444, "panel");
    windows.setWindowType(dock, "_NET_WM_WINDOW_TYPE_DOCK");
    windows.settle();

    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    ASSERT_TRUE(content) << error;
    ASSERT_EQ(content->displays.size(), 1u);
    // One display covering the whole 1920 × 1080 root.
    EXPECT_EQ(content->displays[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(content->displays[0].isPrimary);

    auto find = [&](xcb_window_t id) {
        return std::find_if(content->windows.begin(), content->windows.end(), [&](const auto& w) { return w.windowID == id; });
    };
    // A window that is missing gives an end iterator; the ASSERT_NEs guard every dereference
    // below.
    const auto b = find(back), f = find(front), d = find(dock);
    ASSERT_NE(b, content->windows.end());
    ASSERT_NE(f, content->windows.end());
    ASSERT_NE(d, content->windows.end());
    // Iterators compare by position in the list. The front window was created later, so it must
    // appear earlier.
    EXPECT_LT(f, b) << "front-most first";
    EXPECT_EQ(b->title, "Back Window");
    EXPECT_EQ(b->applicationName, "backapp");
    EXPECT_EQ(b->processID, 4242);
    EXPECT_EQ(b->layer, CaptureWindow::normal);
    EXPECT_EQ(d->layer, CaptureWindow::dock);
    // The window as the user sees it: the window manager's frame, title bar included.
    const auto seen = windows.outerFrame(back);
    EXPECT_EQ(b->frame, (Rect{double(seen.x), double(seen.y), double(seen.width), double(seen.height)}));
    // Taller than the 200-pixel client because the outer frame includes the title bar.
    EXPECT_GT(b->frame.height, 200);
    EXPECT_TRUE(b->isOnScreen);
    // The applications list carries each window's process ID and name.
    EXPECT_TRUE(std::any_of(content->applications.begin(), content->applications.end(),
                            [](const auto& a) { return a.processID == 4343 && a.applicationName == "frontapp"; }));
}

TEST(X11Capture, TwoRandRMonitorsGiveTwoDisplaysInGlobalCoordinates)
{
    // Splits the screen into two xrandr monitors of 960 × 1080 pixels each, written as
    // pixels/millimetres plus an offset. L takes the output named screen, R none.
    ASSERT_EQ(std::system("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                          "xrandr --setmonitor R 960/254x1080/286+960+0 none"),
              0);
    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    // Removed before any assertion, so a failure cannot leave the extra monitors behind for later
    // tests.
    std::system("xrandr --delmonitor R; xrandr --delmonitor L");
    ASSERT_TRUE(content) << error;
    ASSERT_EQ(content->displays.size(), 2u);
    EXPECT_EQ(content->displays[0].frame, (Rect{0, 0, 960, 1080}));
    EXPECT_EQ(content->displays[1].frame, (Rect{960, 0, 960, 1080}));
    // At scale 1 the native frame in pixels equals the frame.
    EXPECT_EQ(content->displays[1].nativeFrame, (Rect{960, 0, 960, 1080}));
}

// The right display at 2 and the left at 1, as Qt would report them: displays and windows
// come in points, each window at the scale of the display it mostly lies on.
TEST(X11Capture, DisplaysAndWindowsAtTheirDisplaysScalesAreInPoints)
{
    // The monitors first: the window manager fits its windows to them when they change.
    ASSERT_EQ(std::system("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                          "xrandr --setmonitor R 960/254x1080/286+960+0 none"),
              0);
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const auto left = windows.create(101, 51, 301, 201, 0x336699, false, "Left");
    const auto right = windows.create(1061, 101, 401, 301, 0x993366, false, "Right");
    windows.settle(500);
    const auto l = windows.outerFrame(left), r = windows.outerFrame(right);
    std::string error;
    X11Connection x;
    // Reads the content directly with a scale callback keyed by monitor name: R at 2, everything
    // else at 1.
    const auto content = X11ShareableContent::read(x, &error, [](const std::string& name, const Rect&) {
        return name == "R" ? 2.0 : 1.0;
    });
    std::system("xrandr --delmonitor R; xrandr --delmonitor L");
    // Checked after the monitors are gone, so the assertion cannot leave them in place.
    ASSERT_GE(r.x, 960) << "the window manager moved the window off the right display";
    windows.destroy(left);
    windows.destroy(right);
    ASSERT_TRUE(content) << error;
    ASSERT_EQ(content->displays.size(), 2u);
    EXPECT_EQ(content->displays[0].pointPixelScale, 1);
    EXPECT_EQ(content->displays[1].pointPixelScale, 2);
    // The 960 × 1080 pixels halve to 480 × 540 points while x stays 960; y counts up from the
    // primary's bottom edge.
    EXPECT_EQ(content->displays[1].frame, (Rect{960, 540, 480, 540})) << "y up from the primary's bottom";
    EXPECT_EQ(content->displays[1].nativeFrame, (Rect{960, 0, 960, 1080}));
    const auto find = [&](xcb_window_t id) {
        return std::find_if(content->windows.begin(), content->windows.end(), [&](const auto& w) { return w.windowID == id; });
    };
    ASSERT_NE(find(left), content->windows.end());
    ASSERT_NE(find(right), content->windows.end());
    // At scale 1 the window's points equal its outer frame in pixels.
    EXPECT_EQ(find(left)->frame, (Rect{double(l.x), double(l.y), double(l.width), double(l.height)}));
    // The offset from the right display's left edge is halved and added back to 960. A window at x
    // 1061 lands at 960 + 101 / 2 = 1010.5; y and the size are halved, with no flip.
    EXPECT_EQ(find(right)->frame, (Rect{960 + (r.x - 960) / 2.0, r.y / 2.0, r.width / 2.0, r.height / 2.0}));
}

TEST(X11Capture, DisplayFramesShowColoursWherePlaced)
{
    TestWindows windows;
    const auto red = windows.create(100, 100, 200, 200, 0xff0000);
    const auto blue = windows.create(400, 100, 200, 200, 0x0000ff);
    windows.settle(100);

    Recording rec;
    // The output matches the screen size, so frame pixels map 1:1 to screen pixels.
    ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), still(1920, 1080)));
    auto frame = rec.collector.firstFrame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(looksLike(*frame, 200, 200, 0xff0000));
    EXPECT_TRUE(looksLike(*frame, 500, 200, 0x0000ff));
    // Probes two pixels inside and two pixels outside the window's requested corner, which pins
    // its placement to within that margin.
    EXPECT_TRUE(looksLike(*frame, 102, 102, 0xff0000)) << "window edge in place";
    EXPECT_FALSE(looksLike(*frame, 98, 98, 0xff0000)) << "nothing red outside the window";
    windows.destroy(red);
    windows.destroy(blue);
}

TEST(X11Capture, AreaIsCroppedAndLetterboxedToFit)
{
    TestWindows windows;
    const auto left = windows.create(1000, 500, 100, 100, 0x00ff00);
    const auto right = windows.create(1100, 500, 100, 100, 0xff00ff);
    windows.settle(100);

    // A 200 × 100 area into a 400 × 400 output: scaled × 2 to 400 × 200, bars above and below.
    StreamConfiguration configuration = still(400, 400);
    // The two 100 × 100 windows fill this area side by side, green on the left and magenta on the
    // right.
    configuration.sourceRect = Rect{1000, 500, 200, 100};
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), configuration));
    auto frame = rec.collector.firstFrame();
    ASSERT_TRUE(frame);
    // After scaling, green spans x 0–199 and rows 100–299 of the output; these probes sit mid-way
    // in each half.
    EXPECT_TRUE(looksLike(*frame, 100, 200, 0x00ff00));
    EXPECT_TRUE(looksLike(*frame, 300, 200, 0xff00ff));
    EXPECT_TRUE(looksLike(*frame, 200, 50, 0x000000)) << "bar above";
    EXPECT_TRUE(looksLike(*frame, 200, 350, 0x000000)) << "bar below";
    // The picture starts at row 100, so row 104 lies just inside it and row 98 just inside the top
    // bar.
    EXPECT_TRUE(looksLike(*frame, 100, 104, 0x00ff00)) << "picture starts right under the bar";
    EXPECT_TRUE(looksLike(*frame, 100, 98, 0x000000)) << "bar ends right above the picture";
    windows.destroy(left);
    windows.destroy(right);
}

TEST(X11Capture, CoveredWindowIsRecordedWhole)
{
    TestWindows windows;
    const auto target = windows.create(300, 300, 320, 240, 0x00c000, true, "Target");
    const auto cover = windows.create(250, 250, 300, 200, 0xc000c0, true, "Cover");
    windows.settle(100);

    // The cover really hides the target's pixels on screen (no backing store)...
    {
        // Scoped so that this recording stops and drains before the window recording starts.
        Recording screen;
        StreamConfiguration area = still(100, 100);
        // Both windows cover 350–450 on each axis, with the cover on top, so only the cover's
        // colour shows there.
        area.sourceRect = Rect{350, 350, 100, 100};
        ASSERT_TRUE(screen.start(ContentFilter::display(primaryDisplay()), area));
        auto frame = screen.collector.firstFrame();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(looksLike(*frame, 50, 50, 0xc000c0));
    }
    // ...yet the window capture shows the target alone, at the window's size.
    CaptureWindow window;
    window.windowID = target;
    // The frame is set by hand rather than taken from the listing.
    window.frame = {300, 300, 320, 240};
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::window(window, 1), still(320, 240)));
    auto frame = rec.collector.firstFrame();
    ASSERT_TRUE(frame);
    // Probes near all four corners and inside the 320 × 240 picture.
    for (auto [x, y] : {std::pair{10, 10}, {100, 100}, {200, 100}, {310, 230}})
        EXPECT_TRUE(looksLike(*frame, x, y, 0x00c000));
    windows.destroy(cover);
    windows.destroy(target);
}

TEST(X11Capture, StillScreenSendsIdleFramesAndAChangeSendsAPicture)
{
    TestWindows windows;
    const auto w = windows.create(700, 700, 100, 100, 0x404040);
    windows.settle(100);
    StreamConfiguration area = still(200, 200);
    // The 200 × 200 area spans 650–850, with the 100 × 100 window at its centre.
    area.sourceRect = Rect{650, 650, 200, 200};
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), area));
    ASSERT_TRUE(rec.collector.firstFrame()) << "the first frame is always a picture";

    // A change elsewhere on the display is not a change of this area.
    const auto elsewhere = windows.create(10, 10, 50, 50, 0xffffff);
    // Two idle samples show that the stream keeps ticking while it sends no picture. The count is
    // written inline because count() would take the lock a second time.
    EXPECT_TRUE(rec.collector.waitFor([](Collector& c) {
        return std::count_if(c.log.begin(), c.log.end(), [](const auto& e) { return e.first == FrameStatus::idle; }) >= 2;
    }, 4000));
    // Still only the first picture: the change elsewhere produced none.
    EXPECT_EQ(rec.collector.count(FrameStatus::complete), 1u);

    windows.fill(w, 0xffff00);
    auto frame = rec.collector.nextFrame();
    ASSERT_TRUE(frame);
    // The window spans area pixels 50–150, so (100, 100) is its centre.
    EXPECT_TRUE(looksLike(*frame, 100, 100, 0xffff00));
    windows.destroy(elsewhere);
    windows.destroy(w);
}

TEST(X11Capture, FrameRateNeverExceedsTheCap)
{
    TestWindows windows;
    const auto w = windows.create(0, 0, 200, 200, 0x000000);
    windows.settle(100);
    Recording rec;
    StreamConfiguration area = still(200, 200, 30);
    area.sourceRect = Rect{0, 0, 200, 200};
    ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), area));

    // Change the picture far faster than 30 times a second for about a second.
    const auto begin = std::chrono::steady_clock::now();
    // Alternates black and white on each pass, as fast as the server accepts the fills.
    for (int i = 0; std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(1000); ++i)
        windows.fillRect(w, 0, 0, 200, 200, (i & 1) ? 0xffffff : 0x000000);
    // Stops, then drains the queue, so no sample can arrive while the log is copied.
    rec.stream->stopCapture(nullptr);
    rec.queue.sync([] {});

    std::vector<MediaTime> times;
    for (const auto& [status, time] : rec.collector.snapshot())
        if (status == FrameStatus::complete)
            times.push_back(time);
    ASSERT_GE(times.size(), 15u) << "a changing screen must keep delivering";
    // About one second at 30 fps gives some 30 pictures; up to 33 allows for the first picture and
    // timing at start and stop.
    EXPECT_LE(times.size(), 33u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE((times[i] - times[i - 1]).seconds(), 1.0 / 30 * 0.7) << "frames " << i - 1 << " and " << i;
    windows.destroy(w);
}

TEST(X11Capture, DestroyedWindowStopsTheStreamWithAMessage)
{
    TestWindows windows;
    const auto w = windows.create(900, 300, 160, 120, 0x8080ff);
    windows.settle(100);
    CaptureWindow window;
    window.windowID = w;
    window.frame = {900, 300, 160, 120};
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::window(window, 1), still(160, 120)));
    ASSERT_TRUE(rec.collector.firstFrame());
    windows.destroy(w);
    ASSERT_TRUE(rec.collector.waitFor([](Collector& c) { return !c.stopMessages.empty(); }));
    // Exactly one stop message, with this wording.
    EXPECT_EQ(rec.collector.stopMessages, std::vector<std::string>{"The recorded window was closed."});
}

TEST(X11Capture, CursorIsDrawnOnlyWhenAsked)
{
    TestWindows windows;
    const auto w = windows.create(1200, 200, 200, 200, 0xffffff);
    windows.settle(100);
    // Puts the pointer at the centre of the white window.
    ASSERT_EQ(std::system("xdotool mousemove 1300 300"), 0);
    // Counts luma below 128 over the whole frame; white sits near 235, so only the pointer's dark
    // outline can count.
    auto darkPixels = [](const VideoFrame& f) {
        int dark = 0;
        for (int y = 0; y < f.height(); ++y)
            for (int x = 0; x < f.width(); ++x)
                dark += f.yPlane()[y * f.yStride() + x] < 128;
        return dark;
    };
    // Each pass owns its Recording, which is stopped and drained before the next pass starts.
    for (bool shows : {false, true}) {
        StreamConfiguration area = still(200, 200);
        area.sourceRect = Rect{1200, 200, 200, 200};
        area.showsCursor = shows;
        Recording rec;
        ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), area));
        auto frame = rec.collector.firstFrame();
        ASSERT_TRUE(frame);
        if (shows)
            EXPECT_GT(darkPixels(*frame), 20) << "the pointer's outline is on the white window";
        else
            EXPECT_EQ(darkPixels(*frame), 0);
    }
    windows.destroy(w);
}

TEST(X11Capture, OwnWindowsAreLeftOutExceptTheExceptedOne)
{
    TestWindows windows;
    // The HUD and the bubble share this process ID, so both count as our own windows.
    constexpr uint32_t ownPid = 777001;
    const auto page = windows.create(100, 600, 600, 300, 0x00a000, false, "Someone's page", 777002, "page");
    windows.settle();
    const auto hud = windows.create(150, 650, 120, 60, 0xff0000, true, "HUD", ownPid, "tandry");
    const auto bubble = windows.create(400, 650, 100, 100, 0x0000ff, true, "Camera", ownPid, "tandry");
    windows.settle(100);

    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    ASSERT_TRUE(content) << error;
    // Leaves out every window of ownPid except the bubble, which is named as an exception.
    const auto filter = ContentFilter::display(content->displays.front(), {ownPid}, {bubble});

    Recording rec;
    StreamConfiguration area = still(600, 300);
    // The area matches the page, so frame pixels are page pixels.
    area.sourceRect = Rect{100, 600, 600, 300};
    ASSERT_TRUE(rec.start(filter, area));
    auto frame = rec.collector.firstFrame();
    ASSERT_TRUE(frame);
    // The HUD covers frame pixels 50–170 × 50–110, so (110, 80) shows the page through where the
    // HUD is.
    EXPECT_TRUE(looksLike(*frame, 110, 80, 0x00a000)) << "the page shows where our own window is";
    // The bubble covers frame pixels 300–400 × 50–150; (350, 100) is its centre.
    EXPECT_TRUE(looksLike(*frame, 350, 100, 0x0000ff)) << "the excepted window is recorded";
    EXPECT_TRUE(looksLike(*frame, 500, 250, 0x00a000));

    // A change under the hidden window still reaches the recording.
    windows.fillRect(page, 0, 0, 600, 300, 0xa0a000);
    auto changed = rec.collector.nextFrame();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(looksLike(*changed, 110, 80, 0xa0a000));
    windows.destroy(hud);
    windows.destroy(bubble);
    windows.destroy(page);
}

TEST(X11Capture, RemovedDisplayStopsTheStreamWithAMessage)
{
    ASSERT_EQ(std::system("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                          "xrandr --setmonitor R 960/254x1080/286+960+0 none"),
              0);
    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    ASSERT_TRUE(content && content->displays.size() == 2) << error;
    Recording rec;
    // The second listed display is R, the right half.
    ASSERT_TRUE(rec.start(ContentFilter::display(content->displays[1]), still(960, 1080)));
    ASSERT_TRUE(rec.collector.firstFrame());
    std::system("xrandr --delmonitor R; xrandr --delmonitor L");
    // A longer wait than the default, allowing time for the monitor change to be noticed.
    ASSERT_TRUE(rec.collector.waitFor([](Collector& c) { return !c.stopMessages.empty(); }, 4000));
    EXPECT_EQ(rec.collector.stopMessages, std::vector<std::string>{"The recorded display was disconnected."});
}

// A display recording reads back and converts only what changed. Whatever moved, every
// frame must still be the whole picture: no trace of where a square or the pointer was, and
// the pointer where it is. Each frame is compared with a fresh read of the whole area through
// the plain protocol, converted the same way, outside the pointer's box; more steps than the
// stream has pooled frames, so every pooled frame is reused.
TEST(X11Capture, PartlyChangedDisplayGivesTheSameFramesAsAWholeRead)
{
    TestWindows windows;
    const int ax = 300, ay = 200, aw = 320, ah = 240;
    const auto backdrop = windows.create(ax, ay, aw, ah, 0xf0f0f0);
    windows.settle(100);
    xcb_connection_t* c = windows.connection();
    // XFixes requires a QueryVersion on a connection before its other requests, here the
    // cursor-image queries below.
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));

    // At 60 fps, so changes reach the recording quickly.
    StreamConfiguration area = still(aw, ah, 60);
    area.sourceRect = Rect{double(ax), double(ay), double(aw), double(ah)};
    area.showsCursor = true;
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::display(primaryDisplay()), area));
    ASSERT_TRUE(rec.collector.firstFrame());

    // Reads the root over the area in ZPixmap with all planes and converts it with a fresh
    // converter. The stride of aw * 4 assumes 4 bytes per pixel. GetImage never includes the
    // pointer, so the pointer's box is excluded from comparison. If the reply fails, the frame is
    // returned unfilled.
    auto reference = [&] {
        auto frame = VideoFrame::create(aw, ah);
        auto* reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, windows.root(), ax, ay, aw, ah, ~0u), nullptr);
        if (reply) {
            FrameConverter converter;
            converter.convert({xcb_get_image_data(reply), aw, ah, aw * 4}, {0, 0, aw, ah}, *frame);
            free(reply);
        }
        return frame;
    };
    // The pointer's box in area pixels, widened by a chroma block.
    auto pointerBox = [&] {
        auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
        PixelRect box{};
        if (cursor) {
            // For a 24 × 24 cursor at (400, 300) with hotspot (1, 1), this gives box (97, 97) of
            // 28 × 28 in area pixels.
            box = {cursor->x - cursor->xhot - ax - 2, cursor->y - cursor->yhot - ay - 2, cursor->width + 4,
                   cursor->height + 4};
            free(cursor);
        }
        return box;
    };
    // Pixels that differ outside the box (luma, or chroma of a block clear of the box), and
    // whether anything inside the box differs (the pointer drawn).
    auto compare = [](const VideoFrame& got, const VideoFrame& want, PixelRect box, bool* drawn) {
        int wrong = 0;
        *drawn = false;
        auto inBox = [&](int x, int y) { return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height; };
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                // Luma is compared at every pixel. Chroma is compared only at even x and y, once
                // per 2 × 2 block, where x is also the byte offset of that block's U value with V
                // after it.
                const bool differs = got.yPlane()[y * got.yStride() + x] != want.yPlane()[y * want.yStride() + x]
                                     || (x % 2 == 0 && y % 2 == 0
                                         && (got.uvPlane()[y / 2 * got.uvStride() + x] != want.uvPlane()[y / 2 * want.uvStride() + x]
                                             || got.uvPlane()[y / 2 * got.uvStride() + x + 1]
                                                    != want.uvPlane()[y / 2 * want.uvStride() + x + 1]));
                if (!differs)
                    continue;
                // Testing the block's far corner as well sends a chroma difference touching the
                // box to the pointer side rather than counting it wrong.
                if (inBox(x, y) || inBox(x + 1, y + 1))
                    *drawn = true;
                else
                    ++wrong;
            }
        return wrong;
    };

    struct Step {
        int squareX, squareY; // where a 40 × 30 square is painted (-1: none this step)
        uint32_t colour;
        int pointerX, pointerY; // area pixels (-1: the pointer stays)
    };
    // Squares overlap earlier squares, touch the area's edges and erase in the backdrop's colour.
    // The pointer moves by one pixel together with a square. The last step moves it to (500, 500),
    // outside the 320 × 240 area, so no pointer may be drawn there.
    const Step steps[] = {
        {20, 20, 0xff0000, -1, -1},    {-1, -1, 0, 100, 100},       {21, 23, 0x00ff00, -1, -1},
        {-1, -1, 0, 160, 40},          {200, 150, 0x0000ff, 161, 41}, {-1, -1, 0, 10, 200},
        {270, 5, 0xffff00, -1, -1},    {-1, -1, 0, 305, 225},       {0, 0, 0x000000, 60, 60},
        {-1, -1, 0, 200, 120},         {101, 77, 0xf0f0f0, -1, -1},  {-1, -1, 0, 500, 500},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        if (step.squareX >= 0)
            windows.fillRect(backdrop, step.squareX, step.squareY, 40, 30, step.colour);
        if (step.pointerX >= 0) {
            const std::string move = "xdotool mousemove " + std::to_string(ax + step.pointerX) + " "
                                     + std::to_string(ay + step.pointerY);
            ASSERT_EQ(std::system(move.c_str()), 0);
        }
        // Makes sure the server has handled the fill and the move before the reference is read.
        windows.sync();
        const auto want = reference();
        const PixelRect box = pointerBox();
        // True if the pointer's box overlaps the area at all.
        const bool pointerInside = box.x + box.width > 0 && box.x < aw && box.y + box.height > 0 && box.y < ah;
        // Frames taken before the change may still arrive; the newest must come to match.
        int wrong = -1;
        bool drawn = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            // If no new picture comes within 300 ms, the newest complete one is compared instead.
            const auto frame = rec.collector.nextFrame(300);
            std::shared_ptr<const VideoFrame> latest;
            if (!frame)
                latest = rec.collector.firstFrame(); // a still screen sends no more pictures
            const VideoFrame& got = frame ? *frame : *latest;
            wrong = compare(got, *want, box, &drawn);
            if (wrong == 0 && drawn == pointerInside)
                break;
        }
        EXPECT_EQ(wrong, 0) << "step " << i << ": pixels outside the pointer differ from a whole read";
        EXPECT_EQ(drawn, pointerInside) << "step " << i << ": the pointer is drawn only where it is";
    }
    windows.destroy(backdrop);
}

namespace {

// The pointer as XFixes has it now, in root pixels: its image's box.
PixelRect pointerImageBox(xcb_connection_t* c)
{
    // Announces the XFixes version on every call, since the cursor-image request needs it first on
    // the connection.
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    PixelRect box{};
    if (cursor) {
        // The image's top-left is the pointer position less the hotspot; no widening here.
        box = {cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width, cursor->height};
        free(cursor);
    }
    return box;
}

// Where a frame's luma departs from `rgb` inside `area`: the pixels' bounding box and count.
struct Departure {
    // The box is empty and count is 0 when nothing departs.
    PixelRect box{};
    int count = 0;
};

Departure departures(const VideoFrame& f, PixelRect area, uint32_t rgb)
{
    const double want = expectedYuv(rgb).y;
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN, count = 0;
    // The area is clipped to the frame, so a negative or overhanging area is safe to pass.
    for (int y = std::max(0, area.y); y < std::min(f.height(), area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(f.width(), area.x + area.width); ++x)
            if (std::abs(f.yPlane()[y * f.yStride() + x] - want) > 12) {
                left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
                ++count;
            }
    // Departures at (10, 5) and (12, 9) give box 3 × 5 at (10, 5) with count 2.
    return count ? Departure{{left, top, right - left + 1, bottom - top + 1}, count} : Departure{};
}

// slack widens outer on every side; a 3 × 3 box at (10, 10) fits a 3 × 3 box at (11, 11) with
// slack 1.
bool inside(const PixelRect& inner, const PixelRect& outer, int slack)
{
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack
        && inner.x + inner.width <= outer.x + outer.width + slack && inner.y + inner.height <= outer.y + outer.height + slack;
}

std::string describe(const PixelRect& r)
{
    // Formats as W x H + X + Y, the X geometry order, for failure messages.
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

// The three ways a recorded window can get its border.
enum class Decorations { byTheWindowManager, none, byTheClient };

struct WindowLook {
    // Becomes the test's name suffix through the instantiation's name generator.
    const char* name;
    Decorations decorations;
};

// Carries only the parameter; there is no setup of its own.
class WindowRecording : public testing::TestWithParam<WindowLook> {};

} // namespace

// A window recording is the window as the user sees it: the window manager's frame with
// its title bar, or for a window drawing its own decorations that window less its shadow
// band. The pointer is drawn where it is on that picture, also after the window moved.
TEST_P(WindowRecording, IsTheWindowAsSeenWithThePointerInPlace)
{
    constexpr uint32_t blue = 0x3060c0, shadow = 0x404040;
    TestWindows windows;
    xcb_window_t w = XCB_WINDOW_NONE;
    switch (GetParam().decorations) {
    case Decorations::byTheWindowManager:
        w = windows.create(500, 300, 400, 301, blue, false, "Framed", 5151, "framed");
        break;
    case Decorations::none:
        w = windows.createUndecorated(500, 300, 400, 300, blue, "Bare", 5151, "bare");
        break;
    case Decorations::byTheClient:
        // The client-side window draws a shadow band of this colour around itself.
        w = windows.createClientSideDecorated(500, 300, 440, 340, blue, {20, 20, 15, 25}, shadow, "Drawn", 5151, "drawn");
        break;
    }
    windows.settle();
    const auto outer = windows.outerFrame(w);
    const auto client = windows.clientArea(w);
    PixelRect seen{outer.x, outer.y, outer.width, outer.height};
    if (GetParam().decorations == Decorations::byTheClient)
        seen = {outer.x + 20, outer.y + 15, outer.width - 40, outer.height - 40};
    if (GetParam().decorations == Decorations::byTheWindowManager) {
        // The title-bar check further down needs a bar to exist.
        ASSERT_GT(client.y - outer.y, 5) << "the window manager gave the window no title bar";
    }

    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    ASSERT_TRUE(content) << error;
    const auto listed = std::find_if(content->windows.begin(), content->windows.end(),
                                     [&](const CaptureWindow& c) { return c.windowID == w; });
    ASSERT_NE(listed, content->windows.end());
    EXPECT_EQ(listed->frame, (Rect{double(seen.x), double(seen.y), double(seen.width), double(seen.height)}));

    // The pointer over the window proper, where the user's hand would be.
    const std::string move = "xdotool mousemove " + std::to_string(client.x + 150) + " " + std::to_string(client.y + 120);
    ASSERT_EQ(std::system(move.c_str()), 0);
    windows.sync();
    // Rounds each side up to even, e.g. 401 → 402, because chroma is kept per 2 × 2 block.
    StreamConfiguration configuration = still((seen.width + 1) / 2 * 2, (seen.height + 1) / 2 * 2);
    configuration.showsCursor = true;
    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::window(*listed, 1), configuration));

    // The pointer's picture lies where the pointer is on the window; nothing else departs
    // from the window's colour inside its own area.
    const int band = GetParam().decorations == Decorations::byTheClient ? 1 : 0;
    const auto pointerAt = [&](const VideoFrame& frame, const PixelRect& window,
                               const TestWindows::Rectangle& inWindow) -> testing::AssertionResult {
        // Read from XFixes at call time, then moved into picture coordinates by subtracting the
        // window's origin on screen.
        const PixelRect pointer = pointerImageBox(windows.connection());
        const PixelRect expected{pointer.x - window.x, pointer.y - window.y, pointer.width, pointer.height};
        // The client area in picture coordinates, less a 2-pixel rim; for an undecorated window
        // that is (2, 2) with size w − 4 × h − 4.
        const PixelRect area{inWindow.x - window.x + 2 + band * 20, inWindow.y - window.y + 2 + band * 15,
                             inWindow.width - 4 - band * 40, inWindow.height - 4 - band * 40};
        const Departure drawn = departures(frame, area, blue);
        // Needs more than 10 departing pixels, all within the pointer's image box with 1 pixel of
        // slack.
        if (drawn.count > 10 && inside(drawn.box, expected, 1))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the pointer is drawn at " << describe(drawn.box) << " (" << drawn.count
                                           << " pixels), not within " << describe(expected);
    };

    auto frame = rec.collector.firstFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), configuration.width);
    switch (GetParam().decorations) {
    case Decorations::byTheWindowManager:
        // Half-way down the title bar the picture must not be blue; four rows below the bar it
        // must be.
        EXPECT_FALSE(looksLike(*frame, seen.width / 2, (client.y - outer.y) / 2, blue)) << "no title bar";
        EXPECT_TRUE(looksLike(*frame, seen.width / 2, client.y - outer.y + 4, blue));
        break;
    case Decorations::none:
    case Decorations::byTheClient: // the shadow band stays out: the window's colour reaches every edge
        for (auto [x, y] : {std::pair{1, 1}, {seen.width - 2, 1}, {1, seen.height - 2}, {seen.width / 2, seen.height - 2}})
            EXPECT_TRUE(looksLike(*frame, x, y, blue));
        break;
    }
    EXPECT_TRUE(pointerAt(*frame, seen, client));

    // Moved by a program while the pointer stays put: the window carries its picture away
    // under the pointer.
    windows.move(w, outer.x - 80, outer.y - 50);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 20 ms for up to 3 s until the client area has moved.
    while (windows.clientArea(w).x == client.x && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto movedClient = windows.clientArea(w);
    ASSERT_NE(movedClient.x, client.x) << "the window did not move";
    // The seen rectangle shifts by the same amount as the client area.
    const PixelRect movedSeen{seen.x + movedClient.x - client.x, seen.y + movedClient.y - client.y, seen.width, seen.height};
    ASSERT_TRUE(rec.collector.nextFrame()) << "no new picture after the window moved";
    // Pictures taken during the move may come first: the newest must come to match.
    testing::AssertionResult placed = testing::AssertionFailure();
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!placed && std::chrono::steady_clock::now() < settled) {
        const auto next = rec.collector.nextFrame(300);
        // Falls back to the newest complete frame when nothing new comes within 300 ms.
        placed = pointerAt(next ? *next : *rec.collector.firstFrame(), movedSeen, movedClient);
    }
    EXPECT_TRUE(placed);
    windows.destroy(w);
}

// The third argument names each instance after its WindowLook.
INSTANTIATE_TEST_SUITE_P(X11Capture, WindowRecording,
                         testing::Values(WindowLook{"DecoratedByTheWindowManager", Decorations::byTheWindowManager},
                                         WindowLook{"Undecorated", Decorations::none},
                                         WindowLook{"ClientSideDecorated", Decorations::byTheClient}),
                         [](const testing::TestParamInfo<WindowLook>& info) { return info.param.name; });

namespace {

// The window that takes the pointer's clicks where it is now: the child of the root under it.
xcb_window_t topLevelUnderPointer(TestWindows& windows)
{
    // QueryPointer on the root gives the root's child that contains the pointer, or none if the
    // reply fails.
    auto* reply = xcb_query_pointer_reply(windows.connection(), xcb_query_pointer(windows.connection(), windows.root()), nullptr);
    const xcb_window_t child = reply ? reply->child : xcb_window_t(XCB_WINDOW_NONE);
    free(reply);
    return child;
}

xcb_window_t topLevelOf(TestWindows& windows, xcb_window_t w)
{
    // Walks up the parents until the parent is the root, returning that child of the root. Returns
    // none if a tree query fails.
    for (;;) {
        auto* tree = xcb_query_tree_reply(windows.connection(), xcb_query_tree(windows.connection(), w), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        free(tree);
        // The parent is none only when w is the root itself.
        if (parent == windows.root() || parent == XCB_WINDOW_NONE)
            return w;
        w = parent;
    }
}

} // namespace

// A recorded window partly covered by another framed window: where the other window covers
// it, the pointer is on that other window and is not drawn on the recording (which shows
// the recorded window whole); over the recorded window's own visible part it is drawn.
TEST(X11Capture, WindowRecordingDrawsThePointerOnlyWhereTheRecordedWindowIsUnderIt)
{
    constexpr uint32_t blue = 0x3060c0, magenta = 0xc000c0;
    TestWindows windows;
    const xcb_window_t recorded = windows.create(300, 250, 500, 400, blue, false, "Recorded", 6161, "recorded");
    windows.settle();
    // Mapped later, so the window manager puts it on top, over the recorded window's lower right.
    const xcb_window_t cover = windows.create(620, 480, 400, 300, magenta, false, "Covering", 6262, "covering");
    windows.settle();
    const auto client = windows.clientArea(recorded);
    const auto coverClient = windows.clientArea(cover);

    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    ASSERT_TRUE(content) << error;
    const auto listed = std::find_if(content->windows.begin(), content->windows.end(),
                                     [&](const CaptureWindow& c) { return c.windowID == recorded; });
    ASSERT_NE(listed, content->windows.end());
    // The listed frame is truncated to whole pixels.
    const PixelRect seen{int(listed->frame.x), int(listed->frame.y), int(listed->frame.width), int(listed->frame.height)};
    StreamConfiguration configuration = still((seen.width + 1) / 2 * 2, (seen.height + 1) / 2 * 2);
    configuration.showsCursor = true;

    Recording rec;
    ASSERT_TRUE(rec.start(ContentFilter::window(*listed, 1), configuration));
    ASSERT_TRUE(rec.collector.firstFrame());

    // The recorded window's own area on the picture, less a small rim.
    const PixelRect windowArea{client.x - seen.x + 2, client.y - seen.y + 2, client.width - 4, client.height - 4};
    // Pictures taken before the pointer moved may come first: the newest must come to show
    // the pointer (or not).
    const auto drawnAfterMovingTo = [&](int x, int y, bool wanted) -> testing::AssertionResult {
        const std::string move = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
        if (std::system(move.c_str()) != 0)
            return testing::AssertionFailure() << "xdotool failed";
        windows.sync();
        Departure drawn;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto next = rec.collector.nextFrame(300);
            const auto frame = next ? next : rec.collector.firstFrame();
            drawn = departures(*frame, windowArea, blue);
            // More than 10 pixels departing from blue count as a drawn pointer.
            if ((drawn.count > 10) == wanted)
                return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << (wanted ? "no pointer drawn" : "the pointer is drawn") << " at "
                                           << describe(drawn.box) << " (" << drawn.count << " pixels)";
    };

    // Over the covering window, at a point inside the recorded window's rectangle.
    const int coveredX = coverClient.x + 60, coveredY = coverClient.y + 50;
    // Together with the next check, the point and 20 pixels beyond it lie inside the recorded
    // client area, so the pointer there is over the recorded window's rectangle.
    ASSERT_LT(coveredX + 20, client.x + client.width);
    ASSERT_LT(coveredY + 20, client.y + client.height);
    const int openX = client.x + 100, openY = client.y + 100;

    EXPECT_TRUE(drawnAfterMovingTo(openX, openY, true)) << "over the recorded window";
    // Confirms the premise after the fact: the recorded window's top-level takes the pointer
    // there.
    ASSERT_EQ(topLevelUnderPointer(windows), topLevelOf(windows, recorded));
    EXPECT_TRUE(drawnAfterMovingTo(coveredX, coveredY, false)) << "over the covering window";
    // And here the cover is topmost, which makes the earlier "not drawn" meaningful.
    ASSERT_EQ(topLevelUnderPointer(windows), topLevelOf(windows, cover)) << "the cover is not on top";
    // Moving by 10 pixels forces a change, so a fresh picture must show the pointer again.
    EXPECT_TRUE(drawnAfterMovingTo(openX + 10, openY + 10, true)) << "back over the recorded window";
    windows.destroy(cover);
    windows.destroy(recorded);
}

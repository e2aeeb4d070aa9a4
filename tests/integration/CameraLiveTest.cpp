// The camera bubble with cameras served by the test desktop's PipeWire: the live picture on
// screen, the chosen camera, cameras plugged in and out, and cameras that never deliver,
// with the main thread answering throughout.

#include "support/TestSupport.h"
#include "support/VirtualCamera.h"
#include "camera/BubblePanel.h"
#include "camera/CameraBubble.h"
#include "camera/CameraList.h"
#include "camera/CameraSession.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "x11/X11FloatingWindowSupport.h"

#include <QApplication>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

QApplication& app() { return testApplication<QApplication>(); }

// The identifier the app gives the camera of that name, once it is listed.
std::optional<QString> cameraID(const QString& name)
{
    if (const std::optional<QCameraDevice> camera = CameraList::instance().find(name))
        return CameraList::idOf(*camera);
    return std::nullopt;
}

// Counts how long the event loop went without running a 10 ms timer: a blocked main thread
// shows as one long gap.
class MainThreadWatch {
public:
    MainThreadWatch()
    {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestGap_ = std::max(longestGap_, clock_.restart());
        });
        timer_.start();
    }
    qint64 longestGapMs() const { return std::max(longestGap_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longestGap_ = 0;
};

struct CameraLiveTest : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VirtualCamera::available()) << "runs on scripts/with-desktop, which serves the test cameras";
        FloatingWindowSupport::install(&floating);
        defaults.setString(CameraBubble::originKey, CameraBubble::originText(CameraBubble::toStoredOrigin(
                                                        QRect(600, 300, 210, 210), CameraBubble::Displays::current())));
    }
    void TearDown() override { FloatingWindowSupport::install(nullptr); }

    // Waits until this process's camera list has the camera.
    static std::optional<QString> waitForListing(const VirtualCamera& camera)
    {
        pumpUntil([&] { return cameraID(camera.name()).has_value(); }, 15000);
        return cameraID(camera.name());
    }

    // What the X server shows where the bubble is, as a screen recording sees it.
    static QImage onScreen(const CameraBubble& bubble)
    {
        const QRect f = bubble.panel()->circleGeometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, f.x(), f.y(), f.width(), f.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The share of pixels inside the circle (away from the ring) that are not near black.
    static double litShare(const QImage& shot)
    {
        const int d = shot.width();
        int lit = 0, total = 0;
        for (int y = 0; y < d; y += 3) {
            for (int x = 0; x < d; x += 3) {
                const double dx = x - d / 2.0, dy = y - d / 2.0;
                if (dx * dx + dy * dy > (d / 2.0 - 8) * (d / 2.0 - 8))
                    continue;
                ++total;
                const QRgb c = shot.pixel(x, y);
                if (qRed(c) + qGreen(c) + qBlue(c) > 60)
                    ++lit;
            }
        }
        return total ? double(lit) / total : 0;
    }
    static int differingPixels(const QImage& a, const QImage& b)
    {
        int n = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); y += 2)
            for (int x = 0; x < std::min(a.width(), b.width()); x += 2)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    static QRgb centreColour(const CameraBubble& bubble)
    {
        const QImage shot = onScreen(bubble);
        return shot.pixel(shot.width() / 2, shot.height() / 2);
    }

    QApplication& application = app(); // before any widget
    X11FloatingWindowSupport floating;
    QTemporaryDir dir;
    QSettingsDefaultsStore defaults{dir.filePath("Tandry.conf")};
};

TEST_F(CameraLiveTest, TheBubbleShowsTheMovingCameraPictureWhileTheMainThreadRuns)
{
    VirtualCamera camera(QStringLiteral("Moving Camera"));
    ASSERT_TRUE(waitForListing(camera));

    MainThreadWatch watch;
    CameraBubble bubble(defaults);
    QStringList problems;
    bubble.onCameraProblem = [&](const QString& message) { problems << message; };
    bubble.show(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return bubble.isCameraActive(); }, 15000));
    pumpFor(300);

    const QImage first = onScreen(bubble);
    pumpFor(1000);
    const QImage second = onScreen(bubble);
    first.save(dir.filePath("first.png"));
    EXPECT_GT(litShare(first), 0.6) << "the circle shows the camera's colour bars, not black";
    EXPECT_GT(differingPixels(first, second), 500) << "a second later the bars have moved";
    EXPECT_TRUE(problems.isEmpty()) << problems.join(' ').toStdString();
    EXPECT_LT(watch.longestGapMs(), 1000);

    // The picture arrives at the bubble's size, not the camera's.
    bubble.hide();
    EXPECT_FALSE(bubble.isCameraActive());
}

TEST_F(CameraLiveTest, TheChosenCameraIsShownByItsID)
{
    VirtualCamera red(QStringLiteral("Red Camera"), VirtualCamera::Kind::moving, QStringLiteral("red"));
    VirtualCamera blue(QStringLiteral("Blue Camera"), VirtualCamera::Kind::moving, QStringLiteral("blue"));
    const std::optional<QString> redID = waitForListing(red);
    const std::optional<QString> blueID = waitForListing(blue);
    ASSERT_TRUE(redID && blueID);

    CameraBubble bubble(defaults);
    const struct {
        std::optional<QString> id;
        QRgb colour;
    } steps[] = {{blueID, qRgb(0, 0, 255)}, {redID, qRgb(255, 0, 0)}, {blueID, qRgb(0, 0, 255)}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.id->toStdString());
        bubble.show(step.id);
        EXPECT_EQ(bubble.currentDeviceID(), step.id);
        // Plain colours through YUV: within a few steps of the pure ones.
        EXPECT_TRUE(pumpUntil(
            [&] {
                const QRgb c = centreColour(bubble);
                return std::abs(qRed(c) - qRed(step.colour)) < 40 && std::abs(qBlue(c) - qBlue(step.colour)) < 40;
            },
            15000))
            << std::hex << centreColour(bubble);
    }
}

TEST_F(CameraLiveTest, AStalledCameraGivesTheBlackCircleAndOneMessageNotAFreeze)
{
    VirtualCamera stalled(QStringLiteral("Stalled Camera"), VirtualCamera::Kind::stalled);
    const std::optional<QString> stalledID = waitForListing(stalled);
    ASSERT_TRUE(stalledID);

    MainThreadWatch watch;
    auto bubble = std::make_unique<CameraBubble>(defaults);
    QStringList problems;
    bubble->onCameraProblem = [&](const QString& message) { problems << message; };
    bubble->show(stalledID);
    ASSERT_TRUE(pumpUntil([&] { return !problems.isEmpty(); }, 10000));
    // Given the time to say it again, it does not.
    pumpFor(CameraBubble::stallAfterMs + 1000);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().contains(QStringLiteral("Stalled Camera"))) << problems.first().toStdString();
    EXPECT_FALSE(bubble->isCameraActive());
    EXPECT_LT(litShare(onScreen(*bubble)), 0.02) << "a black circle";
    EXPECT_LT(watch.longestGapMs(), 1000);

    // The queue is still stuck inside the stalled camera; another camera starts anyway.
    VirtualCamera working(QStringLiteral("Working Camera"));
    const std::optional<QString> workingID = waitForListing(working);
    ASSERT_TRUE(workingID);
    bubble->show(workingID);
    EXPECT_TRUE(pumpUntil([&] { return bubble->isCameraActive(); }, 15000));
    EXPECT_GE(bubble->session()->abandonedQueues(), 1);

    // And the bubble goes away at once with a hung camera queue behind it.
    bubble->show(stalledID);
    pumpFor(500);
    QElapsedTimer teardown;
    teardown.start();
    bubble->hide();
    bubble.reset();
    EXPECT_LT(teardown.elapsed(), 2500);
    EXPECT_LT(watch.longestGapMs(), 2500);
}

TEST_F(CameraLiveTest, UnpluggingTheCameraGoesBlackAtOnceAndPluggingOneInShowsItAgain)
{
    auto camera = std::make_unique<VirtualCamera>(QStringLiteral("Unplugged Camera"));
    const std::optional<QString> id = waitForListing(*camera);
    ASSERT_TRUE(id);

    MainThreadWatch watch;
    CameraBubble bubble(defaults);
    QStringList problems;
    bubble.onCameraProblem = [&](const QString& message) { problems << message; };
    bubble.show(id);
    ASSERT_TRUE(pumpUntil([&] { return bubble.isCameraActive(); }, 15000));
    camera->unplug();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(pumpUntil([&] { return !problems.isEmpty(); }, 10000));
    EXPECT_LT(clock.elapsed(), CameraBubble::stallAfterMs) << "noticed from the camera list, not by the silence";
    EXPECT_TRUE(problems.first().contains(QStringLiteral("Unplugged Camera"))) << problems.first().toStdString();
    EXPECT_FALSE(bubble.isCameraActive());
    pumpFor(300);
    EXPECT_LT(litShare(onScreen(bubble)), 0.02) << "a black circle";

    // Another camera plugged in while the bubble is up stands in for the unplugged one. (Qt
    // may still list cameras of earlier tests that are gone: each is tried for the stall
    // time, silently, before the new one.)
    VirtualCamera replacement(QStringLiteral("Replacement Camera"));
    EXPECT_TRUE(pumpUntil([&] { return bubble.isCameraActive(); }, 40000));
    EXPECT_EQ(bubble.currentDeviceID(), cameraID(replacement.name()));
    EXPECT_EQ(problems.size(), 1);
    EXPECT_LT(watch.longestGapMs(), 1000);
}

} // namespace

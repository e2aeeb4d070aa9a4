#include "views/CountdownView.h"
#include "views/GlassIconButton.h"
#include "views/LiquidGlassStyle.h"
#include "views/RecordingHUDView.h"
#include "windows/GlassWindow.h"

#include "ViewTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(RecordingHUDView, FitsInA42PointRow)
{
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    EXPECT_EQ(window.fittingSize().height(), 42);
    EXPECT_EQ(window.panel()->height(), 42 + 34);
    EXPECT_EQ(window.panel()->width(), window.fittingSize().width() + 48);
}

TEST(RecordingHUDView, ButtonsAndDotFollowThePause)
{
    struct Case {
        bool paused;
        const char* symbol;
        const char* toolTip;
        bool red;
    };
    RecordingHUDView hud; // one view across the cases: the swap goes both ways
    for (const Case& c : {Case{true, "play.fill", "Resume", false}, Case{false, "pause.fill", "Pause", true},
                          Case{true, "play.fill", "Resume", false}}) {
        hud.setPaused(c.paused);
        EXPECT_EQ(hud.pauseResumeButton()->symbol(), c.symbol);
        EXPECT_EQ(hud.pauseResumeButton()->toolTip(), c.toolTip);
        EXPECT_EQ(hud.dotColor() == TD::red(), c.red);
    }
}

TEST(RecordingHUDView, FixedTexts)
{
    RecordingHUDView hud;
    EXPECT_EQ(hud.pauseResumeButton()->symbol(), "pause.fill");
    EXPECT_EQ(hud.pauseResumeButton()->toolTip(), "Pause");
    EXPECT_EQ(hud.dotColor(), TD::red());
    EXPECT_EQ(hud.stopButton()->toolTip(), "Stop and save (Alt+Super+R)");
    EXPECT_EQ(hud.discardButton()->toolTip(), "Discard recording");
    EXPECT_EQ(hud.discardButton()->symbol(), "trash");
}

TEST(RecordingHUDView, ElapsedTime)
{
    RecordingHUDView hud;
    EXPECT_EQ(hud.elapsedText(), "0:00");
    for (const auto& [seconds, text] : {std::pair{0.0, "0:00"}, {59.9, "0:59"}, {3600.0, "1:00:00"}, {-5.0, "0:00"}, {65.0, "1:05"}}) {
        hud.setElapsed(seconds);
        EXPECT_EQ(hud.elapsedText(), text) << seconds;
    }
}

TEST(RecordingHUDView, ShortTimesDoNotMoveTheControls)
{
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    auto& hud = *static_cast<RecordingHUDView*>(window.hosting());
    hud.setElapsed(5);
    window.placeCard(QRectF(QPointF(0, 0), QSizeF(window.fittingSize())));
    window.show(false, false);
    QApplication::processEvents();
    const int x = hud.pauseResumeButton()->geometry().x();
    const int width = hud.sizeHint().width();
    hud.setElapsed(9 * 60 + 59);
    QApplication::processEvents();
    EXPECT_EQ(hud.pauseResumeButton()->geometry().x(), x);
    EXPECT_EQ(hud.sizeHint().width(), width);
}

TEST(RecordingHUDView, CardGrowsWhenTheTimeNeedsMoreRoom)
{
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    auto& hud = *static_cast<RecordingHUDView*>(window.hosting());
    window.placeCard(QRectF(QPointF(300, 50), QSizeF(window.fittingSize())));
    window.show(false, false);
    QApplication::processEvents();
    const QRectF before = window.cardFrame();
    hud.setElapsed(10 * 3600 + 59 * 60 + 59);
    QApplication::processEvents();
    EXPECT_GT(window.cardFrame().width(), before.width());
    EXPECT_EQ(window.cardFrame().topLeft(), before.topLeft());
    EXPECT_EQ(window.cardFrame().height(), 42);
    EXPECT_EQ(window.cardFrame().size(), QSizeF(window.fittingSize()));
}

TEST(RecordingHUDView, ButtonsCallTheirCommands)
{
    RecordingHUDView hud;
    hud.show();
    QApplication::processEvents();
    std::vector<std::string> calls;
    hud.onTogglePause = [&] { calls.push_back("togglePause"); };
    hud.onStop = [&] { calls.push_back("stop"); };
    hud.onDiscard = [&] { calls.push_back("discard"); };
    QTest::mouseClick(hud.pauseResumeButton(), Qt::LeftButton, {}, QPoint(14, 14));
    QTest::mouseClick(hud.stopButton(), Qt::LeftButton, {}, QPoint(14, 14));
    QTest::mouseClick(hud.discardButton(), Qt::LeftButton, {}, QPoint(14, 14));
    // A corner of the round button's square is outside its circle.
    QTest::mouseClick(hud.discardButton(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"togglePause", "stop", "discard"}));
}

TEST(RecordingHUDView, DotPulsesOnlyWhileShownAndRecording)
{
    RecordingHUDView hud;
    EXPECT_FALSE(hud.pulse());
    EXPECT_FALSE(hud.isPulsing());
    hud.show();
    EXPECT_TRUE(hud.pulse());
    EXPECT_TRUE(hud.isPulsing());
    hud.setPaused(true);
    EXPECT_FALSE(hud.isPulsing());
    EXPECT_EQ(hud.dotOpacity(), 1.0);
    hud.setPaused(false);
    EXPECT_TRUE(hud.isPulsing());
    hud.hide();
    EXPECT_FALSE(hud.isPulsing());
    EXPECT_TRUE(hud.pulse());
}

TEST(CountdownView, SquareCardWithTheCount)
{
    auto* view = new CountdownView();
    GlassWindow window(view, 30, GlassWindow::Level::screenSaver, false);
    EXPECT_EQ(window.fittingSize(), QSize(120, 120));
    EXPECT_EQ(window.panel()->size(), QSize(168, 154));
    EXPECT_EQ(view->numberText(), "0");
    for (qint64 n : {3, 2, 1, 0}) {
        view->setCount(n);
        EXPECT_EQ(view->numberText(), QString::number(n));
    }
}

TEST(CountdownView, DrawsTheNumberAndHint)
{
    CountdownView view;
    view.setCount(3);
    const QImage image = render(&view);
    // Ink in the number's band and in the hint's band, nothing in the corners.
    int numberInk = 0, hintInk = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) {
            if (qAlpha(image.pixel(x, y)) > 100)
                ++(y < 85 ? numberInk : hintInk);
        }
    }
    EXPECT_GT(numberInk, 200);
    EXPECT_GT(hintInk, 20);
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

} // namespace

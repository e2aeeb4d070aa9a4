/*
 * Tests the recording HUD, the countdown card and TabularDigits. They cover the glass windows'
 * sizes around each view, texts and symbols that follow the pause state, formatting of the elapsed
 * time, a layout that holds still or grows as the time changes, button callbacks and the dot's
 * pulse state. A scoped helper switches the application font to one with digits of different
 * widths, so tabular drawing can be checked against it.
 */
#include "views/CountdownView.h"
#include "views/GlassIconButton.h"
#include "views/LiquidGlassStyle.h"
#include "views/RecordingHUDView.h"
#include "views/TabularDigits.h"
#include "windows/GlassWindow.h"

#include "ViewTestSupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(RecordingHUDView, FitsInA42PointRow)
{
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    EXPECT_EQ(window.fittingSize().height(), 42);
    EXPECT_EQ(window.panel()->height(), 42 + 34);
    // Here with 21, as with 30 for the countdown, the panel adds 48 in width and 34 in height to
    // the card.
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
    // The same view is reused across cases so that each change of state is checked from the
    // opposite one.
    RecordingHUDView hud; // one view across the cases: the swap goes both ways
    for (const Case& c : {Case{true, "play.fill", "Resume", false}, Case{false, "pause.fill", "Pause", true},
                          Case{true, "play.fill", "Resume", false}}) {
        hud.setPaused(c.paused);
        EXPECT_EQ(hud.pauseResumeButton()->symbol(), c.symbol);
        EXPECT_EQ(hud.pauseResumeButton()->toolTip(), c.toolTip);
        // The dot is red only while recording, not while paused.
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
    // Seconds are truncated, not rounded (59.9 shows 0:59); negatives show 0:00; an hours field
    // appears from 3600.
    for (const auto& [seconds, text] : {std::pair{0.0, "0:00"}, {59.9, "0:59"}, {3600.0, "1:00:00"}, {-5.0, "0:00"}, {65.0, "1:05"}}) {
        hud.setElapsed(seconds);
        EXPECT_EQ(hud.elapsedText(), text) << seconds;
    }
}

TEST(RecordingHUDView, ShortTimesDoNotMoveTheControls)
{
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    // hosting() returns the view handed to the window, so it is cast back to reach the HUD.
    auto& hud = *static_cast<RecordingHUDView*>(window.hosting());
    hud.setElapsed(5);
    window.placeCard(QRectF(QPointF(0, 0), QSizeF(window.fittingSize())));
    window.show(false, false);
    QApplication::processEvents();
    const int x = hud.pauseResumeButton()->geometry().x();
    const int width = hud.sizeHint().width();
    // From 0:05 to 9:59 the text keeps four characters, so neither the width nor the button's
    // position may change.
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
    // 10:59:59 is eight characters against the four of 0:05, so the card must widen to the right,
    // keeping its top-left corner and its 42 height.
    hud.setElapsed(10 * 3600 + 59 * 60 + 59);
    QApplication::processEvents();
    EXPECT_GT(window.cardFrame().width(), before.width());
    EXPECT_EQ(window.cardFrame().topLeft(), before.topLeft());
    EXPECT_EQ(window.cardFrame().height(), 42);
    EXPECT_EQ(window.cardFrame().size(), QSizeF(window.fittingSize()));
}

// Cantarell, GNOME's interface font, has digits of different widths ("1" is narrower than
// "0"). The HUD's time is drawn with every digit as wide as the widest, so a counting
// clock in such a font moves neither itself nor the buttons beside it.
class ProportionalDigitsFont {
public:
    // Keeps the previous application font so the destructor can restore it; the new font takes the
    // same point size.
    ProportionalDigitsFont()
        : previous_(QApplication::font())
    {
        QFont font("Cantarell");
        font.setPointSizeF(previous_.pointSizeF());
        QApplication::setFont(font);
    }
    ~ProportionalDigitsFont() { QApplication::setFont(previous_); }

    // Fails with a reason rather than passing quietly, so a missing font or equal-width digits
    // cannot make the tests below prove nothing.
    static testing::AssertionResult digitsDiffer(const QFont& font)
    {
        const QFontMetricsF metrics(font);
        if (QFontInfo(font).family() != "Cantarell")
            return testing::AssertionFailure() << "Cantarell is not installed (fonts-cantarell, scripts/setup-deps)";
        if (metrics.horizontalAdvance('1') == metrics.horizontalAdvance('0'))
            return testing::AssertionFailure() << "this font's digits are all one width";
        return testing::AssertionSuccess();
    }

private:
    QFont previous_;
};

TEST(RecordingHUDView, TimeAndButtonsHoldStillInAFontWithProportionalDigits)
{
    ProportionalDigitsFont font;
    GlassWindow window(new RecordingHUDView(), 21, GlassWindow::Level::statusBar, true);
    auto& hud = *static_cast<RecordingHUDView*>(window.hosting());
    // Checks that the label named "elapsed" actually received the proportional font.
    ASSERT_TRUE(ProportionalDigitsFont::digitsDiffer(hud.findChild<QWidget*>("elapsed")->font()));
    hud.setElapsed(3600);
    window.placeCard(QRectF(QPointF(0, 0), QSizeF(window.fittingSize())));
    window.show(false, false);
    QApplication::processEvents();
    const int x = hud.pauseResumeButton()->geometry().x();
    const int width = hud.sizeHint().width();
    // Every time from 1:00:01 to 1:59:59 has seven characters, so the width and button position
    // must match those of 1:00:00 whatever the digits.
    for (double seconds : {3601.0, 3611.0, 4271.0, 4444.0, 5000.0, 7199.0}) {
        hud.setElapsed(seconds);
        QApplication::processEvents();
        EXPECT_EQ(hud.sizeHint().width(), width) << hud.elapsedText().toStdString();
        EXPECT_EQ(hud.pauseResumeButton()->geometry().x(), x) << hud.elapsedText().toStdString();
    }
}

TEST(TabularDigits, EveryDigitTakesTheWidestDigitsWidth)
{
    ProportionalDigitsFont font;
    const QFont cantarell = TD::font(13, QFont::DemiBold);
    ASSERT_TRUE(ProportionalDigitsFont::digitsDiffer(cantarell));
    const qreal cell = TabularDigits::digitWidth(cantarell);
    const qreal colon = QFontMetricsF(cantarell).horizontalAdvance(':');
    // Each string has five digits and two colons, hence 5 × cell + 2 × colon regardless of which
    // digits they are.
    for (const char* text : {"1:11:11", "0:00:00", "8:48:08", "1:00:01"})
        EXPECT_DOUBLE_EQ(TabularDigits::width(cantarell, text), 5 * cell + 2 * colon) << text;
    // Drawn, the ink of "1:11" starts where the ink of "0:00" would: each digit sits in its cell.
    const auto inkRight = [&](const QString& text) {
        QImage image(100, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(cantarell);
        painter.setPen(Qt::black);
        TabularDigits::draw(painter, QRectF(0, 0, 100, 30), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.end();
        // Stays at −1 when nothing is inked; otherwise the rightmost column with any alpha.
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    right = std::max(right, x);
        return right;
    };
    // The colons of both clocks are drawn at one place.
    EXPECT_NEAR(inkRight("1:"), inkRight("0:"), 1);
    // If "1" were drawn at its own narrower advance, the colon after it would end further left
    // than the colon after "0".
    EXPECT_NEAR(inkRight("11:"), inkRight("00:"), 1);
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
    // pulse() is false until the view is first shown and stays true after hiding, whereas
    // isPulsing is true only while shown and not paused.
    EXPECT_FALSE(hud.pulse());
    EXPECT_FALSE(hud.isPulsing());
    hud.show();
    EXPECT_TRUE(hud.pulse());
    EXPECT_TRUE(hud.isPulsing());
    hud.setPaused(true);
    EXPECT_FALSE(hud.isPulsing());
    // While paused the dot stays at full opacity.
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
    // The card is 120 square; with margin 30 the panel still adds 48 and 34.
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

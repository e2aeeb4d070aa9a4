// tandry-shots OUTPUT_DIR [--dark] [--scale N]
//
// Renders the HUD, the countdown, the toasts, the options panel, the style controls and the
// area frame offscreen, each in a typical state, on a backdrop that shows the glass's translucency,
// and writes one PNG per state into OUTPUT_DIR.

#include "control/Toast.h"
#include "selection/AreaFrameWindow.h"
#include "settings/GlobalHotKeyManager.h"
#include "views/CountdownView.h"
#include "views/GlassIconButton.h"
#include "views/GlassPillButton.h"
#include "views/GlassSegmented.h"
#include "views/Keycap.h"
#include "views/LiquidGlassStyle.h"
#include "views/MinimalPillSwitch.h"
#include "views/PanelButtons.h"
#include "views/PanelView.h"
#include "views/RecordingHUDView.h"
#include "views/ToastView.h"
#include "windows/GlassWindow.h"

// The panel reads a recorder; this one runs over fakes and a scratch settings file.
#include "unit/views/RecorderFakes.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

QString outputDir;
qreal scale = 2;

// A desktop-like backdrop: a diagonal gradient with a few stripes, so translucency shows.
QImage backdrop(QSize size)
{
    // The image has scale times as many pixels as the widget has points, and its device pixel
    // ratio is set to match, so painting stays in points: a 300×100 widget at scale 2 gets a
    // 600×200 pixel image.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(0.5, QColor(190, 120, 80));
    gradient.setColorAt(1, QColor(60, 150, 110));
    painter.fillRect(QRect(QPoint(), size), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 50), 6));
    // Starting at minus the height puts the first stripe's lower end left of the image, so the
    // lower-left corner is covered too. Each line rises from (x, height) to (x + height, 0) at 45
    // degrees; for height 100 the first runs from (-100, 100) to (0, 0).
    for (int x = -size.height(); x < size.width(); x += 40)
        painter.drawLine(x, size.height(), x + size.height(), 0);
    return image;
}

void save(QWidget* widget, const char* name)
{
    // Polishing first applies the style and palette, so the render below draws the widget as it
    // would look on screen.
    widget->ensurePolished();
    // The backdrop is the same size as the widget and is drawn before the widget, so any part the
    // widget leaves translucent shows the gradient and stripes behind it.
    QImage image = backdrop(widget->size());
    {
        QPainter painter(&image);
        // Only DrawChildren is passed, not DrawWindowBackground, so the widget's own background
        // fill is skipped and the backdrop stays visible.
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // The file name is the shot name with ".png" appended. Successful paths go to stdout and
    // failures to stderr, so a script can collect the written files.
    const QString path = QDir(outputDir).filePath(QString::fromUtf8(name) + ".png");
    if (!image.save(path))
        std::fprintf(stderr, "tandry-shots: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Places and shows the window the way the owners do, lets the layouts settle, saves it.
void shoot(GlassWindow& window, const char* name, const std::function<void()>& prepare = {})
{
    // The state change runs before placing, so the size read from fittingSize reflects the new
    // content.
    if (prepare)
        prepare();
    // The first pass shows the window and processes events so its layouts settle. The second pass
    // places it again with the size they settled at; a single pass could size the card from the
    // layout as it was before the change.
    for (int i = 0; i < 2; ++i) {
        window.placeCard(QRectF(QPointF(40, 40), QSizeF(window.fittingSize())));
        window.show(false, false);
        QApplication::processEvents();
    }
    // Only the panel() widget is rendered, not the whole window. Hiding afterwards lets the next
    // shoot on the same window start from hidden.
    save(window.panel(), name);
    window.hide(false);
}

QImage sampleThumbnail()
{
    // This builds a 320×180 scene: a sky gradient, a dark band covering rows 130 to 180, and a
    // disc of radius 26 centred at (230, 80). It gives the toast a non-empty thumbnail.
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor(250, 200, 120));
    sky.setColorAt(1, QColor(90, 60, 140));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 40, 60));
    painter.setPen(Qt::NoPen);
    painter.drawRect(0, 130, 320, 50);
    painter.setBrush(QColor(255, 240, 200));
    painter.drawEllipse(QPointF(230, 80), 26, 26);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // The variable must be set before QApplication is constructed, because the platform plugin is
    // chosen then. With "offscreen", no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool dark = false;
    // Any argument that is not a flag sets the output directory, and the last such argument wins.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dark"))
            dark = true;
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else
            outputDir = QString::fromLocal8Bit(argv[i]);
    }
    // atof returns 0 for text that is not a number, so "--scale abc" gives 0 and fails here, as
    // does a negative scale.
    if (outputDir.isEmpty() || scale <= 0) {
        std::fprintf(stderr, "usage: tandry-shots OUTPUT_DIR [--dark] [--scale N]\n");
        return 2;
    }
    // Qt then draws every window at the scale of a HiDPI display, as it does on one: the
    // glass layers, shadows and hairlines are made at that many pixels a point, not
    // enlarged from one pixel a point.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);
    // A fixed locale keeps numbers and other locale-dependent text the same whatever the host's
    // locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only Window and WindowText are changed; every other palette role keeps its default.
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(36, 36, 38));
        palette.setColor(QPalette::WindowText, QColor(245, 245, 247));
        QApplication::setPalette(palette);
    }
    // mkpath creates any missing parent folders and also succeeds if the folder already exists.
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "tandry-shots: cannot create %s\n", qPrintable(outputDir));
        return 1;
    }

    auto* hud = new RecordingHUDView();
    GlassWindow hudWindow(hud, 21, GlassWindow::Level::statusBar, true);
    hudWindow.setAllowsKey(false);
    // Both HUD shots reuse one view and window, so state carries over: the paused shot sets paused
    // on top of the earlier elapsed value.
    shoot(hudWindow, "hud-recording", [&] { hud->setElapsed(83); });
    shoot(hudWindow, "hud-paused", [&] {
        hud->setPaused(true);
        hud->setElapsed(3725);
    });

    auto* countdown = new CountdownView();
    GlassWindow countdownWindow(countdown, 30, GlassWindow::Level::screenSaver, false);
    shoot(countdownWindow, "countdown-3", [&] { countdown->setCount(3); });

    ToastModel model;
    auto* toast = new ToastView(&model, nullptr);
    GlassWindow toastWindow(toast, 20, GlassWindow::Level::statusBar, false);
    toastWindow.setAllowsKey(false);
    const std::filesystem::path file = "/home/me/Videos/Tandry/Tandry 2025-03-14 at 09.26.53.mp4";
    shoot(toastWindow, "toast-saved", [&] { model.setContent(ToastContent{ToastContent::Saved{file, 83.4, 1'500'000}}); });
    // The content from toast-saved is still set, so this shot is the same saved toast with a
    // thumbnail added.
    shoot(toastWindow, "toast-saved-thumbnail", [&] { model.setThumbnail(sampleThumbnail()); });
    shoot(toastWindow, "toast-error", [&] {
        // The thumbnail would otherwise carry over from the previous shot into the error toasts.
        model.setThumbnail(std::nullopt);
        model.setContent(ToastContent{ToastContent::Error{"The recording could not be started.", std::nullopt}});
    });
    shoot(toastWindow, "toast-error-settings", [&] {
        model.setContent(ToastContent{ToastContent::Error{"Tandry needs permission to record the microphone.", "Privacy_Microphone"}});
    });
    shoot(toastWindow, "toast-error-long", [&] {
        model.setContent(ToastContent{ToastContent::Error{
            "The recording stopped because the disk is full. The part recorded so far could not be finished: free some "
            "space, or choose another folder for recordings in the options, then try again. "
            "/home/me/Videos/Tandry/a-very-long-folder-name-without-any-spaces-at-all-to-break-on.mp4",
            "Privacy_ScreenCapture"}});
    });

    {
        // The block scope ends with panelWindow destroyed before the recorder fakes, because
        // locals are destroyed in reverse order. The panel holds references to the recorder, prefs
        // and desktop, so they must outlive it.
        fakes::Recorder recorder;
        recorder.devices.mics = {{"alsa_input.usb-mic", "USB Microphone"}, {"alsa_input.pci", "Built-in Audio Analog Stereo"}};
        recorder.devices.cams = {{"/dev/video0", "Integrated Camera"}};
        // Device lists are set on the fakes first and then refreshed, so the recorder sees both
        // microphones and the camera before the panel is built.
        recorder.recorder->refreshDevices();
        recorder.prefs->setMicDeviceID(QString("alsa_input.usb-mic"));
        auto* panel = new PanelView(*recorder.recorder, *recorder.prefs, recorder.desktop);
        GlassWindow panelWindow(panel, 22, GlassWindow::Level::statusBar, false);
        shoot(panelWindow, "panel");
        shoot(panelWindow, "panel-options", [&] {
            recorder.prefs->setSaveFolder("/home/me/Videos/Screen recordings of the quarterly planning meetings 2025");
            recorder.prefs->setFrameRate(FrameRate::fps30);
            recorder.prefs->setGlobalHotKeyEnabled(false);
            // toggleOptions is the last step, so the options open with the folder, rate and hotkey
            // values already set.
            panel->toggleOptions();
        });
        shoot(panelWindow, "panel-banner-camera-note", [&] {
            // Toggling again closes the options left open by the previous shot. The hotkey is
            // re-enabled, so only the changes below differ from the plain panel.
            panel->toggleOptions();
            recorder.prefs->setGlobalHotKeyEnabled(true);
            recorder.permissions.screenGranted = false;
            // Setting screenGranted on the fake has an effect only after this refresh, which makes
            // the recorder read the permission again.
            recorder.recorder->refreshPermission();
            recorder.prefs->setMode(CaptureMode::window);
            recorder.prefs->setCameraEnabled(true);
            recorder.prefs->setMicEnabled(false);
        });
    }

    // The style controls, on a plain card.
    auto* controls = new QWidget();
    controls->setFixedWidth(300);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* modes = new GlassSegmented({{"Display", "display"}, {"Window", "macwindow"}, {"Area", "rectangle.dashed"}}, false, controls);
    // Index 1 selects "Window". The rates control selects index 0, "30", while the third segmented
    // control gets no setSelection call and keeps its initial state.
    modes->setSelection(1);
    column->addWidget(modes);
    auto* rates = new GlassSegmented({{"30", {}}, {"60", {}}}, true, controls);
    rates->setSelection(0);
    auto* none = new GlassSegmented({{"720p", {}}, {"1080p", {}}, {"4K", {}}}, true, controls);
    auto* row = new QHBoxLayout();
    row->addWidget(rates);
    row->addWidget(none);
    column->addLayout(row);
    auto* switches = new QHBoxLayout();
    auto* on = new MinimalPillSwitch(32, 18, controls);
    on->setOn(true, false);
    switches->addWidget(on);
    switches->addWidget(new MinimalPillSwitch(32, 18, controls));
    switches->addSpacing(12);
    auto* folder = new GlassIconButton("folder", GlassIconButtonStyle{std::nullopt, 24}, controls);
    auto* options = new GlassIconButton("slider.horizontal.3", GlassIconButtonStyle{TD::primary(controls->palette()), 24}, controls);
    auto* mic = new GlassIconButton("mic.fill", GlassIconButtonStyle{std::nullopt, 24}, controls);
    auto* speaker = new GlassIconButton("speaker.wave.2.fill", GlassIconButtonStyle{std::nullopt, 24}, controls);
    auto* video = new GlassIconButton("video.slash", GlassIconButtonStyle{std::nullopt, 24}, controls);
    auto* lock = new GlassIconButton("lock.shield", GlassIconButtonStyle{TD::red(), 24}, controls);
    // Each pointer is cast to QWidget* so the braced list has a single element type that the
    // range-for loop can use.
    for (QWidget* w : {static_cast<QWidget*>(folder), static_cast<QWidget*>(options), static_cast<QWidget*>(mic),
                       static_cast<QWidget*>(speaker), static_cast<QWidget*>(video), static_cast<QWidget*>(lock)})
        switches->addWidget(w);
    switches->addStretch(1);
    column->addLayout(switches);
    auto* pills = new QHBoxLayout();
    pills->addWidget(new GlassPillButton("Allow", controls));
    pills->addWidget(new GlassPillButton("Save to", controls));
    // The keycap shows whatever shortcut text GlobalHotKeyManager reports, so this shot follows
    // its current value.
    pills->addWidget(new Keycap(GlobalHotKeyManager::shortcutText(), controls));
    pills->addStretch(1);
    column->addLayout(pills);
    auto* record = new PanelRecordButton(controls);
    record->setText("Start Recording");
    column->addWidget(record);
    GlassWindow controlsWindow(controls, 22, GlassWindow::Level::statusBar, false);
    shoot(controlsWindow, "style-controls");

    // The area frame is not wrapped in a GlassWindow, so it is shown directly and the whole window
    // is saved rather than a panel.
    AreaFrameWindow frame(QRectF(40, 40, 240, 135));
    frame.show();
    // Processing events once lets the frame lay out and paint before the render.
    QApplication::processEvents();
    save(&frame, "area-frame");
    return 0;
}

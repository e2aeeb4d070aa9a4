/*
 * Builds the main panel as one column: a header, the permission banner, the capture-mode picker
 * with its hint, the sources card, a hidden options card and the record button. Widget callbacks
 * mostly write into PreferencesStore or call RecorderController. They do not update other widgets
 * themselves. Instead, evaluate() is connected to every store and recorder change signal and
 * re-applies all shown state from them, so it must run only after every build step has created its
 * widgets. Changes that show or hide a card or note are passed on through onLayoutChanged, so the
 * owner can re-measure its window.
 */
#include "views/PanelView.h"

#include "control/RecorderController.h"
#include "settings/GlobalHotKeyManager.h"
#include "settings/PreferencesStore.h"
#include "views/FrostedCard.h"
#include "views/GlassIconButton.h"
#include "views/GlassLabel.h"
#include "views/GlassPillButton.h"
#include "views/GlassSegmented.h"
#include "views/LiquidGlassStyle.h"
#include "views/MinimalPillSwitch.h"
#include "views/OptionLine.h"
#include "views/PanelButtons.h"
#include "views/RecordingsFolder.h"
#include "views/SourceRow.h"
#include "views/SymbolView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Both the duration and the easing of optionsTransition_ come from this spring pair.
constexpr double optionsSpringResponse = 0.22;
constexpr double optionsSpringDamping = 0.85;
// How far the options card travels down while it fades in.
constexpr qreal optionsSlide = 12;

// The hairline between source rows: it starts under the row titles (10 inset + 24 icon +
// 10 spacing) and runs to the trailing edge.
class SeparatorLine : public QWidget {
public:
    explicit SeparatorLine(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 0.75-point-high antialiased fill inside the 1-point widget, at 7% primary, gives a
        // line lighter than a full pixel.
        painter.fillRect(QRectF(44, 0, width() - 44, 0.75), TD::primary(palette(), 0.07));
    }
};

// Fades its widget in while moving it down into place; progress 1 is the widget at rest.
class FadeSlideEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    // The options animation calls this at every step; update() asks for a redraw with the new
    // offset and opacity.
    void setProgress(qreal progress)
    {
        progress_ = progress;
        update();
    }

protected:
    // Grows the painted area upward by optionsSlide, because the pixmap is drawn up to 12 points
    // above its rest place and would otherwise be clipped.
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, -optionsSlide, 0, 0); }

    void draw(QPainter* painter) override
    {
        // At rest the source draws directly, without the offscreen pixmap. Spring values above 1
        // also land here, so the card never overshoots below its place.
        if (progress_ >= 1.0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        painter->save();
        painter->setOpacity(std::clamp(progress_, 0.0, 1.0));
        // At progress 0.5 the card is half opaque and drawn 6 points above its place; at 0 it is
        // invisible and 12 points up.
        painter->drawPixmap(offset + QPointF(0, -(1.0 - progress_) * optionsSlide), pixmap);
        painter->restore();
    }

private:
    qreal progress_ = 1.0;
};

// Segments that are text only: the second member, which the mode picker fills with a symbol name,
// is left empty.
QList<GlassSegmented::Segment> textSegments(const QStringList& titles)
{
    QList<GlassSegmented::Segment> segments;
    for (const QString& title : titles)
        segments.push_back({title, {}});
    return segments;
}

// The index of value in allCases, the same order the pickers were built in, so a stored option
// maps to its segment; -1 when absent.
template <class Option>
int indexOf(Option value)
{
    const auto cases = allCases<Option>();
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == value)
            return int(i);
    return -1;
}

template <class Option>
QString titleOf(Option value)
{
    // title() yields a string_view that need not end in a null, hence the explicit length.
    const std::string_view text = title(value);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// The last* members start from the current state, so the first evaluate() reports no layout
// change.
PanelView::PanelView(RecorderController& recorder, PreferencesStore& prefs, DesktopServices& desktop, QWidget* parent)
    : QWidget(parent)
    , recorder_(recorder)
    , prefs_(prefs)
    , desktop_(desktop)
    , lastMode_(prefs.mode())
    , lastCameraEnabled_(prefs.cameraEnabled())
    , lastPermission_(recorder.screenPermissionGranted())
{
    // The default quit hook ends the application; the quit button calls whatever quit holds when
    // it is pressed.
    quit = [] { QCoreApplication::quit(); };
    setFixedWidth(panelWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    // Each build step appends to this column, so the call order is the visual order from top to
    // bottom.
    buildHeader();
    buildBanner();

    QList<GlassSegmented::Segment> modes;
    for (CaptureMode mode : allCases<CaptureMode>())
        modes.push_back({titleOf(mode), QString::fromUtf8(symbol(mode).data(), qsizetype(symbol(mode).size()))});
    modePicker_ = new GlassSegmented(modes, false, this);
    modePicker_->setObjectName("modePicker");
    // The chosen index maps back through allCases, which matches the order the segments were built
    // in.
    modePicker_->onSelect = [this](int index) { prefs_.setMode(allCases<CaptureMode>()[size_t(index)]); };
    column->addWidget(modePicker_);

    // The hint text is fixed here from the recorder's window pick; evaluate only shows or hides
    // it, and keeps it hidden while the text is empty.
    windowModeHint_ = new GlassLabel(windowModeHint(recorder_.windows().windowPick()), TD::font(10, QFont::Medium), this);
    windowModeHint_->setObjectName("windowModeHint");
    windowModeHint_->setPrimaryOpacity(0.5);
    windowModeHint_->setWraps(true);
    auto* hintRow = new QHBoxLayout();
    hintRow->setContentsMargins(4, 0, 4, 0);
    hintRow->addWidget(windowModeHint_);
    column->addLayout(hintRow);

    buildSources();
    buildOptions();

    recordButton_ = new PanelRecordButton(this);
    recordButton_->setObjectName("recordButton");
    // The button and the Return shortcut below start the same flow.
    connect(recordButton_, &QAbstractButton::clicked, this, [this] { recorder_.startFlow(); });
    column->addWidget(recordButton_);
    // Extra height (the window is re-measured only on the changes above) stays below.
    column->addStretch(1);

    // Return anywhere in the panel's window, as the record button's keyboard shortcut.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // WindowShortcut makes Return work wherever focus is in this window, which matters because the
    // record button takes no focus.
    returnKey->setContext(Qt::WindowShortcut);
    connect(returnKey, &QShortcut::activated, this, [this] { recorder_.startFlow(); });

    // Every source of shown state leads into evaluate(), which re-reads them all rather than
    // applying one change.
    connect(&prefs_, &PreferencesStore::changed, this, &PanelView::evaluate);
    connect(&recorder_, &RecorderController::microphonesChanged, this, &PanelView::evaluate);
    connect(&recorder_, &RecorderController::camerasChanged, this, &PanelView::evaluate);
    connect(&recorder_, &RecorderController::screenPermissionGrantedChanged, this, &PanelView::evaluate);
    // The record title counts the screens.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &PanelView::evaluate);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &PanelView::evaluate);

    // The first full sync of every widget with the store and the recorder.
    evaluate();
}

void PanelView::buildHeader()
{
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new GlassLabel("Tandry", TD::font(13, QFont::DemiBold), this), 0, Qt::AlignVCenter);
    header->addStretch(1);

    // No tint and a 24-point button; evaluate sets the options button's tint while the card is
    // open.
    folderButton_ = new GlassIconButton("folder", GlassIconButtonStyle{std::nullopt, 24}, this);
    folderButton_->setObjectName("folderButton");
    folderButton_->setToolTip("Open recordings folder");
    folderButton_->setFocusPolicy(Qt::NoFocus);
    connect(folderButton_, &QAbstractButton::clicked, this, [this] { openRecordingsFolder(prefs_.saveFolder(), desktop_); });
    header->addWidget(folderButton_, 0, Qt::AlignVCenter);

    optionsButton_ = new GlassIconButton("slider.horizontal.3", GlassIconButtonStyle{std::nullopt, 24}, this);
    optionsButton_->setObjectName("optionsButton");
    optionsButton_->setToolTip("Options");
    optionsButton_->setFocusPolicy(Qt::NoFocus);
    connect(optionsButton_, &QAbstractButton::clicked, this, &PanelView::toggleOptions);
    header->addWidget(optionsButton_, 0, Qt::AlignVCenter);

    // The cast relies on layout() being the QVBoxLayout the constructor set on this widget.
    static_cast<QVBoxLayout*>(layout())->addLayout(header);
}

void PanelView::buildBanner()
{
    banner_ = new FrostedCard(14, this);
    banner_->setObjectName("permissionBanner");
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(new SymbolView("lock.shield", 15, TD::red(), banner_, QFont::Medium), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new GlassLabel("Screen Recording is off", TD::font(11.5, QFont::Medium), banner_);
    title->setWraps(true);
    auto* detail = new GlassLabel("Allow Tandry in Privacy & Security.", TD::font(10.5, QFont::Medium), banner_);
    detail->setPrimaryOpacity(0.5);
    detail->setWraps(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(4);

    auto* allow = new GlassPillButton("Allow", banner_);
    allow->setObjectName("allowButton");
    allow->setFocusPolicy(Qt::NoFocus);
    connect(allow, &QAbstractButton::clicked, this, [this] { recorder_.requestScreenPermission(); });
    row->addWidget(allow, 0, Qt::AlignVCenter);

    // Added visible; evaluate hides it whenever screen permission is granted.
    layout()->addWidget(banner_);
}

void PanelView::buildSources()
{
    auto* card = new FrostedCard(14, this);
    card->setObjectName("sourcesCard");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    micRow_ = new SourceRow(card);
    micRow_->setObjectName("micRow");
    micRow_->onToggle = [this](bool on) { prefs_.setMicEnabled(on); };
    micRow_->onSelectDevice = [this](std::optional<QString> id) { prefs_.setMicDeviceID(id); };
    column->addWidget(micRow_);
    column->addWidget(new SeparatorLine(card));

    systemAudioRow_ = new SourceRow(card);
    systemAudioRow_->setObjectName("systemAudioRow");
    systemAudioRow_->onToggle = [this](bool on) { prefs_.setSystemAudioEnabled(on); };
    column->addWidget(systemAudioRow_);
    column->addWidget(new SeparatorLine(card));

    cameraRow_ = new SourceRow(card);
    cameraRow_->setObjectName("cameraRow");
    cameraRow_->onToggle = [this](bool on) { prefs_.setCameraEnabled(on); };
    cameraRow_->onSelectDevice = [this](std::optional<QString> id) { prefs_.setCameraDeviceID(id); };
    column->addWidget(cameraRow_);

    // evaluate shows this only when the camera is on in window mode.
    cameraNote_ = new GlassLabel("The camera bubble only appears in Display and Area recordings.", TD::font(10, QFont::Medium),
                                 card);
    cameraNote_->setObjectName("cameraNote");
    cameraNote_->setPrimaryOpacity(0.5);
    cameraNote_->setWraps(true);
    auto* note = new QHBoxLayout();
    note->setContentsMargins(12, 0, 12, 8);
    note->addWidget(cameraNote_);
    column->addLayout(note);

    layout()->addWidget(card);
}

void PanelView::buildOptions()
{
    optionsCard_ = new FrostedCard(14, this);
    optionsCard_->setObjectName("optionsCard");
    auto* column = new QVBoxLayout(optionsCard_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // addLine names the control and wraps it in an OptionLine on the card; the line reparents the
    // control, so the controls below are created without a parent.
    const auto addLine = [&](const QString& title, QWidget* control, const char* name) {
        control->setObjectName(name);
        auto* line = new OptionLine(title, control, optionsCard_);
        column->addWidget(line);
    };
    // Captures the store's address and a setter member pointer, so each switch writes its own
    // preference when flipped.
    const auto makeSwitch = [prefs = &prefs_](void (PreferencesStore::*set)(bool)) {
        auto* toggle = new MinimalPillSwitch(32, 18);
        toggle->setFocusPolicy(Qt::NoFocus);
        toggle->onChange = [prefs, set](bool on) { (prefs->*set)(on); };
        return toggle;
    };

    // The frame rates read as plain numbers here, not as their "30 fps" titles.
    QStringList rates;
    for (FrameRate rate : allCases<FrameRate>())
        rates.push_back(QString::number(rawValue(rate)));
    frameRatePicker_ = new GlassSegmented(textSegments(rates), true);
    frameRatePicker_->setFixedWidth(132);
    frameRatePicker_->onSelect = [this](int index) { prefs_.setFrameRate(allCases<FrameRate>()[size_t(index)]); };
    addLine("Frame rate", frameRatePicker_, "frameRatePicker");

    QStringList resolutions;
    for (ResolutionCap cap : allCases<ResolutionCap>())
        resolutions.push_back(titleOf(cap));
    resolutionPicker_ = new GlassSegmented(textSegments(resolutions), true);
    resolutionPicker_->setFixedWidth(168);
    resolutionPicker_->onSelect = [this](int index) { prefs_.setResolution(allCases<ResolutionCap>()[size_t(index)]); };
    addLine("Resolution", resolutionPicker_, "resolutionPicker");

    QStringList codecs;
    for (VideoCodec codec : allCases<VideoCodec>())
        codecs.push_back(titleOf(codec));
    formatPicker_ = new GlassSegmented(textSegments(codecs), true);
    formatPicker_->setFixedWidth(132);
    formatPicker_->onSelect = [this](int index) { prefs_.setCodec(allCases<VideoCodec>()[size_t(index)]); };
    addLine("Format", formatPicker_, "formatPicker");

    showCursorSwitch_ = makeSwitch(&PreferencesStore::setShowCursor);
    addLine("Show cursor", showCursorSwitch_, "showCursorSwitch");
    countdownSwitch_ = makeSwitch(&PreferencesStore::setCountdownEnabled);
    addLine("3-second countdown", countdownSwitch_, "countdownSwitch");
    shortcutSwitch_ = makeSwitch(&PreferencesStore::setGlobalHotKeyEnabled);
    addLine("Shortcut " + GlobalHotKeyManager::shortcutText(), shortcutSwitch_, "shortcutSwitch");
    // Built by hand rather than with makeSwitch, because its callback must also run evaluate
    // afterwards.
    launchAtLoginSwitch_ = new MinimalPillSwitch(32, 18);
    launchAtLoginSwitch_->setFocusPolicy(Qt::NoFocus);
    launchAtLoginSwitch_->onChange = [this](bool on) {
        prefs_.setLaunchAtLoginEnabled(on);
        // The store announces the change before registering; read back what took effect.
        evaluate();
    };
    addLine("Launch at login", launchAtLoginSwitch_, "launchAtLoginSwitch");

    // Its text and tooltip are filled in by evaluate from the save folder.
    saveToButton_ = new FolderPillButton();
    connect(saveToButton_, &QAbstractButton::clicked, this, [this] { recorder_.chooseSaveFolder(); });
    addLine("Save to", saveToButton_, "saveToButton");

    auto* quitRow = new QHBoxLayout();
    quitRow->addStretch(1);
    auto* quitButton = new PlainTextButton("Quit Tandry", TD::font(10.5, QFont::Medium), optionsCard_);
    quitButton->setObjectName("quitButton");
    connect(quitButton, &QAbstractButton::clicked, this, [this] {
        if (quit)
            quit();
    });
    quitRow->addWidget(quitButton);
    column->addLayout(quitRow);

    // Runs from 0 to 1 each time the card opens; its values drive the card's FadeSlideEffect.
    optionsTransition_ = new QVariantAnimation(this);
    optionsTransition_->setDuration(TD::springDurationMs(optionsSpringResponse, optionsSpringDamping));
    optionsTransition_->setEasingCurve(TD::springEasing(optionsSpringResponse, optionsSpringDamping));
    optionsTransition_->setStartValue(0.0);
    optionsTransition_->setEndValue(1.0);
    connect(optionsTransition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The cast finds nothing once the effect has been removed, on close or when the run
        // finishes, so a late step does nothing.
        if (auto* effect = dynamic_cast<FadeSlideEffect*>(optionsCard_->graphicsEffect()))
            effect->setProgress(value.toReal());
    });
    // The effect exists only while the card moves: at rest the card draws as itself.
    connect(optionsTransition_, &QVariantAnimation::finished, this, [this] { optionsCard_->setGraphicsEffect(nullptr); });

    // Starts hidden; evaluate keeps the card's visibility equal to showOptions_.
    optionsCard_->hide();
    layout()->addWidget(optionsCard_);
}

QString PanelView::windowModeHint(RecorderWindows::WindowPick pick)
{
    using WindowPick = RecorderWindows::WindowPick;
    switch (pick) {
    // The own picker needs no hint; an empty text keeps the hint hidden in evaluate.
    case WindowPick::ownPicker: return {};
    case WindowPick::desktopChooser: return "Your desktop asks which window to share when the recording starts.";
    case WindowPick::none:
        return "This desktop's screen sharing offers no single windows. Record the display or an area instead.";
    }
    return {};
}

QString PanelView::recordTitle(CaptureMode mode, int screenCount)
{
    switch (mode) {
    // Two or more screens mean the display must be chosen first; with one screen the title is
    // "Record Screen".
    case CaptureMode::display: return screenCount >= 2 ? "Choose Display" : "Record Screen";
    case CaptureMode::window: return "Choose Window";
    case CaptureMode::area: return "Select Area";
    }
    return "Record Screen";
}

QString PanelView::recordTitle() const { return recordButton_->text(); }

bool PanelView::keycapShown() const { return recordButton_->keycapShown(); }

void PanelView::toggleOptions()
{
    // Closing removes the effect at once, so a card still sliding in simply hides. Opening runs
    // evaluate first, so the card is visible before the effect is attached.
    showOptions_ = !showOptions_;
    if (!showOptions_) {
        optionsTransition_->stop();
        optionsCard_->setGraphicsEffect(nullptr);
    }
    evaluate();
    if (showOptions_)
        animateOptionsIn();
    // Opening or closing the card always changes the panel's height, so this is reported without
    // relying on evaluate's own check.
    reportLayoutChange();
}

void PanelView::animateOptionsIn()
{
    optionsTransition_->stop();
    optionsCard_->setGraphicsEffect(nullptr);
    // A hidden panel gets no animation; the card just appears at rest.
    if (!isVisible())
        return;
    // setGraphicsEffect gives the card ownership, and setting another effect or nullptr deletes
    // the previous one.
    auto* effect = new FadeSlideEffect(optionsCard_);
    // Progress 0 makes the first frame transparent and raised, before the animation's first value
    // arrives.
    effect->setProgress(0.0);
    optionsCard_->setGraphicsEffect(effect);
    optionsTransition_->start();
}

void PanelView::reportLayoutChange()
{
    if (onLayoutChanged)
        onLayoutChanged();
}

void PanelView::evaluate()
{
    const bool permission = recorder_.screenPermissionGranted();
    const CaptureMode mode = prefs_.mode();
    const bool cameraOn = prefs_.cameraEnabled();

    // The options button turns primary while the card is open and has no tint otherwise.
    optionsButton_->setTint(showOptions_ ? std::optional<QColor>(TD::primary(palette())) : std::nullopt);
    banner_->setVisible(!permission);
    modePicker_->setSelection(indexOf(mode));
    // The hint shows only in window mode, and only when the window pick produced a text.
    windowModeHint_->setVisible(mode == CaptureMode::window && !windowModeHint_->text().isEmpty());

    SourceRow::Content mic;
    // The symbol and the on state both follow the same stored flag.
    mic.symbol = prefs_.micEnabled() ? "mic.fill" : "mic.slash";
    mic.title = "Microphone";
    mic.isOn = prefs_.micEnabled();
    mic.devices = recorder_.microphones();
    mic.choosesDevice = true;
    mic.selectedID = prefs_.micDeviceID();
    mic.defaultName = "System Default";
    micRow_->setContent(mic);

    SourceRow::Content system;
    system.symbol = prefs_.systemAudioEnabled() ? "speaker.wave.2.fill" : "speaker.slash";
    system.title = "System Audio";
    system.isOn = prefs_.systemAudioEnabled();
    system.subtitle = "Sound from apps";
    systemAudioRow_->setContent(system);

    SourceRow::Content camera;
    camera.symbol = cameraOn ? "video.fill" : "video.slash";
    camera.title = "Camera";
    camera.isOn = cameraOn;
    camera.devices = recorder_.cameras();
    camera.choosesDevice = true;
    camera.selectedID = prefs_.cameraDeviceID();
    camera.defaultName = "Default Camera";
    cameraRow_->setContent(camera);
    // The note shows only when the camera is on in window mode, the one mode it describes.
    cameraNote_->setVisible(cameraOn && mode == CaptureMode::window);

    optionsCard_->setVisible(showOptions_);
    frameRatePicker_->setSelection(indexOf(prefs_.frameRate()));
    resolutionPicker_->setSelection(indexOf(prefs_.resolution()));
    formatPicker_->setSelection(indexOf(prefs_.codec()));
    showCursorSwitch_->setOn(prefs_.showCursor());
    countdownSwitch_->setOn(prefs_.countdownEnabled());
    shortcutSwitch_->setOn(prefs_.globalHotKeyEnabled());
    launchAtLoginSwitch_->setOn(prefs_.launchAtLoginEnabled());
    const QString folder = prefs_.saveFolder();
    // For example, "/data/Movies" gives "Movies". "/data/rec/" first gives an empty name, then
    // "rec" once the trailing slashes are stripped. "/" strips to nothing and falls back to the
    // full path "/".
    QString name = QFileInfo(folder).fileName();
    if (name.isEmpty()) // "/" or a path ending in a separator
        name = QFileInfo(QString(folder).remove(QRegularExpression("/+$"))).fileName();
    if (name.isEmpty())
        name = folder;
    // The size is queried again only when the name changes, since the pill's width follows its
    // shortened text.
    if (saveToButton_->text() != name) {
        saveToButton_->setText(name);
        saveToButton_->updateGeometry();
    }
    saveToButton_->setToolTip(folder);

    // The title depends on the mode and on the current number of screens.
    recordButton_->setText(recordTitle(mode, int(QGuiApplication::screens().size())));
    recordButton_->setKeycapShown(prefs_.globalHotKeyEnabled());
    recordButton_->updateGeometry();

    // Only the values that show or hide the banner, the window hint or the camera note count as
    // layout changes; the options card is reported by toggleOptions.
    const bool layoutChanged = permission != lastPermission_ || mode != lastMode_ || cameraOn != lastCameraEnabled_;
    lastPermission_ = permission;
    lastMode_ = mode;
    lastCameraEnabled_ = cameraOn;
    if (layoutChanged)
        reportLayoutChange();
}

void PanelView::showEvent(QShowEvent* event)
{
    // The screen count may have changed while hidden.
    evaluate();
    QWidget::showEvent(event);
}

void PanelView::changeEvent(QEvent* event)
{
    // The tint is a colour taken from the palette, so it is taken again when the palette changes;
    // the check covers palette changes that arrive before the options button exists.
    if (event->type() == QEvent::PaletteChange && optionsButton_)
        optionsButton_->setTint(showOptions_ ? std::optional<QColor>(TD::primary(palette())) : std::nullopt);
    QWidget::changeEvent(event);
}

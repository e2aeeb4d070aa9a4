#pragma once

#include "control/RecorderWindows.h"
#include "settings/CaptureOptions.h"

#include <QString>
#include <QWidget>

#include <functional>

class DesktopServices;
class FolderPillButton;
class FrostedCard;
class GlassIconButton;
class GlassLabel;
class GlassSegmented;
class MinimalPillSwitch;
class OptionLine;
class PanelRecordButton;
class PreferencesStore;
class QGraphicsEffect;
class QVariantAnimation;
class RecorderController;
class SourceRow;

// The options panel under the tray item: capture mode, sources, the options card and the
// record button. Every control reads its value from the store or the recorder each time
// either changes and writes straight back; the only state of its own is whether the
// options card is open. Its width is fixed, its height follows the content, and it calls
// onLayoutChanged after each change that shows or hides a section (see below). Main thread
// only.
class PanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 300;
    static constexpr int padding = 14;
    static constexpr int spacing = 12;

    PanelView(RecorderController& recorder, PreferencesStore& prefs, DesktopServices& desktop, QWidget* parent = nullptr);

    // Called after a change of exactly these: the options card opened or closed, screen
    // access granted or withdrawn, the capture mode, the camera switch. Not on the first
    // showing and not for anything else, so the owner re-measures only when a section came
    // or went.
    std::function<void()> onLayoutChanged;
    // Ends the program; QCoreApplication::quit unless replaced.
    std::function<void()> quit;

    bool showOptions() const { return showOptions_; }
    void toggleOptions();

    // What the panel says under the mode picker in window mode, by how the desktop picks
    // the window; empty where Tandry's own picker does (its overlay says what to do).
    static QString windowModeHint(RecorderWindows::WindowPick pick);

    // "Record Screen", "Choose Display", "Choose Window" or "Select Area".
    static QString recordTitle(CaptureMode mode, int screenCount);
    QString recordTitle() const;
    bool keycapShown() const;

    // Re-reads every shown value from the store, the recorder and the desktop.
    void evaluate();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHeader();
    void buildBanner();
    void buildSources();
    void buildOptions();
    void reportLayoutChange();
    void animateOptionsIn();

    RecorderController& recorder_;
    PreferencesStore& prefs_;
    DesktopServices& desktop_;

    bool showOptions_ = false;
    // The four values whose changes are reported, as last seen.
    CaptureMode lastMode_;
    bool lastCameraEnabled_;
    bool lastPermission_;

    GlassIconButton* folderButton_ = nullptr;
    GlassIconButton* optionsButton_ = nullptr;
    FrostedCard* banner_ = nullptr;
    GlassSegmented* modePicker_ = nullptr;
    GlassLabel* windowModeHint_ = nullptr;
    SourceRow* micRow_ = nullptr;
    SourceRow* systemAudioRow_ = nullptr;
    SourceRow* cameraRow_ = nullptr;
    GlassLabel* cameraNote_ = nullptr;
    FrostedCard* optionsCard_ = nullptr;
    GlassSegmented* frameRatePicker_ = nullptr;
    GlassSegmented* resolutionPicker_ = nullptr;
    GlassSegmented* formatPicker_ = nullptr;
    MinimalPillSwitch* showCursorSwitch_ = nullptr;
    MinimalPillSwitch* countdownSwitch_ = nullptr;
    MinimalPillSwitch* shortcutSwitch_ = nullptr;
    MinimalPillSwitch* launchAtLoginSwitch_ = nullptr;
    FolderPillButton* saveToButton_ = nullptr;
    PanelRecordButton* recordButton_ = nullptr;
    QVariantAnimation* optionsTransition_ = nullptr;
};

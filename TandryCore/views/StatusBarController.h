#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class PreferencesStore;
class QMenu;
class QSystemTrayIcon;
class RecorderController;

// The program's item in the system tray: its icon and tool tip follow the recorder's
// phase, a left click acts on the phase, and its menu starts, pauses, stops and quits.
// Main thread only.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    StatusBarController(RecorderController& recorder, PreferencesStore& prefs, QObject* parent = nullptr);
    ~StatusBarController() override;

    QSystemTrayIcon& statusItem() const { return *statusItem_; }
    QMenu& menu() const { return *menu_; }
    QString toolTip() const;

    enum class IconKind { idle, recording, paused };
    static QIcon icon(IconKind kind);

private:
    void refreshStatusItem();
    void rebuildMenu();
    void handleClick();

    RecorderController& recorder_;
    PreferencesStore& prefs_;
    QMenu* menu_;
    QSystemTrayIcon* statusItem_;
};

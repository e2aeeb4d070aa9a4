#pragma once

#include "settings/LoginItem.h"

#include <QString>

// Launch at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/tandry.desktop)
// whose Exec is the program's absolute path, quoted and escaped so that no character of
// the path can change the command.
class XdgAutostartLoginItem final : public LoginItem {
public:
    XdgAutostartLoginItem(QString executablePath, QString autostartDirectory = standardAutostartDirectory());

    static QString standardAutostartDirectory();
    // The Exec value for one program path, per the desktop entry rules.
    static QString execValue(const QString& executablePath);

    QString entryPath() const;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    QString executablePath_;
    QString autostartDirectory_;
};

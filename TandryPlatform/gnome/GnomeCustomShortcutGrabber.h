#pragma once

#include "settings/HotKeyGrabber.h"

#include <string>

// Alt+Super+R on GNOME, whose portal (before GNOME 48) has no GlobalShortcuts: a custom
// shortcut in GNOME's own keyboard settings (the media keys' custom keybindings, shown in
// Settings → Keyboard → Custom Shortcuts as "Tandry") whose command is `tandry --toggle`.
// GNOME's settings daemon runs that command on each press; the running Tandry takes it
// as a press of the hot key, so `onPressed` itself is never called.
//
// The shortcut lives at a settings path of Tandry's own; `ungrab` removes exactly that one
// and leaves the user's other custom shortcuts as they were. `grab` fails when GNOME's
// settings are not installed, or when another shortcut of GNOME's settings already uses
// the key (said once on stderr; nothing is then added). Main thread only.
class GnomeCustomShortcutGrabber final : public HotKeyGrabber {
public:
    static constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr const char* listKey = "custom-keybindings";
    static constexpr const char* shortcutSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    static constexpr const char* shortcutPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tandry/";
    static constexpr const char* binding = "<Alt><Super>r";

    // `program` is what the shortcut runs with --toggle; by default this program's own file.
    explicit GnomeCustomShortcutGrabber(std::string program = {});
    ~GnomeCustomShortcutGrabber() override;

    bool grab(std::function<void()> onPressed) override;
    void ungrab() override;

    // Whether GNOME's keyboard settings are installed, so a custom shortcut can be added.
    static bool isAvailable();

    // Whether a GNOME accelerator ("<Super><Alt>R", "<Mod4><Mod1>r", ...) is Alt+Super+R.
    static bool isHotKey(const std::string& accelerator);

private:
    // The schema and key of a shortcut other than ours that uses the key; empty if none.
    std::string whoHasTheKey() const;

    std::string program_;
    bool added_ = false;
};

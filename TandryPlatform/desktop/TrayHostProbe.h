#pragma once

// Whether the desktop has a tray to show the program's item: a status notifier host
// (org.kde.StatusNotifierWatcher on the session bus saying a host is registered, as
// Plasma's shell, GNOME's AppIndicator extension or waybar do) or an XEmbed tray manager
// (an owner of the X selection _NET_SYSTEM_TRAY_S<screen>). Plain GNOME and KDE without
// its shell have neither. Asked once at start; each answer is a round trip to the bus
// and the X server.
class TrayHostProbe {
public:
    static bool present();
    static bool statusNotifierHostRegistered();
    // On the X display in DISPLAY; false without one.
    static bool xembedTrayManagerRunning();
};

#pragma once

#include "pipeline/CaptureStream.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class DefaultsStore;
class QScreen;
struct WaylandOutput;

// The screen capture service on a Wayland desktop, through the ScreenCast portal.
//
// Content: the displays are the application's screens (the portal names none before a
// session starts). Windows are not listed one by one: the desktop's own chooser picks
// the window at start, so where the portal offers windows at all there is one stand-in,
// `desktopChosenWindow`.
//
// Restore tokens: each display's last token is kept in the settings under
// "screenCastRestoreToken/<display name>", or "screenCastRestoreToken/display-WxH+X+Y"
// (its place and size in pixels) where the name is Xwayland's numbering, which does not
// stay with a monitor, so the desktop asks which screen to share only once. A window is
// the user's pick for one recording, so the desktop asks for it every time, unless
// `WindowChoice::remembered` (for scripts that record the same window again) keeps its
// token too, under "screenCastRestoreToken/window". The settings are touched on the main
// thread only.
class PortalCaptureService final : public CaptureService {
public:
    enum class WindowChoice { askedEachTime, remembered };

    // `defaults` may be null: then every session asks anew. Not owned; outlives this.
    explicit PortalCaptureService(DefaultsStore* defaults, WindowChoice windowChoice = WindowChoice::askedEachTime);

    std::optional<ShareableContent> shareableContent(std::string* error) override;
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;

    // Whether the portal on the session bus can share single windows (GNOME and KDE can,
    // wlroots desktops cannot). Asks the bus; main thread.
    static bool offersWindows();
    // Whether there is a ScreenCast portal at all.
    static bool isAvailable();

    // The one window listed where the portal offers windows: whichever the desktop's
    // chooser picks at start. Its frame is the primary display's, the most the recording may
    // take; the movie gets the window's own pixel size, found when its stream starts.
    static constexpr uint32_t desktopChosenWindow = 0xffffffff;

    static constexpr const char* restoreTokenKey = "screenCastRestoreToken";
    static QString tokenKey(const ContentFilter& filter);

    // The displays of these screens, primary first, as the portal's streams see them: each
    // in the pixels of the compositor's output showing it (`outputs`, WaylandOutputs::list()).
    static ShareableContent contentOf(const QList<QScreen*>& screens, const std::vector<WaylandOutput>& outputs);

private:
    DefaultsStore* defaults_;
    WindowChoice windowChoice_;
};

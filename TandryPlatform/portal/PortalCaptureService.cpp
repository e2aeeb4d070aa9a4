#include "portal/PortalCaptureService.h"

#include "portal/PortalCaptureStream.h"
#include "portal/ScreenCastPortal.h"
#include "portal/WaylandOutputs.h"
#include "settings/DefaultsStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>

PortalCaptureService::PortalCaptureService(DefaultsStore* defaults, WindowChoice windowChoice)
    : defaults_(defaults), windowChoice_(windowChoice)
{
}

ShareableContent PortalCaptureService::contentOf(const QList<QScreen*>& screens,
                                                 const std::vector<WaylandOutput>& outputs)
{
    ShareableContent content;
    if (screens.isEmpty())
        return content;
    // Qt's coordinates have y down from the primary screen's top; the content's frames
    // have y up from the primary screen's bottom.
    const QRect primary = screens.first()->geometry();
    uint32_t id = 1;
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1;
        // Qt's points are X pixels ÷ its device pixel ratio; Xwayland's X pixels may be the
        // layout points of an output scaled by the compositor, whose stream has its pixels.
        const Rect xFrame{double(g.x()), double(g.y()), g.width() * ratio, g.height() * ratio};
        const double scale = ratio * WaylandOutputs::pixelsPerXPixel(outputs, xFrame);
        CaptureDisplay d;
        d.displayID = id++;
        d.name = screen->name().toStdString();
        d.frame = Rect{double(g.x() - primary.x()), double(primary.y() + primary.height() - (g.y() + g.height())),
                       double(g.width()), double(g.height())};
        d.nativeFrame = Rect{std::round(g.x() * scale), std::round(g.y() * scale), std::round(g.width() * scale),
                             std::round(g.height() * scale)};
        d.pointPixelScale = scale;
        d.isPrimary = screen == screens.first();
        content.displays.push_back(std::move(d));
    }
    return content;
}

std::optional<ShareableContent> PortalCaptureService::shareableContent(std::string* error)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (error)
            *error = "The displays can't be listed without the desktop's window system.";
        return std::nullopt;
    }
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.contains(primary)) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    ShareableContent content = contentOf(screens, WaylandOutputs::list());
    if (content.displays.empty()) {
        if (error)
            *error = "No display was found to record.";
        return std::nullopt;
    }
    if (offersWindows()) {
        CaptureWindow window;
        window.windowID = desktopChosenWindow;
        const Rect& primary = content.displays.front().frame;
        window.frame = Rect{0, 0, primary.width, primary.height};
        window.applicationName = "the window the desktop asks for";
        content.windows.push_back(window);
    }
    return content;
}

QString PortalCaptureService::tokenKey(const ContentFilter& filter)
{
    if (filter.kind() == ContentFilter::Kind::window)
        return QString(restoreTokenKey) + "/window";
    const CaptureDisplay& display = filter.capturedDisplay();
    QString which = QString::fromStdString(display.name);
    // Xwayland (where the windows are on GNOME) names its outputs XWAYLAND0, XWAYLAND1...
    // in the order the desktop announced them, counting on at every plug: the name does not
    // stay with a monitor (plugged in again, it has another; in the next session the name
    // may go to another). The monitor's place and size in the layout do.
    static const QRegularExpression xwaylandName("^XWAYLAND\\d+$");
    if (which.isEmpty() || xwaylandName.match(which).hasMatch()) {
        const Rect& r = display.nativeFrame;
        which = QString("display-%1x%2+%3+%4").arg(std::lround(r.width)).arg(std::lround(r.height)).arg(std::lround(r.x))
                    .arg(std::lround(r.y));
    }
    return QString(restoreTokenKey) + "/" + which;
}

std::unique_ptr<CaptureStream> PortalCaptureService::makeStream(const ContentFilter& filter,
                                                                const StreamConfiguration& configuration,
                                                                StreamDelegate* delegate)
{
    std::optional<QString> token;
    std::function<void(const QString&)> onToken;
    const bool remembers = filter.kind() != ContentFilter::Kind::window || windowChoice_ == WindowChoice::remembered;
    if (defaults_ && remembers) {
        const QString key = tokenKey(filter);
        token = defaults_->string(key);
        // The new token arrives on the stream's set-up thread; the settings are written on
        // the main thread. Without an event loop to carry it, it is lost (the desktop asks
        // again next time).
        onToken = [defaults = defaults_, key, app = QPointer<QCoreApplication>(QCoreApplication::instance())](
                      const QString& next) {
            if (app)
                QMetaObject::invokeMethod(app, [defaults, key, next] { defaults->setString(key, next); },
                                          Qt::QueuedConnection);
        };
    }
    return std::make_unique<PortalCaptureStream>(filter, configuration, delegate, std::move(token), std::move(onToken));
}

bool PortalCaptureService::offersWindows()
{
    const auto offer = ScreenCastPortal::offer();
    return offer && (offer->sourceTypes & ScreenCastPortal::window);
}

bool PortalCaptureService::isAvailable() { return ScreenCastPortal::offer().has_value(); }

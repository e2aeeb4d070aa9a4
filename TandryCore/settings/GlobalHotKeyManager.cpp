/*
 * Holds the hot key through the grabber and passes presses on to `onTrigger`. `setEnabled`
 * switches between `registerDefaultHotKeyIfNeeded` and `unregister`. `registered_` pairs each
 * successful grab with a single ungrab, which the destructor also performs.
 */
#include "settings/GlobalHotKeyManager.h"

#include "settings/HotKeyGrabber.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

GlobalHotKeyManager::GlobalHotKeyManager(HotKeyGrabber& grabber, std::function<void()> onTrigger)
    : grabber_(grabber), onTrigger_(std::move(onTrigger))
{
}

GlobalHotKeyManager::~GlobalHotKeyManager() { unregister(); }

QString GlobalHotKeyManager::shortcutText(const QString& currentDesktop)
{
    // Any entry matching "KDE" in any case counts, e.g. "kde" or "ubuntu:KDE"; "ubuntu:GNOME" or
    // an empty value give Alt+Super+R.
    const QStringList desktops = currentDesktop.split(':', Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return QStringLiteral("Meta+Alt+R");
    return QStringLiteral("Alt+Super+R");
}

QString GlobalHotKeyManager::shortcutText() { return shortcutText(qEnvironmentVariable("XDG_CURRENT_DESKTOP")); }

void GlobalHotKeyManager::setEnabled(bool enabled)
{
    if (enabled)
        registerDefaultHotKeyIfNeeded();
    else
        unregister();
}

void GlobalHotKeyManager::registerDefaultHotKeyIfNeeded()
{
    if (registered_)
        return;
    // Only the manager keeps the box alive, and the grabber's closure holds it weakly, so
    // resetting `callbackBox_` silences any press that still arrives.
    auto box = std::make_shared<CallbackBox>();
    box->handler = [trigger = onTrigger_] {
        // A queued step, so the trigger runs after the key event has been handled.
        QTimer::singleShot(0, QCoreApplication::instance(), trigger);
    };
    callbackBox_ = box;
    std::weak_ptr<CallbackBox> weakBox = box;
    registered_ = grabber_.grab([weakBox] {
        if (auto strong = weakBox.lock())
            strong->handler();
    });
    // A refused grab leaves nothing registered, so the next call starts over with a new box.
    if (!registered_)
        callbackBox_.reset();
}

void GlobalHotKeyManager::unregister()
{
    // Ungrab only after a successful grab; the flag and box are cleared either way.
    if (registered_)
        grabber_.ungrab();
    registered_ = false;
    callbackBox_.reset();
}

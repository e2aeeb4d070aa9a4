/*
 * Holds the one process-wide FloatingWindowSupport pointer and the base class's defaults.
 * workAreaOf() asks the installed support and falls back to Qt's available geometry when none is
 * installed.
 */
#include "windows/FloatingWindowSupport.h"

#include <QRect>
#include <QScreen>
#include <QTimer>

namespace {
// Not owned. It is null until install(), and install(nullptr) clears it.
FloatingWindowSupport* current = nullptr;
}

FloatingWindowSupport* FloatingWindowSupport::installed()
{
    return current;
}

QRect FloatingWindowSupport::workArea(const QScreen* screen) const
{
    return screen ? screen->availableGeometry() : QRect();
}

QRect FloatingWindowSupport::trayItemFrame(const QScreen* screen) const
{
    (void)screen;
    return {};
}

QRect FloatingWindowSupport::workAreaOf(const QScreen* screen)
{
    if (!screen)
        return {};
    if (const FloatingWindowSupport* support = installed())
        return support->workArea(screen);
    return screen->availableGeometry();
}

void FloatingWindowSupport::install(FloatingWindowSupport* support)
{
    current = support;
}

void FloatingWindowSupport::whenScreenSettled(QObject* context, std::function<bool()> gone, std::function<void()> settled)
{
    (void)gone;
    // Ignores `gone` and runs `settled` at the next event-loop step. QTimer drops the call if
    // `context` is destroyed first.
    QTimer::singleShot(0, context, std::move(settled));
}

#include "windows/FloatingWindowSupport.h"

#include <QTimer>

namespace {
FloatingWindowSupport* current = nullptr;
}

FloatingWindowSupport* FloatingWindowSupport::installed()
{
    return current;
}

void FloatingWindowSupport::install(FloatingWindowSupport* support)
{
    current = support;
}

void FloatingWindowSupport::whenScreenSettled(QObject* context, std::function<bool()> gone, std::function<void()> settled)
{
    (void)gone;
    QTimer::singleShot(0, context, std::move(settled));
}

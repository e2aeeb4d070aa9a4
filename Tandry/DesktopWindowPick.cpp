#include "DesktopWindowPick.h"

#include "portal/PortalCaptureService.h"

#include <QGuiApplication>

DesktopWindowPick::DesktopWindowPick(std::function<bool()> offersWindows,
                                     std::function<void(const std::string&)> onUnavailable)
    : offersWindows_(std::move(offersWindows)), onUnavailable_(std::move(onUnavailable))
{
}

void DesktopWindowPick::begin(std::function<void(std::optional<SelectionResult>)> completion)
{
    completion_ = std::move(completion);
    if (offersWindows_ && offersWindows_()) {
        finish(SelectionResult::window(PortalCaptureService::desktopChosenWindow, QGuiApplication::primaryScreen()));
        return;
    }
    finish(std::nullopt);
    if (onUnavailable_)
        onUnavailable_(noWindowsMessage);
}

void DesktopWindowPick::finish(std::optional<SelectionResult> result)
{
    if (auto completion = std::exchange(completion_, nullptr))
        completion(std::move(result));
}

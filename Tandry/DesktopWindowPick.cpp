/*
 * Ends a window-mode pick inside begin itself, showing nothing: the chooser's window on the
 * primary screen when windows are offered, otherwise no result followed by the notice.
 */
#include "DesktopWindowPick.h"

#include <QGuiApplication>

DesktopWindowPick::DesktopWindowPick(DesktopWindowChooser chooser, std::function<void(const std::string&)> onUnavailable)
    : chooser_(std::move(chooser)), onUnavailable_(std::move(onUnavailable))
{
}

void DesktopWindowPick::begin(std::function<void(std::optional<SelectionResult>)> completion)
{
    completion_ = std::move(completion);
    if (chooser_.offersWindows && chooser_.offersWindows()) {
        finish(SelectionResult::window(chooser_.chosenWindowID, QGuiApplication::primaryScreen()));
        return;
    }
    finish(std::nullopt);
    if (onUnavailable_)
        onUnavailable_(noWindowsMessage);
}

void DesktopWindowPick::finish(std::optional<SelectionResult> result)
{
    // Emptied before the call, so any later finish does nothing.
    if (auto completion = std::exchange(completion_, nullptr))
        completion(std::move(result));
}

#pragma once

#include <QRect>
#include <QString>

#include <optional>

// The part of an output that sway leaves to windows (the output minus its bars'
// exclusive zones), from sway's IPC socket ($SWAYSOCK). sway gives its X11 windows no work
// area (_NET_WORKAREA), so without this every X11 window takes the whole output as free
// and lands under the bar. In the compositor's layout coordinates, which are Xwayland's X
// pixels.
namespace SwayWorkArea {

// The visible workspace's rectangle on the output whose layout rectangle is `output`;
// nothing off sway or when sway does not answer within a second.
std::optional<QRect> of(const QRect& output);

// The same from sway's answer to GET_WORKSPACES (a JSON list).
std::optional<QRect> fromWorkspaces(const QByteArray& json, const QRect& output);

// Where swaybar shows the tray on the output `output` whose free part is `free`: the
// bar fills the strip along the edge the free part leaves (the top or the bottom), and
// swaybar draws its tray at the strip's right end, so the item lies in the square at that
// end. Nothing when no strip is left at the top or bottom.
std::optional<QRect> trayEnd(const QRect& output, const QRect& free);

} // namespace SwayWorkArea

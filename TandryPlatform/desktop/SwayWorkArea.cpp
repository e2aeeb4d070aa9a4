/*
 * Asks sway over its i3-ipc socket for the workspaces and picks the visible one inside a given
 * output. It also computes where swaybar's tray sits. ask sends one request and reads one reply,
 * with each read bounded by a one-second poll. fromWorkspaces only parses the reply.
 */
#include "desktop/SwayWorkArea.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char magic[] = "i3-ipc";
constexpr size_t magicSize = 6;
constexpr uint32_t getWorkspaces = 1;

// Loops because a stream socket may deliver the reply in pieces. A second without data, an error
// or the end of the stream fails the read.
bool readFully(int fd, char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            return false;
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

std::optional<QByteArray> ask(uint32_t type)
{
    const char* path = std::getenv("SWAYSOCK");
    // The path must fit in sun_path together with its terminating NUL.
    if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    std::optional<QByteArray> reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The i3-ipc header is the six magic bytes, then the payload length and the message type
        // as 32-bit integers in native byte order; this request has no payload.
        char header[magicSize + 8];
        std::memcpy(header, magic, magicSize);
        const uint32_t length = 0;
        std::memcpy(header + magicSize, &length, 4);
        std::memcpy(header + magicSize + 4, &type, 4);
        // The reply header reuses the buffer. Its length field gives the payload size, which must
        // stay below 16 MiB.
        if (::write(fd, header, sizeof header) == ssize_t(sizeof header) && readFully(fd, header, sizeof header)
            && std::memcmp(header, magic, magicSize) == 0) {
            uint32_t size = 0;
            std::memcpy(&size, header + magicSize, 4);
            QByteArray payload(qsizetype(size), Qt::Uninitialized);
            if (size < (1u << 24) && readFully(fd, payload.data(), size))
                reply = payload;
        }
    }
    ::close(fd);
    return reply;
}

} // namespace

std::optional<QRect> SwayWorkArea::fromWorkspaces(const QByteArray& json, const QRect& output)
{
    const QJsonArray workspaces = QJsonDocument::fromJson(json).array();
    for (const QJsonValue& value : workspaces) {
        const QJsonObject workspace = value.toObject();
        // Each output can have a visible workspace, so the first whose rectangle lies within
        // `output` is taken. Unparsable JSON gives an empty list and so nothing.
        if (!workspace.value("visible").toBool())
            continue;
        const QJsonObject r = workspace.value("rect").toObject();
        const QRect rect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
        // The workspace shown on that output lies inside it.
        if (rect.isValid() && output.contains(rect))
            return rect;
    }
    return std::nullopt;
}

std::optional<QRect> SwayWorkArea::of(const QRect& output)
{
    const auto reply = ask(getWorkspaces);
    if (!reply)
        return std::nullopt;
    return fromWorkspaces(*reply, output);
}

std::optional<QRect> SwayWorkArea::trayEnd(const QRect& output, const QRect& free)
{
    // For example, output 0,0 1920x1080 with free part 0,30 1920x1050 gives top 30 and bottom 0,
    // so a 30-pixel square at x 1890, y 0. A tie picks the top.
    const int top = free.top() - output.top();
    const int bottom = output.bottom() - free.bottom();
    if (top <= 0 && bottom <= 0)
        return std::nullopt;
    const int side = top >= bottom ? top : bottom;
    const int y = top >= bottom ? output.top() : free.bottom() + 1;
    return QRect(output.right() + 1 - side, y, side, side);
}

#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// One request to a method of the desktop portal (org.freedesktop.portal.Desktop) that
// answers later, through the Response signal of a request object. Main thread only.
class PortalRequest {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";

    struct Response {
        uint32_t code = 2; // 0 done, 1 cancelled by the user, 2 ended otherwise
        QVariantMap results;
    };

    // Calls `method` of `interface` with `arguments`, whose last one must be the options
    // map (a handle token is added to it), and later calls `done` once: with the response,
    // or with nothing when the portal or the method is missing, refused the call, or gave
    // no answer within `answerMs`.
    static void start(QDBusConnection bus, const QString& interface, const QString& method, QList<QVariant> arguments,
                      int answerMs, std::function<void(std::optional<Response>)> done);

    // The same, waiting in a local event loop (as a modal dialog does) for the answer.
    static std::optional<Response> call(QDBusConnection bus, const QString& interface, const QString& method,
                                        QList<QVariant> arguments, int answerMs);
};

#include "pulse/PulseSourceMonitor.h"

#include <QMetaObject>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lives on the PulseAudio thread: every member below `owner` is touched only there (or
// under the mainloop lock), except the first-answer flag, which has its own mutex.
struct PulseSourceMonitor::Connection {
    PulseSourceMonitor* owner = nullptr;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;

    QByteArray server; // empty: the client's default
    pa_time_event* retry = nullptr;
    bool closing = false;

    Snapshot snapshot;
    QList<Source> pending; // the list being received

    std::mutex answerMutex;
    std::condition_variable answerArrived;
    bool answered = false;

    void markAnswered()
    {
        {
            std::lock_guard lock(answerMutex);
            answered = true;
        }
        answerArrived.notify_all();
    }

    void publish()
    {
        // Posted to the owner's thread; dropped by Qt if the owner is gone by then.
        QMetaObject::invokeMethod(
            owner, [owner = owner, snapshot = snapshot] { owner->adopt(snapshot); }, Qt::QueuedConnection);
    }

    // Server facts first (the default source), then the list; the list's end publishes.
    void fetchServer()
    {
        if (pa_operation* op = pa_context_get_server_info(context, &Connection::serverInfo, this))
            pa_operation_unref(op);
    }
    void fetchSources()
    {
        if (pa_operation* op = pa_context_get_source_info_list(context, &Connection::sourceInfo, this))
            pa_operation_unref(op);
    }

    static void stateChanged(pa_context* context, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->snapshot.connected = true;
            pa_context_set_subscribe_callback(context, &Connection::subscriptionEvent, self);
            if (pa_operation* op = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                    nullptr))
                pa_operation_unref(op);
            self->fetchServer();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Empty until the server answers again: a restarted server (or one that comes
            // up after us) is found by trying again every second.
            self->snapshot = Snapshot{};
            self->pending.clear();
            self->publish();
            self->markAnswered();
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    // On the PulseAudio thread or under the mainloop lock. False when no connection
    // attempt could be made; the caller then tries again later.
    bool connect()
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        context = pa_context_new(api, "Tandry");
        if (!context)
            return false;
        pa_context_set_state_callback(context, &Connection::stateChanged, this);
        // A refused connection reaches stateChanged as a failure, which tries again.
        pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        return true;
    }

    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
        if (closing || retry)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        timeval at{};
        pa_gettimeofday(&at);
        pa_timeval_add(&at, retryUsec);
        retry = api->time_new(api, &at, &Connection::retryNow, this);
    }

    // Not inside the failed context's own callback: the old context is released here.
    static void retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        api->time_free(event);
        self->retry = nullptr;
        if (self->closing)
            return;
        self->dropContext();
        if (!self->connect())
            self->scheduleRetry();
    }

    static constexpr pa_usec_t retryUsec = PA_USEC_PER_SEC;

    static void subscriptionEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            self->fetchSources();
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            self->fetchServer();
            break;
        default:
            break;
        }
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        self->snapshot.defaultSource.reset();
        if (info && info->default_source_name && *info->default_source_name)
            self->snapshot.defaultSource = QString::fromUtf8(info->default_source_name);
        self->fetchSources();
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (eol < 0) { // the query failed: keep what was known
            self->pending.clear();
            self->markAnswered();
            return;
        }
        if (eol > 0) {
            self->snapshot.sources = std::exchange(self->pending, {});
            self->publish();
            self->markAnswered();
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        const QString name = QString::fromUtf8(info->name);
        const QString description = info->description && *info->description ? QString::fromUtf8(info->description) : name;
        self->pending.append(Source{name, description});
    }
};

PulseSourceMonitor::PulseSourceMonitor(const std::optional<QString>& server, QObject* parent)
    : QObject(parent), connection_(std::make_unique<Connection>())
{
    Connection& c = *connection_;
    c.owner = this;
    if (server)
        c.server = server->toUtf8();
    c.mainloop = pa_threaded_mainloop_new();
    if (!c.mainloop)
        return;

    pa_threaded_mainloop_lock(c.mainloop);
    const bool connecting = c.connect() && pa_threaded_mainloop_start(c.mainloop) >= 0;
    pa_threaded_mainloop_unlock(c.mainloop);
    if (!connecting)
        return;

    bool answered = false;
    {
        std::unique_lock lock(c.answerMutex);
        answered = c.answerArrived.wait_for(lock, std::chrono::milliseconds(firstAnswerWaitMs), [&c] { return c.answered; });
    }
    pa_threaded_mainloop_lock(c.mainloop);
    published_ = c.snapshot;
    pa_threaded_mainloop_unlock(c.mainloop);
    // The connection's own snapshots all come from an answer (or a refusal), so the first
    // one that arrives ends this state.
    published_.answering = answered;
}

PulseSourceMonitor::~PulseSourceMonitor()
{
    Connection& c = *connection_;
    if (!c.mainloop)
        return;
    pa_threaded_mainloop_lock(c.mainloop);
    c.closing = true;
    if (c.retry) {
        pa_threaded_mainloop_get_api(c.mainloop)->time_free(c.retry);
        c.retry = nullptr;
    }
    c.dropContext();
    pa_threaded_mainloop_unlock(c.mainloop);
    pa_threaded_mainloop_stop(c.mainloop);
    pa_threaded_mainloop_free(c.mainloop);
}

bool PulseSourceMonitor::isConnected() const { return published_.connected; }

bool PulseSourceMonitor::isAnswering() const { return published_.answering; }

QList<PulseSourceMonitor::Source> PulseSourceMonitor::sources() const { return published_.sources; }

std::optional<QString> PulseSourceMonitor::defaultSourceName() const { return published_.defaultSource; }

void PulseSourceMonitor::adopt(Snapshot snapshot)
{
    if (snapshot.answering == published_.answering && snapshot.connected == published_.connected
        && snapshot.sources == published_.sources
        && snapshot.defaultSource == published_.defaultSource)
        return;
    published_ = std::move(snapshot);
    emit sourcesChanged();
}

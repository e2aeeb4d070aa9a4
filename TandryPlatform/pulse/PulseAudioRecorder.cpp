/*
 * Records one PulseAudio source (a chosen or default microphone, or the monitor of the default
 * sink) on a threaded mainloop and hands the audio to a `PulseBlockAssembler`. `start` builds the
 * mainloop and context, connects, starts the thread, and waits under the loop lock until the phase
 * leaves `starting`. The context becoming ready starts a resolve chain (server info, then sink or
 * source info, then `finishResolve`), which opens a stream. The stream reaching READY moves the
 * phase to `recording` and wakes `start`. Server and source events and stream failures rerun the
 * chain, which switches streams. `teardown` stops the thread before anything is freed.
 */
#include "pulse/PulseAudioRecorder.h"

#include "pulse/PulseBlockAssembler.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace {

// If neither a stream nor a failure settles the start within 3 s, the timer calls `timedOut`,
// which fails the start.
constexpr pa_usec_t startTimeoutUsec = 3 * PA_USEC_PER_SEC;
// Turned into bytes in `openStream`. For example, 10 ms of 48000 Hz stereo float32 is 480 frames ×
// 8 bytes = 3840 bytes.
constexpr pa_usec_t fragmentUsec = 10 * PA_USEC_PER_MSEC;
// PipeWire's PulseAudio server runs its whole graph at the smallest period its streams
// ask for; 10 ms fragments bring that to a quarter of its usual period, which a loaded
// machine misses, and each miss cuts silence into the sound (also into what other
// programs record). 40 ms keeps the graph at its usual period; blocks stay 10 ms.
constexpr pa_usec_t pipeWireFragmentUsec = 40 * PA_USEC_PER_MSEC;
// The sample format to ask the server for: the source's own when AudioFormat can
// describe it, else the nearest little-endian format that loses nothing.
pa_sample_format_t deliverableFormat(pa_sample_format_t native)
{
    // For example, S24_32LE becomes S32LE and A-law becomes S16LE; any format not listed is asked
    // for as FLOAT32LE.
    switch (native) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_FLOAT32LE: return native;
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return PA_SAMPLE_S16LE;
    case PA_SAMPLE_S24BE: return PA_SAMPLE_S24LE;
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return PA_SAMPLE_S32LE;
    case PA_SAMPLE_FLOAT32BE: return PA_SAMPLE_FLOAT32LE;
    default: return PA_SAMPLE_FLOAT32LE;
    }
}

// Turns a PulseAudio error code into a message for the user; codes without their own wording keep
// the library's `pa_strerror` text.
std::string connectionMessage(int error)
{
    switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_NOENTITY:
    case PA_ERR_CONNECTIONTERMINATED: return "The sound server isn't running, so audio can't be recorded.";
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return "Tandry isn't allowed to use the sound server, so audio can't be recorded.";
    case PA_ERR_TIMEOUT: return "The sound server didn't answer, so audio can't be recorded.";
    default:
        return std::string("The sound server couldn't be reached (") + pa_strerror(error) +
               "), so audio can't be recorded.";
    }
}

// What one source-info answer yields for `openStream`: the source's name, its sample spec and its
// channel map.
struct SourceChoice {
    std::string name;
    pa_sample_spec layout{};
    pa_channel_map map{};
};

} // namespace

struct PulseAudioRecorder::Impl {
    // Moves from `idle` to `starting` in `start`, then to `recording` on stream READY, or to
    // `failed` through `failStart` or a lost connection, then to `stopping` and back to `idle` in
    // `teardown`.
    enum class Phase { idle, starting, recording, failed, stopping };

    Kind kind;
    std::optional<std::string> requestedSource;
    FailureHandler onFailure;

    // Separate from the mainloop lock because `teardown` has to join the PulseAudio thread, which
    // it cannot do while holding that loop's lock.
    std::mutex lifecycle; // serialises start and stop

    // Everything below is touched only with the mainloop lock held (on the PulseAudio
    // thread, or by start/stop after locking).
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    // Owned here until it fires (`timeoutThunk` frees it) or until `start` or `teardown` frees it;
    // null means nothing is left to free.
    pa_time_event* startTimeout = nullptr;
    Phase phase = Phase::idle;
    // Written by `failStart` on the PulseAudio thread, and read by `start` after its wait ends.
    std::string startError;

    // When true, the default source (or the default sink's monitor for system audio) is recorded
    // instead of `requestedSource`; it becomes true for good once the requested source is missing.
    bool followDefault = true;
    // `resolving` marks a query chain in flight; `resolveAgain` asks `finishResolve` to start
    // another chain when the current one ends.
    bool resolving = false;
    bool resolveAgain = false;
    std::string defaultSink;
    std::string defaultSource;
    // The monitor source of the default sink, found by `sinkInfo` and looked up next in the chain.
    std::string monitorName;
    // Filled by the source-info callbacks during a chain, and taken and cleared by
    // `finishResolve`.
    std::optional<SourceChoice> candidate;
    std::string refusedSource; // failed before recording; not retried until the server changes

    pa_stream* stream = nullptr;
    std::string streamSource;
    // True once this stream has reached READY. A stream that fails while this is false is treated
    // as refused rather than lost.
    bool streamReady = false;

    PulseBlockAssembler blocks; // of the current stream
    // PipeWire's PulseAudio server: its latency reports cannot date the sound, deliveries do.
    bool pipeWireServer = false;

    // Guards `recordedName`, which `sourceName` reads from any thread without taking the mainloop
    // lock.
    mutable std::mutex nameMutex;
    std::string recordedName;

    Impl(Kind k, std::optional<std::string> source, SampleHandler sample, FailureHandler failure)
        : kind(k), onFailure(std::move(failure)), blocks(std::move(sample))
    {
        // A requested name is kept only for a microphone and only if it is not empty; otherwise
        // the default is followed.
        if (kind == Kind::microphone && source && !source->empty())
            requestedSource = std::move(source);
    }

    // --- lifecycle (caller's thread) ------------------------------------------------------

    std::optional<std::string> start()
    {
        std::lock_guard guard(lifecycle);
        // A second `start` while already recording succeeds without doing anything. A loop left
        // over from a failure is torn down and built anew.
        if (mainloop) {
            pa_threaded_mainloop_lock(mainloop);
            const bool recording = phase == Phase::recording;
            pa_threaded_mainloop_unlock(mainloop);
            if (recording)
                return std::nullopt;
            teardown();
        }

        mainloop = pa_threaded_mainloop_new();
        if (!mainloop)
            return std::string("Audio can't be recorded: out of memory.");
        pa_threaded_mainloop_set_name(mainloop, "tandry-pulse");
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tandry");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tandry");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "Tandry", props);
        pa_proplist_free(props);
        if (!context) {
            teardown();
            return std::string("Audio can't be recorded: out of memory.");
        }
        pa_context_set_state_callback(context, &Impl::contextStateThunk, this);
        pa_context_set_subscribe_callback(context, &Impl::subscriptionThunk, this);

        // These fields are set before the connect and thread start below, so the callbacks see a
        // fresh start.
        phase = Phase::starting;
        blocks.startDelivering();
        startError.clear();
        followDefault = kind == Kind::systemAudio || !requestedSource;
        refusedSource.clear();
        resolving = resolveAgain = false;

        // The thread is not running yet, so no lock is needed until it starts.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::string message = connectionMessage(pa_context_errno(context));
            teardown();
            return message;
        }
        // Created before the thread starts, so its callback runs on the PulseAudio thread like
        // every other callback.
        startTimeout = pa_context_rttime_new(context, pa_rtclock_now() + startTimeoutUsec, &Impl::timeoutThunk, this);
        if (pa_threaded_mainloop_start(mainloop) < 0) {
            teardown();
            return std::string("Audio can't be recorded: its thread couldn't start.");
        }

        pa_threaded_mainloop_lock(mainloop);
        // `pa_threaded_mainloop_wait` releases the lock while waiting. Only `failStart` and stream
        // READY change the phase away from `starting`, and both signal.
        while (phase == Phase::starting)
            pa_threaded_mainloop_wait(mainloop);
        // A timer still pending is freed here, so it cannot fire after the start has settled.
        if (startTimeout) {
            pa_threaded_mainloop_get_api(mainloop)->time_free(startTimeout);
            startTimeout = nullptr;
        }
        const bool recording = phase == Phase::recording;
        std::string message = startError;
        pa_threaded_mainloop_unlock(mainloop);

        if (recording)
            return std::nullopt;
        // Called after unlocking, because `teardown` takes the loop lock itself and then joins the
        // thread.
        teardown();
        return message;
    }

    void stop()
    {
        std::lock_guard guard(lifecycle);
        teardown();
    }

    void teardown()
    {
        // Nothing to undo before a start or after an earlier teardown.
        if (!mainloop)
            return;
        pa_threaded_mainloop_lock(mainloop);
        // With the phase at `stopping`, `active` is false, so any callback that still runs opens
        // no stream and reports nothing.
        phase = Phase::stopping;
        blocks.stopDelivering(); // a partial block is not delivered after stop was asked for
        closeStream();
        if (startTimeout) {
            pa_threaded_mainloop_get_api(mainloop)->time_free(startTimeout);
            startTimeout = nullptr;
        }
        if (context) {
            // Unhooked before disconnecting, so the resulting state change does not reach
            // `contextStateChanged`.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
        }
        pa_threaded_mainloop_unlock(mainloop);
        // Joins the thread (a no-op if it never started): no callback runs after this.
        pa_threaded_mainloop_stop(mainloop);
        // The context is unreferenced and the loop freed only after the thread has stopped, so no
        // callback can touch them.
        if (context)
            pa_context_unref(context);
        context = nullptr;
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
        // Back at `idle` with an empty name, so `sourceName` reports nothing and a later `start`
        // begins from scratch.
        phase = Phase::idle;
        setRecordedName({});
    }

    // --- on the PulseAudio thread ---------------------------------------------------------

    bool active() const { return phase == Phase::starting || phase == Phase::recording; }

    // Does nothing unless still starting, so late failures do not overwrite a start that already
    // succeeded or failed. It wakes the wait in `start`.
    void failStart(std::string message)
    {
        if (phase != Phase::starting)
            return;
        startError = std::move(message);
        phase = Phase::failed;
        pa_threaded_mainloop_signal(mainloop, 0);
    }

    std::string sourceFailureMessage(int error) const
    {
        return std::string(kind == Kind::systemAudio ? "System audio" : "The microphone") +
               " can't be recorded: " + pa_strerror(error) + ".";
    }

    // Runs on the PulseAudio thread for each context state change. Only READY, FAILED and
    // TERMINATED matter.
    void contextStateChanged()
    {
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Subscribes to server and source events so that changes of default devices and added
            // or removed sources rerun the resolve chain. The operation itself is not tracked.
            if (pa_operation* op = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr,
                    nullptr))
                pa_operation_unref(op);
            resolve();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const int error = pa_context_errno(context);
            if (phase == Phase::starting) {
                failStart(connectionMessage(error));
            } else if (phase == Phase::recording) {
                phase = Phase::failed;
                closeStream();
                if (onFailure)
                    onFailure("The connection to the sound server was lost, so audio is no longer being recorded.");
            }
            break;
        }
        default: break;
        }
    }

    void timedOut()
    {
        startTimeout = nullptr; // timeoutThunk has freed it
        // Has an effect only while the start is still pending, through the phase check in
        // `failStart`.
        failStart("The sound server didn't answer, so audio can't be recorded.");
    }

    void subscriptionEvent(pa_subscription_event_type_t type)
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // Server events cover changes of the default sink or source; source events cover sources
        // being added or removed.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // Volume changes of a source change nothing about which one to record.
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && what == PA_SUBSCRIPTION_EVENT_CHANGE)
                return;
            // A change on the server may have fixed a source that was refused before, so it
            // becomes eligible again.
            refusedSource.clear();
            resolve();
        }
    }

    // Which source to record: a chain of queries ending in `finishResolve`. One chain at a
    // time; a request during a chain runs another one after it.
    void resolve()
    {
        // Nothing is resolved once stopping or failed, or before the context is ready; the READY
        // transition calls this again.
        if (!active() || pa_context_get_state(context) != PA_CONTEXT_READY)
            return;
        if (resolving) {
            resolveAgain = true;
            return;
        }
        resolving = true;
        candidate.reset();
        monitorName.clear();
        // If a query cannot even be sent, the chain ends at once with no candidate.
        if (!track(pa_context_get_server_info(context, &Impl::serverInfoThunk, this)))
            finishResolve();
    }

    // Drops the operation reference, because completion is reported through the callback; it
    // returns false when the query was not sent.
    bool track(pa_operation* op)
    {
        if (!op)
            return false;
        pa_operation_unref(op);
        return true;
    }

    void serverInfo(const pa_server_info* info)
    {
        // Missing fields become empty names, which the following lookups treat as "nothing found"
        // and so end the chain.
        defaultSink = info && info->default_sink_name ? info->default_sink_name : "";
        defaultSource = info && info->default_source_name ? info->default_source_name : "";
        // Any server name containing "PipeWire" counts; this chooses the larger fragment in
        // `openStream` and is passed to `blocks.begin`.
        pipeWireServer = info && info->server_name && std::strstr(info->server_name, "PipeWire");
        if (kind == Kind::systemAudio) {
            if (defaultSink.empty() ||
                !track(pa_context_get_sink_info_by_name(context, defaultSink.c_str(), &Impl::sinkInfoThunk, this)))
                finishResolve();
        } else if (!followDefault) {
            if (!track(pa_context_get_source_info_by_name(context, requestedSource->c_str(), &Impl::namedSourceThunk,
                                                          this)))
                finishResolve();
        } else {
            lookUpSource(defaultSource);
        }
    }

    // Called once per sink and then once more with `eol` nonzero (also on error). Only that last
    // call moves the chain on to the monitor.
    void sinkInfo(const pa_sink_info* info, int eol)
    {
        if (info && info->monitor_source_name)
            monitorName = info->monitor_source_name;
        if (eol == 0)
            return;
        lookUpSource(monitorName);
    }

    // Like `sinkInfo`, it acts only on the final call. A requested source that was not found makes
    // the chain fall back to the default source.
    void namedSourceInfo(const pa_source_info* info, int eol)
    {
        if (info)
            candidate = SourceChoice{info->name, info->sample_spec, info->channel_map};
        if (eol == 0)
            return;
        if (candidate) {
            finishResolve();
        } else {
            // Missing at start or removed since: from now on the default source stands in.
            followDefault = true;
            lookUpSource(defaultSource);
        }
    }

    void lookUpSource(const std::string& name)
    {
        // An empty name or a query that could not be sent ends the chain with no candidate.
        if (name.empty() ||
            !track(pa_context_get_source_info_by_name(context, name.c_str(), &Impl::sourceInfoThunk, this)))
            finishResolve();
    }

    void sourceInfo(const pa_source_info* info, int eol)
    {
        if (info)
            candidate = SourceChoice{info->name, info->sample_spec, info->channel_map};
        // A nonzero `eol` marks the end of the answer, including an error, and ends the chain with
        // whatever was found.
        if (eol != 0)
            finishResolve();
    }

    // Takes the chain's result and decides. With no source during a start, the start fails. A
    // source already streamed is left alone, and so is a refused one. Any other source replaces
    // the current stream. A pending request then starts the next chain.
    void finishResolve()
    {
        resolving = false;
        std::optional<SourceChoice> choice = std::move(candidate);
        candidate.reset();
        if (active()) {
            if (!choice) {
                failStart(kind == Kind::systemAudio
                              ? "No sound output was found, so system audio can't be recorded."
                              : "No microphone was found, so your voice can't be recorded.");
                // While recording: nothing to switch to yet; a server or source event retries.
            } else if (!(stream && streamSource == choice->name) && choice->name != refusedSource) {
                openStream(*choice);
            }
        }
        if (resolveAgain) {
            resolveAgain = false;
            resolve();
        }
    }

    void openStream(const SourceChoice& source)
    {
        // Replacing a stream closes the old one first, so at most one stream is ever open.
        closeStream();

        pa_sample_spec layout = source.layout;
        pa_channel_map map = source.map;
        layout.format = deliverableFormat(layout.format);
        // More channels than the assembler can describe are asked for as stereo; the server
        // converts to the requested spec.
        if (layout.channels > PulseBlockAssembler::maxDescribedChannels) {
            layout.channels = 2;
            pa_channel_map_init_stereo(&map);
        }
        // For example, a source map that no longer fits the adjusted spec is replaced by the
        // default map for that channel count.
        if (!pa_sample_spec_valid(&layout) || !pa_channel_map_compatible(&map, &layout))
            pa_channel_map_init_auto(&map, layout.channels, PA_CHANNEL_MAP_DEFAULT);

        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kind == Kind::systemAudio ? "System audio" : "Microphone");
        stream = pa_stream_new_with_proplist(context, kind == Kind::systemAudio ? "Tandry system audio" : "Tandry microphone",
                                            &layout, &map, props);
        pa_proplist_free(props);
        if (!stream) {
            streamFailed(source.name, pa_context_errno(context));
            return;
        }
        pa_stream_set_state_callback(stream, &Impl::streamStateThunk, this);
        pa_stream_set_read_callback(stream, &Impl::readThunk, this);
        pa_stream_set_suspended_callback(stream, &Impl::breakThunk, this);
        pa_stream_set_overflow_callback(stream, &Impl::breakThunk, this);
        pa_stream_set_latency_update_callback(stream, &Impl::reportThunk, this);

        pa_buffer_attr attr;
        // The value -1 leaves these to the server; for recording, only `fragsize` sets how much
        // sound each delivery carries.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(pipeWireServer ? pipeWireFragmentUsec : fragmentUsec, &layout));
        // Not monotonic: a stale first timing report must not hold the clock back later.
        // Not movable: when the source goes, the server would move the stream on with
        // stale timing and a converted format; a fresh stream on the chosen source has
        // neither problem.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC |
                                             PA_STREAM_DONT_MOVE);
        // Set before connecting, so that a failure, either here or in a later state callback, can
        // name the source that failed.
        streamSource = source.name;
        streamReady = false;
        if (pa_stream_connect_record(stream, source.name.c_str(), &attr, flags) < 0) {
            const int error = pa_context_errno(context);
            closeStream();
            streamFailed(source.name, error);
            return;
        }
        // Begins with the requested layout; the READY state begins again with the spec the server
        // actually granted.
        blocks.begin(layout, pipeWireServer);
    }

    // A stream that never reached recording: the start fails, or, while recording, that
    // source is left alone until the server reports a change.
    void streamFailed(const std::string& source, int error)
    {
        if (phase == Phase::starting) {
            failStart(sourceFailureMessage(error));
        } else {
            // `finishResolve` will not reopen this name until a server or source event clears
            // `refusedSource`.
            refusedSource = source;
        }
    }

    void closeStream()
    {
        // Safe to call with no stream open: `teardown` and `openStream` call it unconditionally.
        if (!stream)
            return;
        // Any partial block of this stream is handed on before the stream goes away.
        blocks.deliver(true);
        // Callbacks are unhooked so that the disconnect below cannot call back into `Impl` for
        // this stream.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        // Only a stream still creating or ready is disconnected; a failed or terminated stream is
        // no longer connected.
        if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        streamSource.clear();
        streamReady = false;
        setRecordedName({});
    }

    void streamStateChanged(pa_stream* s)
    {
        // Events from a stream already closed or replaced are ignored.
        if (s != stream)
            return;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            const char* device = pa_stream_get_device_name(s);
            // The server's name for the device it connected replaces the requested name, for both
            // `recordedName` and later comparisons in `finishResolve`.
            if (device)
                streamSource = device;
            streamReady = true;
            refusedSource.clear();
            if (const pa_sample_spec* actual = pa_stream_get_sample_spec(s))
                blocks.begin(*actual, pipeWireServer);
            setRecordedName(streamSource);
            if (phase == Phase::starting) {
                phase = Phase::recording;
                pa_threaded_mainloop_signal(mainloop, 0);
            }
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            // The source and the readiness are read before `closeStream` clears them.
            const int error = pa_context_errno(context);
            const std::string source = streamSource;
            const bool wasRecording = streamReady;
            closeStream();
            if (!wasRecording)
                streamFailed(source, error);
            // The source went away (or the stream was killed): record whatever is the
            // right source now; its blocks keep host-clock stamps.
            resolve();
            break;
        }
        default: break;
        }
    }

    // Suspends and overflows interrupt the frame count's relation to the clock.
    void streamBroke(pa_stream* s)
    {
        if (s != stream)
            return;
        // The assembler is told that the run of frames was interrupted.
        blocks.breakOff();
    }

    void readable(pa_stream* s)
    {
        if (s == stream)
            blocks.read(s);
    }

    void reportArrived(pa_stream* s)
    {
        if (s == stream)
            blocks.reportArrived(s);
    }

    // Takes its own mutex, not the mainloop lock, because `sourceName` reads the name from other
    // threads.
    void setRecordedName(std::string name)
    {
        std::lock_guard guard(nameMutex);
        recordedName = std::move(name);
    }

    // --- C callbacks ----------------------------------------------------------------------

    static void contextStateThunk(pa_context*, void* self) { static_cast<Impl*>(self)->contextStateChanged(); }
    // Frees the one-shot timer before `timedOut` clears the pointer, so the timer is freed exactly
    // once.
    static void timeoutThunk(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self)
    {
        api->time_free(event);
        static_cast<Impl*>(self)->timedOut();
    }
    static void subscriptionThunk(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        static_cast<Impl*>(self)->subscriptionEvent(type);
    }
    static void serverInfoThunk(pa_context*, const pa_server_info* info, void* self)
    {
        static_cast<Impl*>(self)->serverInfo(info);
    }
    static void sinkInfoThunk(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        static_cast<Impl*>(self)->sinkInfo(info, eol);
    }
    static void namedSourceThunk(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        static_cast<Impl*>(self)->namedSourceInfo(info, eol);
    }
    static void sourceInfoThunk(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        static_cast<Impl*>(self)->sourceInfo(info, eol);
    }
    static void streamStateThunk(pa_stream* s, void* self) { static_cast<Impl*>(self)->streamStateChanged(s); }
    // The readable byte count is ignored; the assembler reads from the stream itself.
    static void readThunk(pa_stream* s, std::size_t, void* self) { static_cast<Impl*>(self)->readable(s); }
    static void breakThunk(pa_stream* s, void* self) { static_cast<Impl*>(self)->streamBroke(s); }
    static void reportThunk(pa_stream* s, void* self) { static_cast<Impl*>(self)->reportArrived(s); }
};

PulseAudioRecorder::PulseAudioRecorder(Kind kind, std::optional<std::string> sourceName, SampleHandler onSample,
                                       FailureHandler onFailure)
    : impl_(std::make_unique<Impl>(kind, std::move(sourceName), std::move(onSample), std::move(onFailure)))
{
}

// Stops first, so that no PulseAudio callback can run once `Impl` is destroyed.
PulseAudioRecorder::~PulseAudioRecorder() { impl_->stop(); }

// Returns no message once recording has begun; otherwise it returns the text to show the user.
std::optional<std::string> PulseAudioRecorder::start() { return impl_->start(); }

void PulseAudioRecorder::stop() { impl_->stop(); }

// Empty until a stream reaches READY, and again after a stream closes or the recorder stops.
std::string PulseAudioRecorder::sourceName() const
{
    std::lock_guard guard(impl_->nameMutex);
    return impl_->recordedName;
}

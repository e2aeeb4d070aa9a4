#pragma once

#include "InstanceCommands.h"
#include "settings/CaptureOptions.h"

#include <QObject>

#include <functional>

class PreferencesStore;
class RecorderController;

// The commands a shell sends to the running Tandry, done on the recorder and answered
// once their outcome is known, so the sender's exit status says what happened:
// - toggle: what the hot key does, answered at once; refused while a recording is still
//   starting or saving, where the hot key does nothing either;
// - record MODE: answered when the recording runs, or refused with why it did not start
//   (already recording or starting, the picker or countdown cancelled, an error). One
//   that comes while the last recording is saving waits for the save, then starts;
// - stop: answered when the file is saved, or refused (nothing recording, the save failed).
class RecorderCommands {
public:
    using Reply = InstanceCommands::Reply;
    using Answer = InstanceCommands::Answer;

    // Main thread; both outlive this object.
    RecorderCommands(RecorderController& recorder, PreferencesStore& prefs);

    void toggle(const Reply& reply);
    void record(CaptureMode mode, const Reply& reply);
    void stop(const Reply& reply);

private:
    void start(CaptureMode mode, const Reply& reply);
    // Calls `settled` with the last error toast shown meanwhile (empty for none) at the first
    // phase change for which `done` holds, once the recorder has said what it had to say
    // about it (its toast comes right after the phase).
    void whenPhase(const std::function<bool()>& done, std::function<void(const QString& error)> settled);

    RecorderController& recorder_;
    PreferencesStore& prefs_;
    // The parent of every wait under way, so none outlives this object.
    QObject waits_;
};

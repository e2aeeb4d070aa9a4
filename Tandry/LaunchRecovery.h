#pragma once

class PreferencesStore;
class RecorderController;

// At launch: recordings in the save folder that were cut off (the program killed, the
// machine down) are rebuilt off the main thread, and each recovered one is presented with
// the saved toast titled "Recording recovered"; a failed recovery gets the error toast.
class LaunchRecovery {
public:
    LaunchRecovery() = delete;
    static void start(const PreferencesStore& prefs, RecorderController& recorder);
};

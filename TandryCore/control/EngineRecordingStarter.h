#pragma once

#include "control/RecordingStarter.h"
#include "pipeline/ContentFilter.h"
#include "pipeline/RecordingBackend.h"
#include "pipeline/RecordingConfiguration.h"
#include "pipeline/ShareableContent.h"

#include <QRectF>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
class QScreen;

// The real start: finds the picked target among the capturable content, builds the filter,
// the configuration and the file name from the settings, and starts a RecordingEngine on
// the backend. Main thread only.
class EngineRecordingStarter final : public RecordingStarter {
public:
    // `ownProcessID`: this program, whose windows no display recording shows.
    EngineRecordingStarter(PreferencesStore& prefs, RecordingBackend backend, int64_t ownProcessID);

    QCoro::Task<Result> start(Request request, std::function<void(RecordingOutcome)> onUnexpectedStop) override;
    std::shared_ptr<RecordingEngineControl> engineStarting() const override;

    // What to capture and how large it is, before scaling.
    struct Target {
        ContentFilter filter;
        Size pointSize;
        std::optional<Rect> sourceRect;
    };
    // A screen of the desktop as Qt reports it: its output name and its frame in Qt's
    // global coordinates (points, y down; the top-left corner where it is in root pixels).
    struct ScreenGeometry {
        QString name;
        QRectF frame;
        static std::optional<ScreenGeometry> of(QScreen* screen);
    };

    // The content display showing `screen`: by output name, else by the same frame.
    static const CaptureDisplay* displayFor(const ShareableContent& content, const ScreenGeometry& screen);
    // Nothing when the display or window is gone.
    static std::optional<Target> resolve(const ShareableContent& content, const SelectionResult& selection,
                                         const ScreenGeometry& screen, int64_t ownProcessID,
                                         std::optional<uint32_t> includedWindow);
    // The settings' part of a recording's configuration (everything but file and size).
    static RecordingConfiguration configurationFromSettings(const PreferencesStore& prefs, bool useMic);

    // The folder's name as messages give it: its last component, also for a path that
    // ends in "/"; the path itself for the root.
    static QString folderName(const QString& folder);

    // The clock that names the files; replaceable for tests.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

private:
    PreferencesStore& prefs_;
    RecordingBackend backend_;
    int64_t ownProcessID_;
    std::weak_ptr<RecordingEngineControl> starting_;
};

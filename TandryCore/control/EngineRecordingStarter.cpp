#include "control/EngineRecordingStarter.h"

#include "pipeline/CaptureGeometry.h"
#include "pipeline/RecordingEngine.h"
#include "pipeline/RecordingFileNamer.h"
#include "settings/PreferencesStore.h"

#include <QFileInfo>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

// Qt's rectangles have y down; the geometry helpers work in y-up global coordinates. Both
// the area and its screen are flipped the same way, which is all the helpers need.
Rect flipped(const QRectF& r) { return Rect{r.x(), -(r.y() + r.height()), r.width(), r.height()}; }

} // namespace

EngineRecordingStarter::EngineRecordingStarter(PreferencesStore& prefs, RecordingBackend backend, int64_t ownProcessID)
    : prefs_(prefs), backend_(std::move(backend)), ownProcessID_(ownProcessID)
{
}

std::optional<EngineRecordingStarter::ScreenGeometry> EngineRecordingStarter::ScreenGeometry::of(QScreen* screen)
{
    if (!screen)
        return std::nullopt;
    return ScreenGeometry{screen->name(), QRectF(screen->geometry())};
}

const CaptureDisplay* EngineRecordingStarter::displayFor(const ShareableContent& content, const ScreenGeometry& screen)
{
    const std::string name = screen.name.toStdString();
    for (const auto& d : content.displays)
        if (!name.empty() && d.name == name)
            return &d;
    // Qt keeps a screen's top-left in pixels and gives its size in whole points.
    for (const auto& d : content.displays) {
        const Rect& n = d.nativeFrame;
        const double k = d.pointPixelScale > 0 ? d.pointPixelScale : 1;
        if (n.x == screen.frame.x() && n.y == screen.frame.y() && std::abs(n.width / k - screen.frame.width()) < 1
            && std::abs(n.height / k - screen.frame.height()) < 1)
            return &d;
    }
    return nullptr;
}

std::optional<EngineRecordingStarter::Target>
EngineRecordingStarter::resolve(const ShareableContent& content, const SelectionResult& selection,
                                const ScreenGeometry& screen, int64_t ownProcessID,
                                std::optional<uint32_t> includedWindow)
{
    if (const auto* window = std::get_if<SelectionResult::Window>(&selection.target)) {
        const auto found = std::find_if(content.windows.begin(), content.windows.end(),
                                        [&](const CaptureWindow& w) { return w.windowID == window->windowID; });
        if (found == content.windows.end())
            return std::nullopt;
        const CaptureDisplay* display = displayFor(content, screen);
        ContentFilter filter = ContentFilter::window(*found, display ? display->pointPixelScale : 1);
        const Size size = filter.contentRect().size();
        return Target{std::move(filter), size, std::nullopt};
    }

    const CaptureDisplay* display = displayFor(content, screen);
    if (!display)
        return std::nullopt;
    // The camera bubble is the one window of ours a display recording shows (the caller
    // passes it only while it is on screen). It is no managed window, so it need not be
    // among the listed ones: it stays above full-screen windows out of the window manager's
    // hands.
    std::vector<uint32_t> excepted;
    if (includedWindow)
        excepted.push_back(*includedWindow);
    ContentFilter filter = ContentFilter::display(*display, {ownProcessID}, std::move(excepted));
    if (const SelectionResult::Area* area = selection.areaTarget()) {
        // Rounded to the display's pixels: at a fractional scale whole points would move the
        // edges off the pixels the user dragged to.
        const Rect local =
            CaptureGeometry::displayLocalRect(flipped(area->rect), flipped(screen.frame), display->pointPixelScale);
        return Target{std::move(filter), local.size(), local};
    }
    const Size size = filter.contentRect().size();
    return Target{std::move(filter), size, std::nullopt};
}

std::shared_ptr<RecordingEngineControl> EngineRecordingStarter::engineStarting() const { return starting_.lock(); }

QString EngineRecordingStarter::folderName(const QString& folder)
{
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString name = QFileInfo(trimmed).fileName();
    return name.isEmpty() ? trimmed : name;
}

RecordingConfiguration EngineRecordingStarter::configurationFromSettings(const PreferencesStore& prefs, bool useMic)
{
    RecordingConfiguration c;
    c.fps = prefs.frameRate() == FrameRate::fps60 ? 60 : 30;
    c.codec = prefs.codec();
    c.captureSystemAudio = prefs.systemAudioEnabled();
    c.captureMicrophone = useMic;
    if (const auto id = prefs.micDeviceID())
        c.microphoneDeviceID = id->toStdString();
    c.showsCursor = prefs.showCursor();
    return c;
}

QCoro::Task<RecordingStarter::Result> EngineRecordingStarter::start(Request request,
                                                                    std::function<void(RecordingOutcome)> onUnexpectedStop)
{
    if (!backend_.capture)
        co_return Result(std::string("Screen capture is not available."));
    std::string error;
    const std::optional<ShareableContent> content = backend_.capture->shareableContent(&error);
    if (!content)
        co_return Result(error);

    const auto screen = ScreenGeometry::of(request.selection.screen());
    if (!screen)
        co_return Result(TandryError::targetUnavailable());
    const auto target = resolve(*content, request.selection, *screen, ownProcessID_, request.includedWindow);
    if (!target)
        co_return Result(TandryError::targetUnavailable());

    RecordingConfiguration configuration = configurationFromSettings(prefs_, request.useMic);
    std::optional<Size> cap;
    if (const auto b = bounds(prefs_.resolution()))
        cap = Size{double(b->width), double(b->height)};
    const PixelSize pixels =
        CaptureGeometry::outputPixelSize(target->pointSize, target->filter.pointPixelScale(), cap);
    configuration.pixelWidth = pixels.width;
    configuration.pixelHeight = pixels.height;
    configuration.sourceRect = target->sourceRect;

    // An uncreatable folder is caught by the test that follows.
    const std::filesystem::path folder = prefs_.saveFolder().toStdString();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const QFileInfo folderInfo(prefs_.saveFolder());
    if (!folderInfo.isDir() || !folderInfo.isWritable())
        co_return Result(TandryError::saveFolderNotWritable(folderName(prefs_.saveFolder()).toStdString()));
    configuration.outputURL = RecordingFileNamer::fileURL(folder, now(), "mp4", [](const std::filesystem::path& p) {
        std::error_code e;
        return std::filesystem::exists(p, e);
    });

    auto engine = RecordingEngine::create(std::move(configuration), backend_);
    engine->onUnexpectedStop = std::move(onUnexpectedStop);
    starting_ = engine;
    auto starting = engine->start(target->filter); // named: GCC 12 and co_await on temporaries
    const std::optional<RecordingEngine::StartError> failure = co_await starting;
    starting_.reset();
    if (failure) {
        if (const auto* tandryError = std::get_if<TandryError>(&*failure))
            co_return Result(*tandryError);
        co_return Result(std::get<std::string>(*failure));
    }
    co_return Result(std::shared_ptr<RecordingEngineControl>(std::move(engine)));
}

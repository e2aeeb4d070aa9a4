/*
 * Tests that PreferencesStore turns the raw strings of a DefaultsStore into typed settings and
 * writes them back in their raw form. RecordingDefaults keeps values in a map and logs each write
 * in order. Its optional onWrite hook runs inside each write, so a test can see what had already
 * happened when the store was written. The in-memory tests cover defaults, parsing of good and bad
 * stored text, removal of absent device IDs, signal order, and the hot-key and login-item paths.
 * The SettingsFile tests repeat the round trip and the failure cases through
 * QSettingsDefaultsStore on real files and fixtures.
 */
#include "desktop/QSettingsDefaultsStore.h"
#include "settings/LoginItem.h"
#include "settings/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Records every write so tests can see what reached the store and in what order.
class RecordingDefaults final : public DefaultsStore {
public:
    // Raw stored text by key. Tests fill it before constructing PreferencesStore to give the store
    // existing settings, and compare it afterwards to see exactly what was written.
    std::map<QString, QString> values;
    // Keys in write order, one entry per setter call, removals included. Writing the same key
    // twice leaves two entries, which is what the hot-key test counts.
    std::vector<QString> writes;
    // Called after the value is stored and the key logged, so a hook can observe the store's
    // callers at the moment of writing.
    std::function<void(const QString&)> onWrite;

    std::optional<QString> string(const QString& key) const override
    {
        auto it = values.find(key);
        // A missing key gives nullopt, which differs from a stored empty string; the empty
        // saveFolderPath case depends on that difference.
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    bool contains(const QString& key) const override { return values.count(key) != 0; }
    // Only the exact text "true" reads as true. Missing, empty, "True" or any other text reads as
    // false.
    bool boolean(const QString& key) const override { return string(key).value_or("") == "true"; }
    // A missing key reads as "0", giving 0. Text that does not parse also gives 0, because
    // toLongLong returns 0 on failure.
    int64_t integer(const QString& key) const override { return string(key).value_or("0").toLongLong(); }
    void setString(const QString& key, const std::optional<QString>& value) override
    {
        // nullopt erases the key instead of storing an empty value;
        // AbsentDeviceIdentifierRemovesTheKey checks this through contains().
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        wrote(key);
    }
    void setBoolean(const QString& key, bool value) override
    {
        values[key] = value ? "true" : "false";
        wrote(key);
    }
    void setInteger(const QString& key, int64_t value) override
    {
        values[key] = QString::number(value);
        wrote(key);
    }

private:
    // Shared tail of every setter, so the write log and the hook always stay in step.
    void wrote(const QString& key)
    {
        writes.push_back(key);
        if (onWrite)
            onWrite(key);
    }
};

// The values a store with no keys must yield. It is reused for bad files, where every setting has
// to fall back to this same value.
void expectDefaults(const PreferencesStore& prefs)
{
    EXPECT_EQ(prefs.mode(), CaptureMode::display);
    EXPECT_TRUE(prefs.micEnabled());
    EXPECT_EQ(prefs.micDeviceID(), std::nullopt);
    EXPECT_TRUE(prefs.systemAudioEnabled());
    EXPECT_FALSE(prefs.cameraEnabled());
    EXPECT_EQ(prefs.cameraDeviceID(), std::nullopt);
    EXPECT_EQ(prefs.frameRate(), FrameRate::fps60);
    EXPECT_EQ(prefs.resolution(), ResolutionCap::native);
    EXPECT_EQ(prefs.codec(), VideoCodec::hevc);
    EXPECT_TRUE(prefs.showCursor());
    EXPECT_TRUE(prefs.countdownEnabled());
    EXPECT_EQ(prefs.saveFolder(), PreferencesStore::defaultSaveFolder());
    EXPECT_TRUE(prefs.globalHotKeyEnabled());
}

// TANDRY_FIXTURES_DIR must expand to a string literal, because it is joined to "/settings/" by
// adjacent-literal concatenation.
QString fixture(const char* name) { return QStringLiteral(TANDRY_FIXTURES_DIR "/settings/") + name; }

} // namespace

// Loading may only read. A constructor that wrote its defaults back would leave entries in writes.
TEST(PreferencesStore, EmptyStoreLoadsDefaultsAndWritesNothing)
{
    RecordingDefaults defaults;
    PreferencesStore prefs(defaults);
    expectDefaults(prefs);
    EXPECT_TRUE(defaults.writes.empty());
}

TEST(PreferencesStore, LoadingInterpretsStoredValues)
{
    struct Case {
        const char* key;
        QString stored;
        std::function<bool(const PreferencesStore&)> check;
    };
    // Each case seeds one key alone. Text the store does not recognise ("24", "0", "Window",
    // "1080p", "H264") gives that setting's default, not the nearest value, and matching is
    // case-sensitive. An empty saveFolderPath gives the default folder, but a folder that does not
    // exist is kept as stored.
    const std::vector<Case> cases = {
        {"frameRate", "30", [](auto& p) { return p.frameRate() == FrameRate::fps30; }},
        {"frameRate", "60", [](auto& p) { return p.frameRate() == FrameRate::fps60; }},
        {"frameRate", "24", [](auto& p) { return p.frameRate() == FrameRate::fps60; }},
        {"frameRate", "0", [](auto& p) { return p.frameRate() == FrameRate::fps60; }},
        {"captureMode", "area", [](auto& p) { return p.mode() == CaptureMode::area; }},
        {"captureMode", "window", [](auto& p) { return p.mode() == CaptureMode::window; }},
        {"captureMode", "Window", [](auto& p) { return p.mode() == CaptureMode::display; }},
        {"resolution", "p1080", [](auto& p) { return p.resolution() == ResolutionCap::p1080; }},
        {"resolution", "1080p", [](auto& p) { return p.resolution() == ResolutionCap::native; }},
        {"codec", "h264", [](auto& p) { return p.codec() == VideoCodec::h264; }},
        {"codec", "H264", [](auto& p) { return p.codec() == VideoCodec::hevc; }},
        {"saveFolderPath", "", [](auto& p) { return p.saveFolder() == PreferencesStore::defaultSaveFolder(); }},
        {"saveFolderPath", "/gone/folder", [](auto& p) { return p.saveFolder() == "/gone/folder"; }},
        {"showCursor", "false", [](auto& p) { return !p.showCursor(); }},
        {"micEnabled", "false", [](auto& p) { return !p.micEnabled(); }},
        {"cameraEnabled", "true", [](auto& p) { return p.cameraEnabled(); }},
        {"globalHotKeyEnabled", "false", [](auto& p) { return !p.globalHotKeyEnabled(); }},
        {"micDeviceID", "usb-mic", [](auto& p) { return p.micDeviceID() == QString("usb-mic"); }},
    };
    // Each case gets a new store, so a key seeded in one case cannot affect the next.
    for (const auto& c : cases) {
        RecordingDefaults defaults;
        defaults.values[c.key] = c.stored;
        PreferencesStore prefs(defaults);
        EXPECT_TRUE(c.check(prefs)) << c.key << " = \"" << c.stored.toStdString() << "\"";
    }
}

// Setting the same values on an empty store must write nothing else.
TEST(PreferencesStore, EachAssignmentStoresItsRawForm)
{
    RecordingDefaults defaults;
    PreferencesStore prefs(defaults);
    prefs.setMode(CaptureMode::area);
    prefs.setFrameRate(FrameRate::fps30);
    prefs.setResolution(ResolutionCap::p720);
    prefs.setCodec(VideoCodec::h264);
    prefs.setShowCursor(false);
    prefs.setSaveFolder("/home/u/Clips");
    prefs.setCameraDeviceID(QString("/dev/video2"));

    // Enum settings are stored by enumerator name (area, p720, h264), and the frame rate by its
    // number. The map must hold exactly these seven keys, so an assignment that also wrote some
    // other key would fail the comparison.
    const std::map<QString, QString> expected = {
        {"captureMode", "area"}, {"frameRate", "30"}, {"resolution", "p720"}, {"codec", "h264"},
        {"showCursor", "false"}, {"saveFolderPath", "/home/u/Clips"}, {"cameraDeviceID", "/dev/video2"},
    };
    EXPECT_EQ(defaults.values, expected);
}

TEST(PreferencesStore, AbsentDeviceIdentifierRemovesTheKey)
{
    RecordingDefaults defaults;
    defaults.values["micDeviceID"] = "usb-mic";
    PreferencesStore prefs(defaults);
    // nullopt must erase the key, and a reload must then read nullopt rather than an empty
    // identifier.
    prefs.setMicDeviceID(std::nullopt);
    EXPECT_FALSE(defaults.contains("micDeviceID"));
    PreferencesStore reloaded(defaults);
    EXPECT_EQ(reloaded.micDeviceID(), std::nullopt);
}

TEST(PreferencesStore, ObserversHearTheNewValueBeforeItIsWritten)
{
    RecordingDefaults defaults;
    PreferencesStore prefs(defaults);
    QSignalSpy changed(&prefs, &PreferencesStore::changed);
    QSignalSpy codec(&prefs, &PreferencesStore::codecChanged);
    int signalsSeenAtWrite = -1;
    // Counts the signals already emitted when the store is written. A value of 2 means both
    // codecChanged and changed fired before the write, so observers see the new value even if the
    // write fails.
    defaults.onWrite = [&](const QString&) { signalsSeenAtWrite = int(codec.count() + changed.count()); };

    prefs.setCodec(VideoCodec::h264);

    ASSERT_EQ(codec.count(), 1);
    EXPECT_EQ(codec.at(0).at(0).value<VideoCodec>(), VideoCodec::h264);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(signalsSeenAtWrite, 2);
}

TEST(PreferencesStore, HotKeyAssignmentAlwaysWritesAndCallsTheHandler)
{
    RecordingDefaults defaults;
    PreferencesStore prefs(defaults);
    std::vector<bool> calls;
    prefs.onHotKeySettingChanged = [&](bool on) { calls.push_back(on); };

    // Assigning the current value still writes and still calls the handler. The two writes counted
    // below confirm that this setter never skips an unchanged value.
    prefs.setGlobalHotKeyEnabled(true); // the value it already has
    prefs.setGlobalHotKeyEnabled(false);

    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(std::count(defaults.writes.begin(), defaults.writes.end(), "globalHotKeyEnabled"), 2);
    EXPECT_EQ(defaults.values["globalHotKeyEnabled"], "false");
}

TEST(PreferencesStore, LaunchAtLoginGoesThroughTheLoginItemAndReadsItBack)
{
    // While refuses is set, setEnabled keeps the old state, as a login facility would when it
    // fails to apply a change.
    class StubbornLoginItem final : public LoginItem {
    public:
        bool enabled = false;
        bool refuses = false;
        bool isEnabled() const override { return enabled; }
        void setEnabled(bool on) override
        {
            if (!refuses)
                enabled = on;
        }
    };
    RecordingDefaults defaults;
    StubbornLoginItem item;
    PreferencesStore prefs(defaults, &item);
    QSignalSpy changed(&prefs, &PreferencesStore::changed);

    prefs.setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(prefs.launchAtLoginEnabled());
    item.refuses = true;
    prefs.setLaunchAtLoginEnabled(false);
    EXPECT_TRUE(prefs.launchAtLoginEnabled()) << "a failed change shows the real state";
    // changed fires once for each attempt, including the refused one, so a view can read back the
    // real state.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(defaults.writes.empty()) << "never stored in the defaults";

    // Without a LoginItem the setting reads false.
    PreferencesStore withoutFacility(defaults);
    EXPECT_FALSE(withoutFacility.launchAtLoginEnabled());
}

TEST(PreferencesStore, DefaultSaveFolderIsTheVideosFolderPlusTandry)
{
    // Writes a user-dirs.dirs that names a videos folder inside the temp dir, then points
    // XDG_CONFIG_HOME at it. defaultSaveFolder must resolve that XDG entry rather than a fixed
    // path.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile dirs(home.filePath("user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(QByteArray("XDG_VIDEOS_DIR=\"") + home.path().toUtf8() + "/Filme\"\n");
    dirs.close();
    // The previous value is restored right after the call and before any assertion that could
    // return early, so later tests see the original environment. A null value means the variable
    // was unset.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString folder = PreferencesStore::defaultSaveFolder();
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    // The resolved videos folder with the app's own subfolder added.
    EXPECT_EQ(folder, home.path() + "/Filme/Tandry");
}

// --- the real settings file ---

TEST(SettingsFile, RoundTripsEverySettingThroughTheFile)
{
    QTemporaryDir dir;
    // The parent folder does not exist yet, so the first write has to create it.
    const QString path = dir.filePath("Tandry/Tandry.conf");
    {
        QSettingsDefaultsStore defaults(path);
        PreferencesStore prefs(defaults);
        prefs.setMode(CaptureMode::window);
        prefs.setMicEnabled(false);
        prefs.setMicDeviceID(QString("alsa_input.usb-mic"));
        prefs.setSystemAudioEnabled(false);
        prefs.setCameraEnabled(true);
        prefs.setCameraDeviceID(QString("/dev/video0"));
        prefs.setFrameRate(FrameRate::fps30);
        prefs.setResolution(ResolutionCap::p720);
        prefs.setCodec(VideoCodec::h264);
        prefs.setShowCursor(false);
        prefs.setCountdownEnabled(false);
        prefs.setSaveFolder("/srv/recordings/screen casts");
        prefs.setGlobalHotKeyEnabled(false);
        // No explicit save: every assignment must already be on disk.
        QSettings onDisk(path, QSettings::IniFormat);
        QSettings expected(fixture("valid.conf"), QSettings::IniFormat);
        // Guards the fixture: with fewer keys, the loop below would check fewer settings and still
        // pass.
        ASSERT_EQ(expected.allKeys().size(), 13);
        for (const QString& key : expected.allKeys())
            EXPECT_EQ(onDisk.value(key).toString(), expected.value(key).toString()) << key.toStdString();
    }
    // Reads the fixture rather than the written file, so the reader is checked against a known
    // file independently of the writer.
    QSettingsDefaultsStore defaults(fixture("valid.conf"));
    PreferencesStore prefs(defaults);
    EXPECT_EQ(prefs.mode(), CaptureMode::window);
    EXPECT_FALSE(prefs.micEnabled());
    EXPECT_EQ(prefs.micDeviceID(), QString("alsa_input.usb-mic"));
    EXPECT_FALSE(prefs.systemAudioEnabled());
    EXPECT_TRUE(prefs.cameraEnabled());
    EXPECT_EQ(prefs.cameraDeviceID(), QString("/dev/video0"));
    EXPECT_EQ(prefs.frameRate(), FrameRate::fps30);
    EXPECT_EQ(prefs.resolution(), ResolutionCap::p720);
    EXPECT_EQ(prefs.codec(), VideoCodec::h264);
    EXPECT_FALSE(prefs.showCursor());
    EXPECT_FALSE(prefs.countdownEnabled());
    EXPECT_EQ(prefs.saveFolder(), "/srv/recordings/screen casts");
    EXPECT_FALSE(prefs.globalHotKeyEnabled());
}

TEST(SettingsFile, BadFilesLoadDefaultsWithoutCrashing)
{
    QTemporaryDir dir;
    // Deterministic binary junk, NULs and invalid UTF-8 included.
    const QString junk = dir.filePath("junk.conf");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes;
        // A fixed seed and recurrence give the same 4096 bytes on every run, so a failure can be
        // repeated exactly.
        uint32_t x = 12345;
        for (int i = 0; i < 4096; ++i) {
            x = x * 1664525u + 1013904223u;
            // Keeps the top byte of each step.
            bytes.append(char(x >> 24));
        }
        f.write(bytes);
    }
    // A directory at the settings path, which cannot be opened as a file.
    const QString directory = dir.filePath("is-a-directory.conf");
    ASSERT_TRUE(QDir().mkpath(directory));

    // A missing file, unreadable contents and a path that is a directory must each give every
    // default.
    for (const QString& path : {dir.filePath("missing.conf"), junk, directory}) {
        QSettingsDefaultsStore defaults(path);
        PreferencesStore prefs(defaults);
        SCOPED_TRACE(path.toStdString());
        expectDefaults(prefs);
    }
}

TEST(SettingsFile, WrongTypesFallBackSettingBySetting)
{
    // Each setting falls back on its own. Enums go to their defaults, and Booleans whose text is
    // not exactly true read as false, even where the default is true (showCursor,
    // countdownEnabled). A list value counts as neither a device ID nor a Boolean.
    QSettingsDefaultsStore defaults(fixture("wrong-types.conf"));
    PreferencesStore prefs(defaults);
    EXPECT_EQ(prefs.mode(), CaptureMode::display);
    EXPECT_FALSE(prefs.micEnabled()) << "junk is not true";
    EXPECT_FALSE(prefs.systemAudioEnabled()) << "present but empty reads as false";
    EXPECT_FALSE(prefs.cameraEnabled()) << "a cut-off value is not true";
    EXPECT_EQ(prefs.frameRate(), FrameRate::fps60);
    EXPECT_EQ(prefs.resolution(), ResolutionCap::native);
    EXPECT_EQ(prefs.codec(), VideoCodec::hevc);
    EXPECT_FALSE(prefs.showCursor());
    EXPECT_FALSE(prefs.countdownEnabled());
    EXPECT_EQ(prefs.saveFolder(), PreferencesStore::defaultSaveFolder());
    EXPECT_EQ(prefs.micDeviceID(), std::nullopt) << "a list is no device identifier";
    EXPECT_FALSE(prefs.globalHotKeyEnabled()) << "a list is no Boolean, however true its items";
}

TEST(SettingsFile, TruncatedFileKeepsWhatIsComplete)
{
    // Settings before the cut are read as stored (area, microphone off, 30 fps), while resolution
    // comes back as its default, native.
    QSettingsDefaultsStore defaults(fixture("truncated.conf"));
    PreferencesStore prefs(defaults);
    EXPECT_EQ(prefs.mode(), CaptureMode::area);
    EXPECT_FALSE(prefs.micEnabled());
    EXPECT_EQ(prefs.frameRate(), FrameRate::fps30);
    EXPECT_EQ(prefs.resolution(), ResolutionCap::native);
}

TEST(SettingsFile, UnwritableFileKeepsSettingsInMemory)
{
    QTemporaryDir dir;
    // A regular file where the folder should be: no one, root included, can create the
    // settings file under it.
    QFile blocker(dir.filePath("Tandry"));
    // Creates an empty regular file where the settings folder should be.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The parent of this path is a regular file, so every write fails.
    QSettingsDefaultsStore defaults(dir.filePath("Tandry/Tandry.conf"));
    PreferencesStore prefs(defaults);
    prefs.setCodec(VideoCodec::h264);
    // A removal is a write too, and it must get through the failing store without ending the test.
    prefs.setMicDeviceID(std::nullopt);
    // The new value is kept in memory even though it never reached the disk.
    EXPECT_EQ(prefs.codec(), VideoCodec::h264);
    // The store reports the failure through lastWriteSucceeded and keeps running.
    EXPECT_FALSE(defaults.lastWriteSucceeded());
}

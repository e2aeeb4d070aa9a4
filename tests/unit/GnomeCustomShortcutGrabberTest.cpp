// The hot key as a custom shortcut in GNOME's keyboard settings, on the installed GNOME
// schemas with settings kept in memory: what is added beside the user's own shortcuts,
// that switching off removes exactly that one, and that a key another shortcut has is
// left alone and said so.

#include <gio/gio.h>

#include "gnome/GnomeCustomShortcutGrabber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Grabber = GnomeCustomShortcutGrabber;

// The user's own custom shortcut, written before each test at a path separate from the grabber's
// shortcutPath.
const std::string userPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

// Deleter so each GSettings object is released with g_object_unref when its unique_ptr goes out of
// scope.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// Reads the grabber's list key as it stands. The strv returned is a NULL-terminated copy, which is
// turned into strings and then freed with g_strfreev.
std::vector<std::string> customShortcuts()
{
    Settings list(g_settings_new(Grabber::listSchema));
    std::vector<std::string> out;
    gchar** paths = g_settings_get_strv(list.get(), Grabber::listKey);
    for (gchar** path = paths; *path; ++path)
        out.emplace_back(*path);
    g_strfreev(paths);
    return out;
}

// Builds the NULL-terminated array that g_settings_set_strv needs from pointers into paths, which
// stay alive until the call returns.
void setCustomShortcuts(const std::vector<std::string>& paths)
{
    std::vector<const gchar*> list;
    for (const std::string& path : paths)
        list.push_back(path.c_str());
    list.push_back(nullptr);
    Settings settings(g_settings_new(Grabber::listSchema));
    g_settings_set_strv(settings.get(), Grabber::listKey, list.data());
}

// Opens the relocatable shortcut schema at path, copies one string key out and frees the string
// GSettings handed back.
std::string shortcutValue(const std::string& path, const char* key)
{
    Settings shortcut(g_settings_new_with_path(Grabber::shortcutSchema, path.c_str()));
    gchar* value = g_settings_get_string(shortcut.get(), key);
    std::string out = value;
    g_free(value);
    return out;
}

void setShortcut(const std::string& path, const char* name, const char* command, const char* binding)
{
    Settings shortcut(g_settings_new_with_path(Grabber::shortcutSchema, path.c_str()));
    g_settings_set_string(shortcut.get(), "name", name);
    g_settings_set_string(shortcut.get(), "command", command);
    g_settings_set_string(shortcut.get(), "binding", binding);
}

// Looks the schema up in the default source, including its parent sources. No source counts as not
// installed, and the schema found is released before returning.
bool schemaInstalled(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema)
        g_settings_schema_unref(schema);
    return schema != nullptr;
}

class GnomeCustomShortcut : public ::testing::Test {
protected:
    // GSETTINGS_BACKEND must be set before the process makes its first settings object. The memory
    // backend keeps values for the life of the process, so SetUp rewrites the user's shortcut and
    // the list and resets the workspace key that a clash case may have changed.
    void SetUp() override
    {
        // Settings in this process's memory, never the machine's.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // Skipped, not failed, where the grabber reports itself unavailable or the window
        // manager's key schema is missing.
        if (!Grabber::isAvailable() || !schemaInstalled("org.gnome.desktop.wm.keybindings"))
            GTEST_SKIP() << "GNOME's keyboard settings are not installed (scripts/setup-deps)";
        // A user's own custom shortcut, there before Tandry.
        setShortcut(userPath, "Terminal", "gnome-terminal", "<Super>t");
        setCustomShortcuts({userPath});
        Settings wm(g_settings_new("org.gnome.desktop.wm.keybindings"));
        g_settings_reset(wm.get(), "switch-to-workspace-1");
    }
};

TEST_F(GnomeCustomShortcut, AddsItsOwnBesideTheUsersAndSwitchedOffRemovesOnlyThatOne)
{
    // A path with a space is expected in single quotes in the command, while a plain path appears
    // bare.
    Grabber grabber("/opt/my apps/tandry");
    ASSERT_TRUE(grabber.grab([] {}));
    // The grabber's entry is appended after the user's, and the user's stays first.
    EXPECT_EQ(customShortcuts(), (std::vector<std::string>{userPath, Grabber::shortcutPath}));
    EXPECT_EQ(shortcutValue(Grabber::shortcutPath, "name"), "Tandry");
    EXPECT_EQ(shortcutValue(Grabber::shortcutPath, "command"), "'/opt/my apps/tandry' --toggle");
    EXPECT_EQ(shortcutValue(Grabber::shortcutPath, "binding"), "<Alt><Super>r");

    // Grabbed again (the setting assigned on again): still one entry.
    ASSERT_TRUE(grabber.grab([] {}));
    EXPECT_EQ(customShortcuts().size(), 2u);

    // Ungrab removes only the grabber's path, leaves the user's binding and command untouched, and
    // clears the grabber's own command.
    grabber.ungrab();
    EXPECT_EQ(customShortcuts(), std::vector<std::string>{userPath});
    EXPECT_EQ(shortcutValue(userPath, "binding"), "<Super>t") << "the user's shortcut was touched";
    EXPECT_EQ(shortcutValue(userPath, "command"), "gnome-terminal");
    EXPECT_EQ(shortcutValue(Grabber::shortcutPath, "command"), "") << "Tandry's entry left behind";
}

TEST_F(GnomeCustomShortcut, EntryLeftByAnEarlierRunIsTakenOverNotDoubled)
{
    // A run that ended without switching off (killed) left its entry.
    setShortcut(Grabber::shortcutPath, "Tandry", "/old/place/tandry --toggle", "<Alt><Super>r");
    // The old entry comes first in the list with the same binding. Grab must treat it as its own
    // rather than as a clash, rewrite its command for the new executable and keep its place.
    setCustomShortcuts({Grabber::shortcutPath, userPath});
    Grabber grabber("/usr/bin/tandry");
    ASSERT_TRUE(grabber.grab([] {})) << "its own old entry counted as another shortcut";
    EXPECT_EQ(customShortcuts(), (std::vector<std::string>{Grabber::shortcutPath, userPath}));
    EXPECT_EQ(shortcutValue(Grabber::shortcutPath, "command"), "/usr/bin/tandry --toggle");
    grabber.ungrab();
    EXPECT_EQ(customShortcuts(), std::vector<std::string>{userPath});
}

// taken says whether Alt+Super+R already counts as used, in which case grab is expected to fail
// and print a message.
struct Clash {
    const char* name;
    const char* wmWorkspace1; // the window manager's "switch to workspace 1" key
    const char* userBinding;  // the user's custom shortcut
    bool taken;
};

class GnomeCustomShortcutClash : public GnomeCustomShortcut, public ::testing::WithParamInterface<Clash> {};

TEST_P(GnomeCustomShortcutClash, AKeyAnotherShortcutHasIsLeftAloneAndSaidSo)
{
    const Clash& clash = GetParam();
    Settings wm(g_settings_new("org.gnome.desktop.wm.keybindings"));
    // An empty wmWorkspace1 leaves the key at the default SetUp reset it to.
    if (*clash.wmWorkspace1) {
        const gchar* keys[] = {clash.wmWorkspace1, nullptr};
        g_settings_set_strv(wm.get(), "switch-to-workspace-1", keys);
    }
    setShortcut(userPath, "Mine", "my-recorder", clash.userBinding);

    Grabber grabber("/usr/bin/tandry");
    // Stderr is captured only around grab, so the clash message can be matched and a free key
    // shown to print nothing.
    testing::internal::CaptureStderr();
    const bool grabbed = grabber.grab([] {});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(grabbed, !clash.taken);
    if (clash.taken) {
        EXPECT_EQ(customShortcuts(), std::vector<std::string>{userPath}) << "added although the key is taken";
        EXPECT_NE(said.find("Alt+Super+R is already a shortcut"), std::string::npos) << said;
        EXPECT_EQ(shortcutValue(userPath, "binding"), clash.userBinding);
    } else {
        EXPECT_EQ(customShortcuts().size(), 2u);
        EXPECT_EQ(said, "");
    }
    // Ungrab runs even after a refused grab and must still leave the user's list as it was.
    grabber.ungrab();
    EXPECT_EQ(customShortcuts(), std::vector<std::string>{userPath});
}

// The clash check is expected to ignore modifier order and letter case, and to count Mod4 and Mod1
// as Super and Alt. Adding Shift or Control makes a different key.
INSTANTIATE_TEST_SUITE_P(
    Keys, GnomeCustomShortcutClash,
    ::testing::Values(Clash{"Free", "", "<Super>t", false},
                      Clash{"WindowManagerHasIt", "<Super><Alt>R", "<Super>t", true},
                      Clash{"UsersShortcutHasIt", "", "<Mod4><Mod1>r", true},
                      Clash{"WithShiftItIsAnotherKey", "<Shift><Alt><Super>r", "<Control><Alt><Super>r", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// GLib's headers first: Qt's keyword macros would break them.
#include <gio/gio.h>

#include "gnome/GnomeCustomShortcutGrabber.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Where GNOME keeps its key bindings; each key of these that holds an accelerator or a
// list of them is looked at for a clash.
constexpr const char* keybindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", GnomeCustomShortcutGrabber::listSchema,
};

// Lets Settings release a GSettings with g_object_unref when it leaves scope.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// Schemas have their own reference count and unref call, so they need their own deleter.
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;

// Looking up first: GSettings ends the process when asked for a schema that is not installed.
Schema lookUp(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources. A schema that is not found, or having no default
    // source at all, gives a null Schema.
    return Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// Copies a string-array setting into owned strings and frees the GLib array; a null array gives an
// empty vector.
std::vector<std::string> strings(GSettings* settings, const char* key)
{
    std::vector<std::string> out;
    gchar** values = g_settings_get_strv(settings, key);
    for (gchar** value = values; value && *value; ++value)
        out.emplace_back(*value);
    g_strfreev(values);
    return out;
}

std::string text(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

void setStrings(GSettings* settings, const char* key, const std::vector<std::string>& values)
{
    std::vector<const gchar*> list;
    for (const std::string& value : values)
        list.push_back(value.c_str());
    // g_settings_set_strv needs a null-terminated array; the pointers borrow from `values`, which
    // outlives the call.
    list.push_back(nullptr);
    g_settings_set_strv(settings, key, list.data());
}

std::string lower(std::string s)
{
    // Lowers byte by byte through unsigned char, so bytes above 127 never reach tolower as
    // negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

GnomeCustomShortcutGrabber::GnomeCustomShortcutGrabber(std::string program) : program_(std::move(program))
{
    // An empty program means the running executable's own path, as Qt reports it.
    if (program_.empty())
        program_ = QCoreApplication::applicationFilePath().toStdString();
}

GnomeCustomShortcutGrabber::~GnomeCustomShortcutGrabber() { ungrab(); }

// Both schemas are needed, because grab writes the list and the shortcut's own keys.
bool GnomeCustomShortcutGrabber::isAvailable() { return lookUp(listSchema) && lookUp(shortcutSchema); }

bool GnomeCustomShortcutGrabber::isHotKey(const std::string& accelerator)
{
    std::set<std::string> modifiers;
    size_t at = 0;
    // Reads the leading <...> modifiers and maps aliases to one spelling, so "<Super><Alt>R" gives
    // {super, alt} plus "r" and matches. "<Control><Alt><Super>r" has a third modifier and does
    // not match. A repeated modifier collapses in the set. An unclosed '<' never matches.
    while (at < accelerator.size() && accelerator[at] == '<') {
        const size_t end = accelerator.find('>', at);
        if (end == std::string::npos)
            return false;
        std::string name = lower(accelerator.substr(at + 1, end - at - 1));
        if (name == "mod1")
            name = "alt";
        else if (name == "mod4")
            name = "super";
        else if (name == "ctrl" || name == "primary")
            name = "control";
        modifiers.insert(name);
        at = end + 1;
    }
    return modifiers == std::set<std::string>{"alt", "super"} && lower(accelerator.substr(at)) == "r";
}

std::string GnomeCustomShortcutGrabber::whoHasTheKey() const
{
    // Installed schemas are scanned key by key; missing ones are skipped, which lookUp allows
    // without ending the process.
    for (const char* id : keybindingSchemas) {
        Schema schema = lookUp(id);
        if (!schema)
            continue;
        Settings settings(g_settings_new(id));
        gchar** keys = g_settings_schema_list_keys(schema.get());
        std::string found;
        for (gchar** key = keys; key && *key && found.empty(); ++key) {
            GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(schema.get(), *key);
            const GVariantType* type = g_settings_schema_key_get_value_type(schemaKey);
            std::vector<std::string> accelerators;
            // Only string and string-array keys can hold accelerators; keys of other types leave
            // the list empty and never match.
            if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY))
                accelerators = strings(settings.get(), *key);
            else if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING))
                accelerators = {text(settings.get(), *key)};
            g_settings_schema_key_unref(schemaKey);
            // The result is the schema id, a space and the key; a non-empty `found` also stops the
            // key loop.
            if (std::any_of(accelerators.begin(), accelerators.end(), isHotKey))
                found = std::string(id) + ' ' + *key;
        }
        g_strfreev(keys);
        if (!found.empty())
            return found;
    }
    // Then the custom shortcuts, by path. Our own path is skipped, so a shortcut left there
    // earlier is not taken as a clash.
    Settings list(g_settings_new(listSchema));
    for (const std::string& path : strings(list.get(), listKey)) {
        if (path == shortcutPath)
            continue;
        Settings other(g_settings_new_with_path(shortcutSchema, path.c_str()));
        if (isHotKey(text(other.get(), "binding")))
            return "the custom shortcut \"" + text(other.get(), "name") + '"';
    }
    return {};
}

bool GnomeCustomShortcutGrabber::grab(std::function<void()>)
{
    // A second grab changes nothing. The callback is ignored, because presses arrive as runs of
    // the `--toggle` command.
    if (added_)
        return true;
    if (!isAvailable())
        return false;
    if (const std::string other = whoHasTheKey(); !other.empty()) {
        std::fprintf(stderr, "tandry: Alt+Super+R is already a shortcut in GNOME's keyboard settings (%s), so the hot "
                             "key does nothing\n",
                     other.c_str());
        return false;
    }
    Settings shortcut(g_settings_new_with_path(shortcutSchema, shortcutPath));
    // Quoted only where the shell would split it, so the command reads plainly in Settings.
    std::string program = program_;
    // Plain means letters, digits and /._+- only. For example, /usr/bin/tandry stays as it is,
    // while a path with a space goes through g_shell_quote.
    const bool plain = std::all_of(program.begin(), program.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("/._+-", c);
    });
    if (!plain) {
        gchar* quoted = g_shell_quote(program_.c_str());
        program = quoted;
        g_free(quoted);
    }
    const std::string command = program + " --toggle";
    g_settings_set_string(shortcut.get(), "name", "Tandry");
    g_settings_set_string(shortcut.get(), "command", command.c_str());
    g_settings_set_string(shortcut.get(), "binding", binding);

    Settings list(g_settings_new(listSchema));
    std::vector<std::string> paths = strings(list.get(), listKey);
    // The path is appended only when absent, so grabs in later runs never list it twice.
    if (std::find(paths.begin(), paths.end(), shortcutPath) == paths.end()) {
        paths.push_back(shortcutPath);
        setStrings(list.get(), listKey, paths);
    }
    // Written before anything else happens: the settings daemon picks it up from there.
    g_settings_sync();
    // Set only after every write, so ungrab has work to do only once a grab succeeded.
    added_ = true;
    return true;
}

void GnomeCustomShortcutGrabber::ungrab()
{
    if (!added_)
        return;
    // Cleared first, so a second call (such as the destructor after an explicit ungrab) returns at
    // once.
    added_ = false;
    Settings list(g_settings_new(listSchema));
    std::vector<std::string> paths = strings(list.get(), listKey);
    // Only entries equal to our path are removed, and the list is written back only if one was
    // found, leaving other shortcuts untouched.
    const auto ours = std::remove(paths.begin(), paths.end(), std::string(shortcutPath));
    if (ours != paths.end()) {
        paths.erase(ours, paths.end());
        setStrings(list.get(), listKey, paths);
    }
    Settings shortcut(g_settings_new_with_path(shortcutSchema, shortcutPath));
    // Resetting the three keys returns our path to the schema defaults, so nothing of ours stays
    // stored there.
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(shortcut.get(), key);
    g_settings_sync();
}

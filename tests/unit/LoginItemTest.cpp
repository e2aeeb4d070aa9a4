/*
 * Tests the XDG autostart item. The Exec value is checked against desktop entry quoting, and
 * temporary directories show setEnabled writing and removing the entry, isEnabled judging from the
 * file's contents, and failures leaving the item off without raising any error.
 */
#include "desktop/XdgAutostartLoginItem.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(XdgAutostartLoginItem, ExecQuotesAndEscapesThePath)
{
    // Desktop entry rules: inside quotes ", `, $ and \ take a backslash, then the string
    // escape doubles every backslash, and % is written %%.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/tandry", R"("/usr/bin/tandry")"},
        {"/opt/my apps/tandry", R"("/opt/my apps/tandry")"},
        {R"(/tmp/a"b)", R"("/tmp/a\\"b")"},
        {"/tmp/$HOME/`id`", R"("/tmp/\\$HOME/\\`id\\`")"},
        {R"(/tmp/back\slash)", R"("/tmp/back\\\\slash")"},
        {"/tmp/100%/%f", R"("/tmp/100%%/%%f")"},
        {"/tmp/semi;colon & pipe|", R"("/tmp/semi;colon & pipe|")"},
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(XdgAutostartLoginItem::execValue(path), exec) << path.toStdString();
}

TEST(XdgAutostartLoginItem, EnableWritesEntryDisableRemovesIt)
{
    QTemporaryDir dir;
    // The autostart directory does not exist yet, and enabling is expected to create it along with
    // the entry.
    XdgAutostartLoginItem item("/opt/Tandry/tandry", dir.filePath("autostart"));
    EXPECT_FALSE(item.isEnabled());

    item.setEnabled(true);
    ASSERT_TRUE(item.isEnabled());
    QFile entry(dir.filePath("autostart/tandry.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Tandry/tandry\"\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The same icon as the installed launcher's, so the autostart shows Tandry's own.
    EXPECT_TRUE(text.contains("\nIcon=com.halvec.Tandry\n"));

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
}

TEST(XdgAutostartLoginItem, StatusComesFromTheFile)
{
    QTemporaryDir dir;
    XdgAutostartLoginItem item("/usr/bin/tandry", dir.path());
    // An entry counts as enabled only when it has content and is not switched off by Hidden=true
    // or X-GNOME-Autostart-enabled=false. An empty file counts as off.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"[Desktop Entry]\nExec=tandry\n", true},
        {"[Desktop Entry]\nExec=tandry\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=tandry\nX-GNOME-Autostart-enabled=false\n", false},
        {"", false},
    };
    for (const auto& [text, enabled] : cases) {
        QFile f(item.entryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(item.isEnabled(), enabled) << text.toStdString();
    }
}

TEST(XdgAutostartLoginItem, FailuresAreSilent)
{
    QTemporaryDir dir;
    // A plain file where the directory should be makes writing fail. setEnabled must not throw,
    // and isEnabled stays false.
    QFile blocker(dir.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItem blocked("/usr/bin/tandry", dir.filePath("autostart"));
    blocked.setEnabled(true);
    EXPECT_FALSE(blocked.isEnabled());

    // A line break in the path would start a new key in the entry, so such a path is expected to
    // write nothing.
    XdgAutostartLoginItem newline("/tmp/evil\nExec=rm", dir.filePath("other"));
    newline.setEnabled(true);
    EXPECT_FALSE(newline.isEnabled()) << "a path with a line break is never written";
}

// GLib is included first: its headers name members "signals", which Qt's keyword macro would rewrite.
#include <gio/gdesktopappinfo.h>

#include "QuillmereKit/Desktop/LaunchAtLogin.h"
#include "QuillmereKit/Support/SystemError.h"

#include "common/FileTree.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace qm;
using namespace qm::test;

// The login entry, read back the way a desktop reads it: GLib's desktop-entry launcher starts it, and
// the program it starts writes down that it ran, and with how many arguments.
class TestLaunchAtLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Assigning a new
    // directory destroys the previous one, which deletes its tree, so no entry, link or marker
    // file survives into the next row.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        // Only the name is built here. Neither config nor config/autostart exists yet, so enable
        // has to make both, and a test that plants something in the folder must first create it.
        m_folder = QFile::encodeName(m_root->filePath("config/autostart")).toStdString();
    }

    // Each name becomes part of the program's path. The characters are ones that the desktop-entry
    // format, its Exec quoting or a shell could treat specially, so a missing or doubled escape
    // makes the launch fail or start something else.
    void theEntryStartsExactlyTheProgram_data()
    {
        QTest::addColumn<QByteArray>("folderName");
        QTest::addRow("plain") << QByteArray("bin");
        QTest::addRow("spaces") << QByteArray("my programs/new bin");
        QTest::addRow("double quote") << QByteArray("say \"hi\"");
        QTest::addRow("single quote") << QByteArray("it's");
        QTest::addRow("backslashes") << QByteArray("a\\b\\\\c\\");
        QTest::addRow("dollar and backtick") << QByteArray("$HOME`id`$(id)");
        QTest::addRow("shell operators") << QByteArray("a;b&c|d>e<f");
        QTest::addRow("globs, tilde, hash") << QByteArray("~*?[x]#y");
        QTest::addRow("parentheses") << QByteArray("(x)");
        // The folder's name is six literal characters, backslash-s, backslash-n, backslash-t. If
        // the backslashes were written unescaped, a reader of the entry would turn them into a
        // space, a newline and a tab.
        QTest::addRow("escape-looking text") << QByteArray("\\s\\n\\t");
        // Covers UTF-8 sequences of two bytes (C3 A9), three bytes (E2 80 94) and four bytes (F0
        // 9F 93 9D).
        QTest::addRow("non-ASCII") << QByteArray("Programme \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9D");
        QTest::addRow("equals and brackets") << QByteArray("[Desktop Entry]=x");
    }
    // Puts a small script under the odd folder name, enables an entry for it, lets GLib launch
    // that entry and then waits for what the script wrote.
    void theEntryStartsExactlyTheProgram()
    {
        QFETCH(QByteArray, folderName);
        const QByteArray folder = QFile::encodeName(m_root->path()) + "/" + folderName;
        // mkpath is needed rather than a single mkdir, because "my programs/new bin" is two levels
        // deep.
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray program = folder + "/quillmere";
        const QByteArray marker = QFile::encodeName(m_root->filePath("ran"));
        // The script writes its argument count and first argument. A stray extra argument would
        // therefore show as "2:" instead of "1:", and mode 0755 is what lets it be started at all.
        writeFile(program, "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$1\" > \"$QM_LOGIN_MARKER\"\n", 0755);

        AutostartEntry entry(m_folder, program.toStdString());
        QVERIFY(entry.enable().ok());
        QVERIFY(entry.isEnabled());

        // The marker's path travels in the environment, which the launched process inherits, so it
        // does not disturb the argument count being tested. It has to be set before the launch.
        qputenv("QM_LOGIN_MARKER", marker);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.path().c_str());
        QVERIFY2(info, "GLib does not read the entry");
        GError* error = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        // The text is copied and both GLib objects are released before the check, because a
        // failing QVERIFY2 returns from the function at once.
        const QString message = error ? QString::fromUtf8(error->message) : QString();
        g_clear_error(&error);
        g_object_unref(info);
        QVERIFY2(launched, qPrintable(message));
        // The launch does not wait for the script, and the shell creates the marker before printf
        // fills it, so the content is polled for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QByteArray("1:--autostart"), 10000);
    }

    void pathsNoExecLineCanNameAreRefused_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addRow("relative") << QByteArray("bin/quillmere");
        QTest::addRow("empty") << QByteArray();
        // Written as it stands, this path would end the Exec line early and add a second Exec key
        // naming another program.
        QTest::addRow("newline") << QByteArray("/opt/a\nExec=/bin/evil");
        QTest::addRow("carriage return") << QByteArray("/opt/a\rb");
        QTest::addRow("tab") << QByteArray("/opt/a\tb");
        // DEL is 0x7F, above the printable range, so a check for bytes below 0x20 alone would let
        // it through.
        QTest::addRow("delete") << QByteArray("/opt/a\x7f");
        // Desktops' launchers disagree on %% in the program's own path.
        QTest::addRow("field codes") << QByteArray("/opt/%f %U %%/quillmere");
        // The bytes FF and FE occur in no valid UTF-8 text.
        QTest::addRow("not UTF-8") << QByteArray("/opt/\xff\xfe/quillmere");
    }
    void pathsNoExecLineCanNameAreRefused()
    {
        QFETCH(QByteArray, program);
        // Construction takes even a bad path. The refusal comes from enable, with one error type
        // and one sentence for every row, and path() can still be asked afterwards.
        AutostartEntry entry(m_folder, program.toStdString());
        const auto result = entry.enable();
        QVERIFY(!result.ok());
        QVERIFY(result.error().is<LaunchAtLoginError>());
        QCOMPARE(QByteArray(result.error().description().c_str()),
                 QByteArray("The application's location cannot be started at login."));
        QVERIFY(!QFile::exists(QFile::decodeName(QByteArray::fromStdString(entry.path()))));
    }

    void enablingAndDisablingWriteAndRemoveTheEntry()
    {
        // The program need not exist, since this test only writes its path and never launches it.
        AutostartEntry entry(m_folder, "/usr/bin/quillmere");
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.disable().ok()); // no folder at all yet
        QVERIFY(entry.enable().ok());  // makes the missing folders
        QVERIFY(entry.isEnabled());
        // The newlines on both sides make this a match of the whole line: the path is quoted even
        // without special characters, and --autostart is the only argument.
        QVERIFY(readFile(QByteArray::fromStdString(entry.path())).contains("\nExec=\"/usr/bin/quillmere\" --autostart\n"));
        QVERIFY(entry.enable().ok()); // again: replaces it
        QVERIFY(entry.disable().ok());
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.disable().ok()); // already gone
        // Nothing but the entry was left behind.
        QCOMPARE(QDir(QFile::decodeName(QByteArray::fromStdString(m_folder))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void aPlantedLinkIsReplacedNeverWrittenThrough()
    {
        AutostartEntry entry(m_folder, "/usr/bin/quillmere");
        // The folder must exist before a link can be planted in it, so both levels are made here,
        // parent first.
        makeFolder(QFile::encodeName(m_root->filePath("config")));
        makeFolder(QByteArray::fromStdString(m_folder));
        const QByteArray victim = QFile::encodeName(m_root->filePath("victim"));
        writeFile(victim, "keep me");
        QVERIFY(::symlink(victim.constData(), entry.path().c_str()) == 0);

        QVERIFY(entry.enable().ok());
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        struct stat status {};
        // lstat examines the name itself. stat would follow a surviving link to the victim and
        // also report a regular file.
        QVERIFY(::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode));

        // enable left a regular file here, and symlink fails on an existing name, so the file goes
        // first.
        QVERIFY(::unlink(entry.path().c_str()) == 0);
        QVERIFY(::symlink(victim.constData(), entry.path().c_str()) == 0);
        QVERIFY(entry.disable().ok());
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        // A failing lstat shows that the link itself is gone, while the victim kept its text.
        QVERIFY(::lstat(entry.path().c_str(), &status) != 0);
    }

    void oddThingsInTheEntrysPlace()
    {
        AutostartEntry entry(m_folder, "/usr/bin/quillmere");
        makeFolder(QFile::encodeName(m_root->filePath("config")));
        makeFolder(QByteArray::fromStdString(m_folder));

        // A FIFO is never read (that would block) and is replaced by a real entry.
        QVERIFY(::mkfifo(entry.path().c_str(), 0644) == 0);
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.enable().ok());
        QVERIFY(entry.isEnabled());

        // The user's own override switches it off.
        writeFile(QByteArray::fromStdString(entry.path()), "[Desktop Entry]\nExec=/usr/bin/quillmere\nHidden = true\n");
        // Spaces around the equals sign do not hide the key.
        QVERIFY(!entry.isEnabled());
        writeFile(QByteArray::fromStdString(entry.path()), "[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n");
        // Hidden counts only inside the [Desktop Entry] group. The entry also counts as enabled
        // although its Exec names another program.
        QVERIFY(entry.isEnabled());

        // A folder is neither replaced nor removed.
        QVERIFY(::unlink(entry.path().c_str()) == 0);
        makeFolder(QByteArray::fromStdString(entry.path()));
        // The braces run enable and then disable, in that order, before the loop body starts, so
        // disable is tried even though enable has failed.
        for (const auto& result : {entry.enable(), entry.disable()}) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().as<LaunchAtLoginError>()->kind, LaunchAtLoginError::notAFile);
        }
        QVERIFY(!entry.isEnabled());
    }

    // An absolute XDG_CONFIG_HOME is used as given. With an unset or relative one the folder falls
    // back to .config under HOME, and autostart is appended in both cases.
    void theFolderFollowsTheBaseDirectoryRules_data()
    {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("set") << QByteArray("/x/config") << QByteArray("/x/config/autostart");
        QTest::addRow("unset") << QByteArray() << QByteArray("/home/u/.config/autostart");
        QTest::addRow("relative") << QByteArray("config") << QByteArray("/home/u/.config/autostart");
    }
    void theFolderFollowsTheBaseDirectoryRules()
    {
        QFETCH(QByteArray, configHome);
        QFETCH(QByteArray, expected);
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Remembers whether the variable existed, so that one set to an empty value is restored as
        // empty and not removed.
        const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", "/home/u");
        if (configHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome);
        const auto folder = AutostartEntry::standardFolder();
        // The environment is put back before the comparison, since a failing QCOMPARE returns and
        // would leave later rows with the changed HOME.
        qputenv("HOME", oldHome);
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(QByteArray::fromStdString(folder), expected);
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::string m_folder;
};

QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_LaunchAtLogin.moc"

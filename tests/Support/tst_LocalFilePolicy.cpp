/*
 * Checks LocalFilePolicy at two levels: isProtected() judges a path by its names alone, while
 * openAbsolute() also walks real files and hands back a descriptor. Tests that expect a refusal
 * mostly go through openFailure(), which reduces an attempt to an optional error. Two kinds matter
 * throughout: denied for protected names, links and entries that cannot be opened as asked, and
 * invalidPath for malformed URLs and for the wrong type of file.
 */
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

namespace {

// An empty result means the open succeeded; the descriptor is closed here, so callers have nothing
// to release.
std::optional<WorkspaceError> openFailure(const QUrl& url, bool directory = false, bool allowingAppConfiguration = false)
{
    auto opened = LocalFilePolicy::openAbsolute(url, directory, allowingAppConfiguration);
    if (opened) {
        ::close(*opened);
        return std::nullopt;
    }
    // Returned by value, since `opened` and the error it holds end with this function.
    return *opened.error().as<WorkspaceError>();
}

// Masking with S_IFMT drops the permission bits, so S_IFREG | 0644 comes back as plain S_IFREG. A
// failed fstat gives 0, which equals neither of the types compared below.
mode_t typeOf(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

} // namespace

class TestLocalFilePolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void protectedNames_data()
    {
        QTest::addColumn<QString>("path");
        // The expected answer without the allowance for application configuration; the next column
        // is the answer with it.
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("allowingAppConfiguration");
        QTest::addRow("ssh in any case") << "/home/a/.SSH/config" << true << true;
        QTest::addRow("env variant") << "/home/a/project/.env.production" << true << true;
        QTest::addRow("pem upper case") << "/home/a/certs/server.PEM" << true << true;
        QTest::addRow("keychain db") << "/home/a/Keychains/login.keychain-db" << true << true;
        // The file name is harmless here: a protected folder anywhere above it is enough.
        QTest::addRow("below a protected folder") << "/home/a/.config/tool/settings.json" << true << true;
        QTest::addRow("key suffix") << "/srv/tls.key" << true << true;
        QTest::addRow("git folder") << "/src/repo/.git/config" << true << true;
        // This row and the next are near misses of the .env rule, which must not catch every name
        // that resembles it.
        QTest::addRow("envrc") << "/home/a/project/.envrc" << false << false;
        QTest::addRow("env without dot") << "/home/a/project/env" << false << false;
        QTest::addRow("root") << "/" << false << false;
        // The only row where the two answers differ: the allowance lifts the protection.
        QTest::addRow("app configuration") << "/home/a/.var/Quillmere/notes.txt" << true << false;
        // The allowance covers the application's folder, not a protected name below it, so this
        // stays protected either way.
        QTest::addRow("token below app configuration") << "/data/Quillmere/token" << true << true;
    }
    void protectedNames()
    {
        QFETCH(QString, path);
        QFETCH(bool, strict);
        QFETCH(bool, allowingAppConfiguration);
        const QUrl url = QUrl::fromLocalFile(path);
        QCOMPARE(LocalFilePolicy::isProtected(url), strict);
        // Passing false must match leaving the argument out, which pins the strict answer as the
        // default.
        QCOMPARE(LocalFilePolicy::isProtected(url, false), strict);
        QCOMPARE(LocalFilePolicy::isProtected(url, true), allowingAppConfiguration);
        // The variant that takes a plain string has to agree with the one that takes a URL.
        QCOMPARE(LocalFilePolicy::isProtectedPath(path.toStdString(), true), allowingAppConfiguration);
    }

    void pathsAreLeftAsTheyAre()
    {
        const QUrl url = QUrl::fromLocalFile("/tmp/x");
        QCOMPARE(LocalFilePolicy::systemPath(url), url);
    }

    void opensOrdinaryFilesAndFolders()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("folder/inner"));
        QFile file(dir.filePath("folder/inner/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();

        auto opened = LocalFilePolicy::openAbsolute(QUrl::fromLocalFile(file.fileName()), false, false);
        QVERIFY(opened.ok());
        QCOMPARE(typeOf(*opened), mode_t(S_IFREG));
        // Close-on-exec keeps the descriptor from being inherited by a program this process
        // starts.
        QVERIFY(::fcntl(*opened, F_GETFD) & FD_CLOEXEC);
        ::close(*opened);

        auto folder = LocalFilePolicy::openAbsolute(QUrl::fromLocalFile(dir.filePath("folder")), true, false);
        QVERIFY(folder.ok());
        QCOMPARE(typeOf(*folder), mode_t(S_IFDIR));
        ::close(*folder);

        // Without `directory` the last component must be a regular file: a folder is refused.
        auto asFile = LocalFilePolicy::openAbsolute(QUrl::fromLocalFile(dir.filePath("folder")), false, false);
        QVERIFY(!asFile.ok());
        QCOMPARE(*asFile.error().as<WorkspaceError>(), WorkspaceError{WorkspaceError::invalidPath});

        // Not the mirror image of the case above: a folder opened as a file is invalidPath, but a
        // file opened as a folder is denied. A missing entry is denied as well, so that kind does
        // not tell a caller whether the path exists.
        QCOMPARE(openFailure(QUrl::fromLocalFile(file.fileName()), true), WorkspaceError{WorkspaceError::denied});
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("missing"))), WorkspaceError{WorkspaceError::denied});
    }

    // Opening a terminal, serial line or tape node can act on it: anything but a regular file is
    // refused before it is opened.
    void onlyARegularFileIsOpened()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("pipe");
        // Nobody writes to this pipe, so a blocking open for reading would hang instead of
        // failing. The test finishes only if the type is found out another way first.
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        QDir(dir.path()).mkpath("folder");
        const auto notAFile = std::optional<WorkspaceError>(WorkspaceError{WorkspaceError::invalidPath});
        QCOMPARE(openFailure(QUrl::fromLocalFile(fifo)), notAFile);
        QCOMPARE(openFailure(QUrl::fromLocalFile("/dev/null")), notAFile);
        QCOMPARE(openFailure(QUrl::fromLocalFile("/dev/tty")), notAFile);
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("folder"))), notAFile);
        // The same folder opens once a directory is asked for, so the refusal above was about its
        // type and not its location.
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("folder")), true), std::optional<WorkspaceError>());
    }

    void linksAreNeverFollowed()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("real"));
        QFile file(dir.filePath("real/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // One link stands for a folder and the next for a file, so links are tried both in the
        // middle of a path and at its end.
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("linked")));
        QVERIFY(QFile::link(dir.filePath("real/a.txt"), dir.filePath("real/b.txt")));

        const auto denied = std::optional<WorkspaceError>(WorkspaceError{WorkspaceError::denied});
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("linked/a.txt"))), denied);
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("linked")), true), denied);
        // A real folder opened as a file gives invalidPath, but a link to one gives denied: the
        // link is refused as a link, whatever it points to.
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("linked")), false), denied);
        QCOMPARE(openFailure(QUrl::fromLocalFile(dir.filePath("real/b.txt"))), denied);
    }

    void refusals_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<int>("expected");
        // Refused even though a directory is asked for, because the root has no component to open.
        QTest::addRow("root") << QUrl::fromLocalFile("/") << true << int(WorkspaceError::invalidPath);
        QTest::addRow("web address") << QUrl("https://example.com/a.txt") << false << int(WorkspaceError::invalidPath);
        QTest::addRow("relative file url") << QUrl("file:a.txt") << false << int(WorkspaceError::invalidPath);
        // The URL has the file scheme but names a host, so its path does not belong to this
        // machine.
        QTest::addRow("remote host") << QUrl("file://server/share/a.txt") << false << int(WorkspaceError::invalidPath);
        QTest::addRow("dot dot") << QUrl("file:///tmp/../etc/hostname") << false << int(WorkspaceError::invalidPath);
        QTest::addRow("dot") << QUrl("file:///tmp/./x") << false << int(WorkspaceError::invalidPath);
        // %00 decodes to a null byte. Passed on as a C string, the path would end there and name
        // /tmp/a instead.
        QTest::addRow("nul") << QUrl("file:///tmp/a%00b/c") << false << int(WorkspaceError::invalidPath);
        QTest::addRow("protected") << QUrl::fromLocalFile("/tmp/.ssh/id") << false << int(WorkspaceError::denied);
        // The path breaks both rules, and denied shows that the protected name is reported ahead
        // of the traversal.
        QTest::addRow("protected wins over traversal") << QUrl("file:///tmp/../x.pem") << false << int(WorkspaceError::denied);
    }
    void refusals()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, directory);
        QFETCH(int, expected);
        // The kind travels through the table as an int and is turned back into the enum here.
        QCOMPARE(openFailure(url, directory), std::optional<WorkspaceError>(WorkspaceError{WorkspaceError::Kind(expected)}));
    }

    void errorSentences()
    {
        QCOMPARE(WorkspaceError{WorkspaceError::reselectionRequired}.description(),
                 std::string("Select the workspace again. Its bookmark or folder identity changed."));
        QCOMPARE(WorkspaceError{WorkspaceError::invalidPath}.description(),
                 std::string("Choose an ordinary file or folder without links or traversal."));
        QCOMPARE(WorkspaceError{WorkspaceError::denied}.description(),
                 std::string("This location is protected or access was denied. Choose another location."));
        // The three escaped bytes are the UTF-8 form of the curly apostrophe U+2019. The letter
        // after them is no hex digit, so the last escape ends where it should.
        QCOMPARE(WorkspaceError{WorkspaceError::fullAccessDisabled}.description(),
                 std::string("Use the chat\xE2\x80\x99s explicit Full access risk confirmation."));
        QCOMPARE(WorkspaceError{WorkspaceError::closed}.description(),
                 std::string("Workspace access has ended. Select access again."));
    }
};

QTEST_GUILESS_MAIN(TestLocalFilePolicy)
#include "tst_LocalFilePolicy.moc"

/*
 * Runs LegacyLocalImport's two steps against real files, links, directories and pipes: open()
 * turns a URL into a descriptor or a refusal, and read() turns a descriptor into the file's bytes.
 * The path cases go through openAndRead(), which folds both steps into one string to compare. The
 * size and file-type cases call read() on descriptors they opened themselves, so the path rules
 * play no part there. read() leaves its descriptor open, so whoever opened it has to close it.
 */
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/LegacyLocalImport.h"
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The QFile is destroyed on return, which flushes and closes it, so a test can open the path by
// name straight afterwards. A failure ends the whole test program, because qFatal aborts.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write %s", path.c_str());
}

QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// What open() gives for `path`: the file's content, or the error's kind as text.
std::string openAndRead(const fs::path& path, const fs::path& applicationData)
{
    auto fd = LegacyLocalImport::open(fileUrl(path), applicationData);
    if (!fd) {
        auto* refusal = fd.error().as<WorkspaceError>();
        // The number is the enum value of the kind, so expected strings have to be built from the
        // same enumerator. An error of another type gives a text that no "refused" expectation can
        // match.
        return refusal ? "refused " + std::to_string(int(refusal->kind)) : "other error";
    }
    auto content = LegacyLocalImport::read(*fd);
    ::close(*fd);
    return content ? *content : "unreadable";
}

// A success, an error of another type and a LocalPrivacyError of another kind all give false, so a
// test using this pins the exact reason.
bool isInvalidRecord(const Result<std::string>& result)
{
    if (result)
        return false;
    auto* local = result.error().as<LocalPrivacyError>();
    return local && local->kind == LocalPrivacyError::invalidRecord;
}

} // namespace

// Qt Test runs the private slots as cases. A slot ending in _data only fills a table, and the slot
// of the same name then runs once for each row.
class TestLegacyLocalImport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theDataFolderIsTheXdgDataHome()
    {
        // With XDG_DATA_HOME unset this would shrink to the relative path "Quillmere", so the case
        // presupposes a session that sets the variable.
        const fs::path expected = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Quillmere";
        QCOMPARE(QString::fromStdString(ApplicationDataFolder::location().string()),
                 QString::fromStdString(expected.string()));
        QCOMPARE(QString::fromStdString(ApplicationDataFolder::localDataRoot().string()),
                 QString::fromStdString((expected / "Local").string()));
    }

    void theOwnDataFolderIsReachableDespiteTheFilePolicy()
    {
        // The real one, under the private ~/.local of this test session.
        const fs::path data = ApplicationDataFolder::location();
        writeFile(data / "agents.json", "[]");
        // The policy calls this file protected even with its allowance switched on, so the
        // successful open below must come from the import's own exception.
        QVERIFY(LocalFilePolicy::isProtected(fileUrl(data / "agents.json"), true));
        QCOMPARE(openAndRead(data / "agents.json", data), std::string("[]"));
        // Without a second argument open() has to accept the application's own folder too.
        QCOMPARE(LegacyLocalImport::open(fileUrl(data / "agents.json")).ok(), true);
        // The exception reaches files in subfolders, not just direct children.
        writeFile(data / "old" / "scheduled-tasks.json", "{}");
        QCOMPARE(openAndRead(data / "old" / "scheduled-tasks.json", data), std::string("{}"));
    }

    void theExceptionCoversNothingElse_data()
    {
        QTest::addColumn<QString>("relative"); // under the temporary home
        QTest::addColumn<int>("refusal");
        QTest::addRow("another application's data") << ".local/share/Other/agents.json" << int(WorkspaceError::denied);
        QTest::addRow("a protected name inside") << ".local/share/Quillmere/credentials.json"
                                                 << int(WorkspaceError::denied);
        QTest::addRow("a key file inside") << ".local/share/Quillmere/x.pem" << int(WorkspaceError::denied);
        // The target is the agents.json that may be opened by its own name, so it is the link that
        // gets refused.
        QTest::addRow("a link inside") << ".local/share/Quillmere/link.json" << int(WorkspaceError::denied);
        QTest::addRow("a link to a folder inside") << ".local/share/Quillmere/linked/agents.json"
                                                   << int(WorkspaceError::denied);
        // As text this path starts with the data folder but resolves to Other/agents.json. A plain
        // prefix check would let it through.
        QTest::addRow("climbing out") << ".local/share/Quillmere/../Other/agents.json"
                                      << int(WorkspaceError::invalidPath);
        QTest::addRow("the data folder itself") << ".local/share/Quillmere" << int(WorkspaceError::denied);
    }
    void theExceptionCoversNothingElse()
    {
        QFETCH(QString, relative);
        QFETCH(int, refusal);
        QTemporaryDir home;
        const fs::path base(home.path().toStdString());
        // Passed to open() as the application data folder, so each row is judged against this
        // temporary home and not the real one.
        const fs::path data = base / ".local/share/Quillmere";
        writeFile(data / "agents.json", "[]");
        writeFile(data / "credentials.json", "{}");
        writeFile(data / "x.pem", "{}");
        // The file exists, so the rows that lead to it, directly, through the linked folder or by
        // climbing out, cannot be refused merely because nothing is there.
        writeFile(base / ".local/share/Other/agents.json", "[]");
        fs::create_symlink(data / "agents.json", data / "link.json");
        fs::create_symlink(base / ".local/share/Other", data / "linked");
        QCOMPARE(openAndRead(base / relative.toStdString(), data), "refused " + std::to_string(refusal));
    }

    void aDataFolderReachedThroughALinkIsRefused()
    {
        QTemporaryDir home;
        const fs::path base(home.path().toStdString());
        writeFile(base / "elsewhere/agents.json", "[]");
        fs::create_directories(base / ".local/share");
        // Here the data folder itself is the link. The requested path lies below it by name, yet
        // the bytes would come from another folder, so the exception must not apply.
        fs::create_symlink(base / "elsewhere", base / ".local/share/Quillmere");
        QCOMPARE(openAndRead(base / ".local/share/Quillmere/agents.json", base / ".local/share/Quillmere"),
                 "refused " + std::to_string(int(WorkspaceError::denied)));
    }

    void pathsElsewhereFollowTheFilePolicy()
    {
        QTemporaryDir folder;
        const fs::path base(folder.path().toStdString());
        writeFile(base / "export/agents.json", "[1]");
        QCOMPARE(openAndRead(base / "export/agents.json", ApplicationDataFolder::location()), std::string("[1]"));
    }

    void readsAWholeFileOfAtMostFourMebibytes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("empty") << 0 << true;
        QTest::addRow("one chunk and a byte") << 8'193 << true;
        // 4 * 1024 * 1024 = 4,194,304 is the largest accepted size; the next row exceeds it by a
        // single byte.
        QTest::addRow("exactly 4 MiB") << 4'194'304 << true;
        QTest::addRow("one byte more") << 4'194'305 << false;
    }
    void readsAWholeFileOfAtMostFourMebibytes()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        QTemporaryDir folder;
        const fs::path path = fs::path(folder.path().toStdString()) / "tasks.json";
        std::string bytes(std::size_t(size), 'x');
        // Marks every 997th byte with a letter that depends on its position: 0 gives 'a', 997
        // gives 'j' (997 % 26 = 9), 1994 gives 's'. Chunks that were dropped, repeated or swapped
        // would then show up in the comparison, which a run of equal bytes would hide.
        for (std::size_t index = 0; index < bytes.size(); index += 997)
            bytes[index] = char('a' + index % 26);
        writeFile(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto content = LegacyLocalImport::read(fd);
        if (accepted) {
            QVERIFY(content.ok());
            QVERIFY(*content == bytes);
            QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(size)); // at the end, and still open
        } else {
            // A file over the limit is an error, not a shortened result.
            QVERIFY(isInvalidRecord(content));
        }
        ::close(fd);
    }

    void onlyAPlainSingleLinkFileIsRead()
    {
        QTemporaryDir folder;
        const fs::path base(folder.path().toStdString());
        writeFile(base / "agents.json", "[]");
        // The second name raises the file's link count to 2. After that even the original name is
        // refused, since the count belongs to the file and not to the path.
        fs::create_hard_link(base / "agents.json", base / "second-name.json");
        int fd = ::open((base / "agents.json").c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(isInvalidRecord(LegacyLocalImport::read(fd)));
        ::close(fd);

        fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(isInvalidRecord(LegacyLocalImport::read(fd)));
        ::close(fd);

        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        // The write end is still open and nothing was written, so a blocking read of this pipe
        // would wait forever. The refusal has to come before any attempt to read data.
        QVERIFY(isInvalidRecord(LegacyLocalImport::read(pipeEnds[0])));
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);

        // A descriptor that was never valid gives the same error kind as a wrong file type.
        QVERIFY(isInvalidRecord(LegacyLocalImport::read(-1)));
    }
};

QTEST_GUILESS_MAIN(TestLegacyLocalImport)
#include "tst_LegacyLocalImport.moc"

/*
 * Runs the workspace's read, list, search and edit operations on a real folder tree and compares
 * the JSON result, or a short name for the error, with what is expected. Before each test init()
 * makes two sibling folders: root, which the workspace is opened on, and outside, which lies
 * beyond it. An operation reads the clock whenever it tests for cancellation, so a test can pass
 * in a clock of its own and change files, cancel or let the deadline pass in the middle of a call.
 * Edits write to a scratch file and rename it into place, so their tests look for leftovers too.
 */
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include "common/FileTree.h"

#include <QtTest>

#include <grp.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {

using Read = ToolOperation::ReadFile;
using List = ToolOperation::ListDirectory;
using Search = ToolOperation::Search;
using Edit = ToolOperation::EditFile;

const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The result text, or the error as "!<name>".
QString run(const Workspace& workspace, ToolOperation::Value operation, const OperationCancellation& cancellation)
{
    const auto result = workspace.execute(ToolOperation{std::move(operation)}, cancellation);
    if (result.ok())
        return QString::fromStdString(*result);
    if (const auto* harness = result.error().as<HarnessError>()) {
        // Codes without a case of their own share "!harness", so a test that needs to tell a
        // further code apart has to add it here.
        switch (harness->code) {
        case HarnessError::Code::accessDenied: return "!accessDenied";
        case HarnessError::Code::staleWorkspace: return "!staleWorkspace";
        case HarnessError::Code::staleFile: return "!staleFile";
        case HarnessError::Code::unsafePath: return "!unsafePath";
        case HarnessError::Code::shellDisabled: return "!shellDisabled";
        case HarnessError::Code::limit: return "!limit";
        case HarnessError::Code::interruptedMutation: return "!interruptedMutation";
        default: return "!harness";
        }
    }
    if (result.error().is<CancellationError>())
        return "!cancelled";
    if (result.error().is<WorkspaceError>())
        return "!workspace";
    return "!other";
}

QString run(const Workspace& workspace, ToolOperation::Value operation)
{
    const OperationCancellation cancellation;
    return run(workspace, std::move(operation), cancellation);
}

Json parsed(const QString& text)
{
    auto json = parseJson(text.toStdString());
    // An error name such as "!staleFile" is not JSON, so parsed(run(...)) also stops on an
    // operation that failed; qFatal ends the whole program, not just the test.
    if (!json)
        qFatal("not JSON: %s", qPrintable(text.left(200)));
    return *json;
}

QStringList strings(const Json& array)
{
    QStringList list;
    for (const auto& item : array)
        list << QString::fromStdString(item.get<std::string>());
    return list;
}

std::string hashOf(const QByteArray& bytes) { return Workspace::hash(std::string_view(bytes.constData(), std::size_t(bytes.size()))); }

// A continuous clock that runs `hook` each time the work reads it (at every cancellation test).
ContinuousClockSource hooked(std::function<void()> hook)
{
    // The hook runs before the time is taken, so its changes are on disk when the operation goes
    // on. The time itself is the real one: a hook changes files or cancels, but does not make the
    // deadline pass by itself.
    return [hook = std::move(hook)] {
        hook();
        return ContinuousClock::now();
    };
}

// Whether this process holds `file` open.
bool isOpenHere(const QByteArray& file)
{
    // Each entry here is a link to what the descriptor refers to. An entry whose link cannot be
    // read is passed over, as a descriptor may be gone again since the names were listed.
    for (const auto& fd : namesIn("/proc/self/fd")) {
        char target[4096];
        const ssize_t length = ::readlink("/proc/self/fd/" + fd, target, sizeof target);
        if (length > 0 && QByteArray(target, length) == file)
            return true;
    }
    return false;
}

// Looks at the prefix alone, so a user's file named that way counts too; the test that plants such
// files does not call it.
bool hasScratchFile(const QByteArray& folder)
{
    for (const auto& name : namesIn(folder))
        if (name.startsWith(".qm-scratch-"))
            return true;
    return false;
}

} // namespace

class TestWorkspaceFileOperations : public QObject {
    Q_OBJECT

    ScratchTree m_base;
    std::shared_ptr<const Workspace> m_workspace;

    // path("") ends in a slash; where a folder's own name is needed, as for Workspace::open,
    // callers take it off with chopped(1).
    QByteArray path(const QByteArray& relative) const { return m_base.path() + "/root/" + relative; }
    QByteArray outside(const QByteArray& relative) const { return m_base.path() + "/outside/" + relative; }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row as well, so files from one row cannot show up
        // in the next.
        m_base.renew();
        makeFolder(path(""));
        makeFolder(outside(""));
        auto workspace = Workspace::open(QUrl::fromLocalFile(QFile::decodeName(path("").chopped(1))), false);
        QVERIFY(workspace.ok());
        m_workspace = *workspace;
    }

    void readExactResult()
    {
        writeFile(path("notes.txt"), "a/b\n\xc3\xa9");
        // Offsets count bytes: four for "a/b" with its line break and two for the accented letter
        // make 6. The expected text also fixes the key order, the escaped slash and the accented
        // letter left as raw UTF-8.
        QCOMPARE(run(*m_workspace, Read{"notes.txt", 0, 100}),
                 "{\"hash\":\"" + QString::fromStdString(hashOf("a/b\n\xc3\xa9"))
                     + "\",\"next_offset\":6,\"offset\":0,\"text\":\"a\\/b\\n\xc3\xa9\",\"truncated\":false,\"untrusted\":true}");
    }

    void readPages_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("truncated");
        QTest::addRow("empty file") << QByteArray() << 0 << 100 << QByteArray() << 0 << 0 << false;
        // An offset past the end is pulled back to the size, so both offset and next_offset are 3,
        // not 10.
        QTest::addRow("offset beyond the end") << QByteArray("abc") << 10 << 100 << QByteArray() << 3 << 3 << false;
        QTest::addRow("16 KiB per call whatever the limit")
            << QByteArray(40'000, 'x') << 0 << 32'768 << QByteArray(16'384, 'x') << 0 << 16'384 << true;
        // 40,000 - 32,768 leaves 7,232 bytes, less than the 16 KiB cap, so this page reaches the
        // end and is not truncated.
        QTest::addRow("last page") << QByteArray(40'000, 'x') << 32'768 << 32'768 << QByteArray(7'232, 'x') << 32'768 << 40'000 << false;
        // Of the three-byte character just the first byte fits in the page; it becomes one
        // replacement character. next_offset is still 3, since it counts bytes of the file and not
        // of the text. The literal is split before "bb" because the hexadecimal escape would take
        // those letters as digits.
        QTest::addRow("page ends inside a character")
            << QByteArray("aa\xe2\x82\xac" "bb") << 0 << 3 << QByteArray("aa\xef\xbf\xbd") << 0 << 3 << true;
        // The two remaining bytes of the character become a replacement each, and next_offset is
        // the file's length, 2 + 3 + 2 = 7.
        QTest::addRow("page starts inside a character") << QByteArray("aa\xe2\x82\xac" "bb") << 3 << 10
                                                        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd" "bb") << 3 << 7 << false;
    }
    void readPages()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, offset);
        QFETCH(int, limit);
        QFETCH(QByteArray, text);
        QFETCH(int, start);
        QFETCH(int, next);
        QFETCH(bool, truncated);
        writeFile(path("file.txt"), content);
        const Json result = parsed(run(*m_workspace, Read{"file.txt", offset, limit}));
        QCOMPARE(QByteArray::fromStdString(result["text"].get<std::string>()), text);
        QCOMPARE(result["offset"].get<int>(), start);
        QCOMPARE(result["next_offset"].get<int>(), next);
        QCOMPARE(result["truncated"].get<bool>(), truncated);
        QCOMPARE(result["hash"].get<std::string>(), hashOf(content)); // always the whole file
        QCOMPARE(result["untrusted"].get<bool>(), true);
    }

    void readRefusesWhatIsNotText_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("NUL byte") << QByteArray("a\0b", 3);
        QTest::addRow("not UTF-8") << QByteArray("caf\xe9");
        // A character cut by the end of the file is refused, while one cut by the end of a page is
        // not: the encoding is judged on the whole file.
        QTest::addRow("truncated sequence") << QByteArray("ab\xe2\x82");
    }
    void readRefusesWhatIsNotText()
    {
        QFETCH(QByteArray, content);
        writeFile(path("binary"), content);
        QCOMPARE(run(*m_workspace, Read{"binary", 0, 100}), QString("!unsafePath"));
    }

    void aFileThatChangesWhileReadIsReported()
    {
        // The call asks for 100 bytes, but the hash covers the whole file, so all 20,000 are read
        // and there is time for a change between chunks.
        writeFile(path("growing.log"), QByteArray(20'000, 'g'));
        int reads = 0;
        const OperationCancellation cancellation(hooked([&] {
            if (++reads == 3) // between two chunks
                writeFile(path("growing.log"), QByteArray(30'000, 'h'), 0644);
        }));
        QCOMPARE(run(*m_workspace, Read{"growing.log", 0, 100}, cancellation), QString("!staleFile"));
    }

    void aFolderMovedOutWhileItsFileIsReadIsRefused()
    {
        struct utsname system {};
        ::uname(&system);
        // fromString() stops at the first part that is no number, so a release such as
        // "5.6.0-generic" compares as 5.6.0 and is not skipped.
        if (QVersionNumber::fromString(QString::fromLatin1(system.release)) < QVersionNumber(5, 6))
            QSKIP("the kernel has no openat2, the second guard");
        makeFolder(path("sub"));
        writeFile(path("sub/file.txt"), QByteArray(20'000, 'x'));
        int reads = 0;
        const OperationCancellation cancellation(hooked([&] {
            // The open descriptor stays valid after the rename, so the remaining chunks could
            // still be read; the refusal has to come from checking where the file now is.
            if (++reads == 3) // between two chunks
                QVERIFY(::rename(path("sub").constData(), outside("sub").constData()) == 0);
        }));
        QCOMPARE(run(*m_workspace, Read{"sub/file.txt", 0, 100}, cancellation), QString("!unsafePath"));
    }

    void listing()
    {
        for (const char* name : {"b.txt", "B.txt", ".hidden", "x.app", "y.PKG", "z.Framework", "dist", "sub.bundle"})
            writeFile(path(name), "x");
        // Folder names are compared with case: node_modules is left out, Node_modules is listed.
        for (const char* name : {"a", "node_modules", "Node_modules", "target", "build", "Library", ".git", "secrets"})
            makeFolder(path(name));
        writeFile(path("id_rsa"), "k");
        writeFile(path("hard1"), "h");
        // The second link raises the count on both names, so neither hard1 nor hard2 is listed.
        QVERIFY(::link(path("hard1").constData(), path("hard2").constData()) == 0);
        QVERIFY(::symlink("b.txt", path("link").constData()) == 0);
        QVERIFY(::mkfifo(path("fifo").constData(), 0600) == 0);
        writeFile(path("\xff-not-utf8"), "x");
        writeFile(path("\xc3\xa9t\xc3\xa9"), "x");

        const QString text = run(*m_workspace, List{"", 0, 100});
        const Json result = parsed(text);
        // Sorted by byte value: upper case comes before lower case, and the name that starts with
        // a non-ASCII byte comes last.
        QCOMPARE(strings(result["entries"]), QStringList({"B.txt", "Node_modules", "a", "b.txt", "secrets", "\u00e9t\u00e9"}));
        QCOMPARE(result["omitted"].get<bool>(), true);
        QCOMPARE(result["next_offset"].get<int>(), 6);
        QCOMPARE(result["truncated"].get<bool>(), false);
        QCOMPARE(result["untrusted"].get<bool>(), true);
        QCOMPARE(run(*m_workspace, List{".", 0, 100}), text);
    }

    void listingOnlyHiddenFiles()
    {
        makeFolder(path("sub"));
        writeFile(path("sub/.a"), "x");
        writeFile(path("sub/.b"), "x");
        // omitted is the sole difference between a folder with nothing in it and one whose
        // contents are all held back.
        QCOMPARE(run(*m_workspace, List{"sub", 0, 100}),
                 QString(R"({"entries":[],"next_offset":0,"omitted":true,"truncated":false,"untrusted":true})"));
        makeFolder(path("empty"));
        QCOMPARE(run(*m_workspace, List{"empty", 0, 100}),
                 QString(R"({"entries":[],"next_offset":0,"omitted":false,"truncated":false,"untrusted":true})"));
    }

    void listingPages_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("truncated");
        QTest::addRow("sixth and seventh") << 5 << 2 << QStringList({"f5", "f6"}) << 7 << true;
        QTest::addRow("the rest") << 8 << 5 << QStringList({"f8", "f9"}) << 10 << false;
        // Unlike a read, a listing returns an offset beyond the end as it came: 20, not 10.
        QTest::addRow("beyond the end") << 20 << 2 << QStringList() << 20 << false;
    }
    void listingPages()
    {
        QFETCH(int, offset);
        QFETCH(int, limit);
        QFETCH(QStringList, entries);
        QFETCH(int, next);
        QFETCH(bool, truncated);
        for (int i = 0; i < 10; ++i)
            writeFile(path("f" + QByteArray::number(i)), "x");
        const Json result = parsed(run(*m_workspace, List{"", offset, limit}));
        QCOMPARE(strings(result["entries"]), entries);
        QCOMPARE(result["next_offset"].get<int>(), next);
        QCOMPARE(result["truncated"].get<bool>(), truncated);
        QCOMPARE(result["omitted"].get<bool>(), false);
    }

    void listingExaminesAtMost1000Entries()
    {
        makeFolder(path("many"));
        for (int i = 0; i < 1'001; ++i)
            writeFile(path("many/n" + QByteArray::number(10'000 + i)), "");
        const Json result = parsed(run(*m_workspace, List{"many", 0, 1'000}));
        QCOMPARE(result["entries"].size(), std::size_t(1'000));
        // The file left over is reported through omitted; truncated stays false although the
        // folder holds more than was returned.
        QCOMPARE(result["omitted"].get<bool>(), true);
        QCOMPARE(result["truncated"].get<bool>(), false);
    }

    void anOversizedResultIsReplaced()
    {
        makeFolder(path("long"));
        // 200 names of 204 bytes make 40,800 bytes, over the limit of 32,768 before any
        // punctuation is counted.
        for (int i = 0; i < 200; ++i)
            writeFile(path("long/" + QByteArray::number(1'000 + i) + QByteArray(200, 'n')), "");
        // The result is replaced as a whole, not cut, so the caller still gets valid JSON; the
        // entries and next_offset are gone with it.
        QCOMPARE(run(*m_workspace, List{"long", 0, 1'000}),
                 QString(R"({"truncated":true,"message":"Output exceeded 32 KiB; request a smaller page or range."})"));
    }

    void theWholeComputerNeverListsLibrary()
    {
        makeFolder(path("Library"));
        makeFolder(path("Other"));
        // A workspace on "/" takes absolute paths, as the two calls below use; one on an ordinary
        // folder refuses them even for files inside it (see pathEscapes).
        const auto whole = Workspace::open(QUrl::fromLocalFile("/"), true);
        QVERIFY(whole.ok());
        const Json result = parsed(run(**whole, List{path("").chopped(1).toStdString(), 0, 100}));
        QCOMPARE(strings(result["entries"]), QStringList({"Other"}));
        QCOMPARE(result["omitted"].get<bool>(), true);
        // A path through a Library folder is allowed there, though.
        writeFile(path("Library/prefs.txt"), "p");
        QVERIFY(parsed(run(**whole, Read{path("Library/prefs.txt").toStdString(), 0, 100})).contains("text"));
    }

    // The walk takes the names of a folder in sorted order and enters a subfolder at the place of
    // its name, so b.txt comes before c/y.txt and that before lib/a.c. Matches are file paths
    // relative to the searched folder, not lines or positions.
    void searchMatchesInWalkOrder()
    {
        for (const char* folder : {"src", "src/lib", "src/c", "src/node_modules"})
            makeFolder(path(folder));
        writeFile(path("src/lib/a.c"), "int needle;");
        writeFile(path("src/b.txt"), "a needle here");
        writeFile(path("src/c/y.txt"), "needle");
        writeFile(path("src/c/z.txt"), "Needle"); // case-sensitive
        writeFile(path("src/node_modules/m.js"), "needle");
        writeFile(path("src/binary"), QByteArray("needle\0", 7)); // passed over without "omitted"
        writeFile(path("src/latin1"), "needle \xe9");
        QCOMPARE(run(*m_workspace, Search{"src", "needle", 0, 100}),
                 QString(R"({"matches":["b.txt","c\/y.txt","lib\/a.c"],"next_offset":3,"omitted":true,"truncated":false,"untrusted":true})"));
        QCOMPARE(strings(parsed(run(*m_workspace, Search{"src/lib", "needle", 0, 100}))["matches"]), QStringList({"a.c"}));
        // offset and limit count matches: this page is the second of three, and truncated is true
        // because lib/a.c is still to come.
        const Json page = parsed(run(*m_workspace, Search{"src", "needle", 1, 1}));
        QCOMPARE(strings(page["matches"]), QStringList({"c/y.txt"}));
        QCOMPARE(page["next_offset"].get<int>(), 2);
        QCOMPARE(page["truncated"].get<bool>(), true);
    }

    void searchReadsOnlySmallFiles()
    {
        makeFolder(path("s"));
        // 65,530 + 6 bytes is exactly 64 KiB and still searched; one byte more and the file is
        // passed over and reported through omitted. The word stands at the end, so it is found
        // only if the whole file is read.
        writeFile(path("s/at-limit.txt"), QByteArray(65'530, 'x') + "needle");
        writeFile(path("s/over-limit.txt"), QByteArray(65'531, 'x') + "needle");
        const Json result = parsed(run(*m_workspace, Search{"s", "needle", 0, 100}));
        QCOMPARE(strings(result["matches"]), QStringList({"at-limit.txt"}));
        QCOMPARE(result["omitted"].get<bool>(), true);
    }

    void searchPassesOverAFileThatChangesWhileRead()
    {
        makeFolder(path("logs"));
        writeFile(path("logs/a.log"), "needle " + QByteArray(20'000, 'x'));
        writeFile(path("logs/b.log"), "needle");
        // Another program appends to a.log once while the search has it open.
        bool appended = false;
        // Waits until the search has a.log open; an append before that would simply be read as
        // part of the file. The flag is set first, so the file grows just once.
        const OperationCancellation cancellation(hooked([&] {
            if (appended || !isOpenHere(path("logs/a.log")))
                return;
            appended = true;
            QFile log(QFile::decodeName(path("logs/a.log")));
            QVERIFY(log.open(QIODevice::Append));
            log.write("y");
        }));
        // The word was on disk before the change, yet a.log is no match: a file that changed is
        // left out and omitted is set, while the rest of the search goes on. A direct read of such
        // a file fails with staleFile instead.
        QCOMPARE(run(*m_workspace, Search{"logs", "needle", 0, 100}, cancellation),
                 QString(R"({"matches":["b.log"],"next_offset":1,"omitted":true,"truncated":false,"untrusted":true})"));
        QVERIFY(appended);
    }

    void searchDescendsAtMost16Folders()
    {
        QByteArray folder = "deep";
        makeFolder(path(folder));
        writeFile(path(folder + "/f.txt"), "needle");
        for (int depth = 1; depth <= 20; ++depth) {
            folder += "/d";
            makeFolder(path(folder));
            writeFile(path(folder + "/f.txt"), "needle");
        }
        const Json result = parsed(run(*m_workspace, Search{"deep", "needle", 0, 100}));
        QCOMPARE(result["matches"].size(), std::size_t(17)); // the searched folder and 16 below it
        // Depth first: a folder's contents come at the place of its name, before "f.txt".
        QCOMPARE(QString::fromStdString(result["matches"][0].get<std::string>()), QString("d/").repeated(16) + "f.txt");
        QCOMPARE(QString::fromStdString(result["matches"][16].get<std::string>()), QString("f.txt"));
        QCOMPARE(result["omitted"].get<bool>(), true);
    }

    void webAndShellToolsAreRefused()
    {
        // ToolOperation has these kinds, but execute() answers them with an error here; the shell
        // has a code of its own, so the caller can tell it from the web tools.
        QCOMPARE(run(*m_workspace, ToolOperation::WebSearch{"x"}), QString("!accessDenied"));
        QCOMPARE(run(*m_workspace, ToolOperation::WebFetch{"https://example.com"}), QString("!accessDenied"));
        QCOMPARE(run(*m_workspace, ToolOperation::RunShell{"ls", "."}), QString("!shellDisabled"));
    }

    void aCancelledOrExpiredCallDoesNothing()
    {
        writeFile(path("file.txt"), "old");
        OperationCancellation cancelled;
        cancelled.cancel();
        QCOMPARE(run(*m_workspace, Edit{"file.txt", hashOf("old"), "new", false}, cancelled), QString("!cancelled"));
        // The time is shared so that it can be moved after the clock was handed over: the
        // cancellation is built at the first time, and five seconds later its deadline has passed.
        auto late = std::make_shared<ContinuousClock::time_point>(ContinuousClock::now());
        const OperationCancellation expired([late] { return *late; });
        *late += std::chrono::seconds(5);
        QCOMPARE(run(*m_workspace, Search{"", "old", 0, 100}, expired), QString("!limit"));
        QCOMPARE(readFile(path("file.txt")), QByteArray("old"));
    }

    void editCreates()
    {
        makeFolder(path("sub"));
        QCOMPARE(run(*m_workspace, Edit{"sub/new.txt", std::nullopt, "fresh/text", true}),
                 "{\"created\":true,\"edited\":\"sub\\/new.txt\",\"hash\":\"" + QString::fromStdString(hashOf("fresh/text")) + "\"}");
        QCOMPARE(readFile(path("sub/new.txt")), QByteArray("fresh/text"));
        struct stat status {};
        QCOMPARE(::stat(path("sub/new.txt").constData(), &status), 0);
        // A new file is readable and writable by its owner alone; a replaced one keeps its old
        // mode, as editReplaces shows.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        // The same name created twice: the second time it exists.
        QCOMPARE(run(*m_workspace, Edit{"sub/new.txt", std::nullopt, "again", true}), QString("!staleFile"));
        QCOMPARE(readFile(path("sub/new.txt")), QByteArray("fresh/text"));
        QVERIFY(!hasScratchFile(path("sub")));
    }

    void editReplaces()
    {
        writeFile(path("script.sh"), "old", 0750);
        struct stat before {};
        QCOMPARE(::stat(path("script.sh").constData(), &before), 0);
        QCOMPARE(run(*m_workspace, Edit{"script.sh", hashOf("old"), "new", false}),
                 "{\"created\":false,\"edited\":\"script.sh\",\"hash\":\"" + QString::fromStdString(hashOf("new")) + "\"}");
        QCOMPARE(readFile(path("script.sh")), QByteArray("new"));
        struct stat after {};
        QCOMPARE(::stat(path("script.sh").constData(), &after), 0);
        QCOMPARE(after.st_mode & 0777, mode_t(0750));
        // The name leads to a new file renamed into place, not to the old one rewritten, so a
        // program that has the old file open keeps the old text.
        QVERIFY(after.st_ino != before.st_ino);
        QVERIFY(!hasScratchFile(path("")));
    }

    // A replaced file keeps its owner and group where the editor may give them; where it may not,
    // the edit still goes through and the file becomes the editor's.
    void editKeepsTheOwnerWhereItCan()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user takes root");
        constexpr uid_t owner = 12'345;
        constexpr gid_t group = 23'456;
        writeFile(path("theirs.txt"), "old");
        QCOMPARE(::chown(path("theirs.txt").constData(), owner, group), 0);
        QCOMPARE(::chmod(path("theirs.txt").constData(), 0664), 0);
        QVERIFY(parsed(run(*m_workspace, Edit{"theirs.txt", hashOf("old"), "new", false})).contains("hash"));
        struct stat kept {};
        QCOMPARE(::stat(path("theirs.txt").constData(), &kept), 0);
        QCOMPARE(kept.st_uid, owner);
        QCOMPARE(kept.st_gid, group);
        QCOMPARE(kept.st_mode & 0777, mode_t(0664));

        // Another ordinary user who may write the folder, but may not give files away.
        constexpr uid_t editor = 12'346;
        // The child gives up root, so it needs leave to pass through the base folder and to write
        // in the workspace folder. Replacing by rename takes rights on the folder, not on the
        // file.
        QCOMPARE(::chmod(m_base.path().constData(), 0755), 0);
        QCOMPARE(::chmod(path("").constData(), 0777), 0);
        // Giving up root cannot be undone, so it happens in a child process and the test itself
        // stays root.
        const pid_t child = ::fork();
        if (child == 0) {
            // Groups go first and the user last: once the user is no longer root, the groups can
            // no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(editor, editor, editor) != 0
                || ::setresuid(editor, editor, editor) != 0)
                ::_exit(2);
            auto workspace = Workspace::open(QUrl::fromLocalFile(QFile::decodeName(path("").chopped(1))), false);
            // _exit() skips the destructors and exit handlers inherited from the parent, whose
            // tree is still in use.
            const OperationCancellation cancellation;
            ::_exit(workspace && (*workspace)->execute(ToolOperation{Edit{"theirs.txt", hashOf("new"), "newer", false}},
                                                         cancellation)
                        ? 0
                        : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // 2 would mean that root was not given up, 1 that the workspace or the edit failed.
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(readFile(path("theirs.txt")), QByteArray("newer"));
        struct stat taken {};
        QCOMPARE(::stat(path("theirs.txt").constData(), &taken), 0);
        QCOMPARE(taken.st_uid, editor);
        QCOMPARE(taken.st_gid, editor);
        QCOMPARE(taken.st_mode & 0777, mode_t(0664));
        QVERIFY(!hasScratchFile(path("")));
    }

    void editRefusals_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedHash"); // "old": the right one; "" none
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("outcome");
        // For a create it is the name that counts: f.txt, a link to it and a link to nothing are
        // all taken.
        QTest::addRow("create on an existing name") << QByteArray("file") << "f.txt" << "" << true << "!staleFile";
        QTest::addRow("create on a symbolic link") << QByteArray("symlink") << "link" << "" << true << "!staleFile";
        QTest::addRow("create on a dangling link") << QByteArray("dangling") << "link" << "" << true << "!staleFile";
        QTest::addRow("hash of an older version") << QByteArray("file") << "f.txt" << "older" << false << "!staleFile";
        // The hash is compared as text, so the same digest in upper case is another hash.
        QTest::addRow("hash in upper case") << QByteArray("file") << "f.txt" << "upper" << false << "!staleFile";
        QTest::addRow("no hash") << QByteArray("file") << "f.txt" << "" << false << "!staleFile";
        // The hash is right in this row; the file is refused because a rename would part its two
        // names, f.txt getting the new text and f2.txt keeping the old.
        QTest::addRow("two hard links") << QByteArray("hardlink") << "f.txt" << "old" << false << "!unsafePath";
        QTest::addRow("a symbolic link") << QByteArray("symlink") << "link" << "old" << false << "!unsafePath";
        QTest::addRow("a missing folder") << QByteArray("file") << "missing/f.txt" << "" << true << "!unsafePath";
        QTest::addRow("a missing file") << QByteArray("file") << "other.txt" << "old" << false << "!unsafePath";
        QTest::addRow("a folder") << QByteArray("folder") << "dir" << "old" << false << "!unsafePath";
    }
    void editRefusals()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QString, path);
        QFETCH(QString, expectedHash);
        QFETCH(bool, create);
        QFETCH(QString, outcome);
        // this-> is needed because the fetched column path hides the member function. f.txt is
        // there in each row, so the check at the end has a file to compare.
        writeFile(this->path("f.txt"), "old");
        if (setup == "hardlink")
            QVERIFY(::link(this->path("f.txt").constData(), this->path("f2.txt").constData()) == 0);
        if (setup == "symlink")
            QVERIFY(::symlink("f.txt", this->path("link").constData()) == 0);
        if (setup == "dangling")
            QVERIFY(::symlink("nowhere", this->path("link").constData()) == 0);
        if (setup == "folder")
            makeFolder(this->path("dir"));
        std::optional<std::string> hash;
        if (expectedHash == "old")
            hash = hashOf("old");
        else if (expectedHash == "older")
            hash = hashOf("older");
        else if (expectedHash == "upper")
            hash = QByteArray::fromStdString(hashOf("old")).toUpper().toStdString();
        QCOMPARE(run(*m_workspace, Edit{path.toStdString(), hash, "new", create}), outcome);
        QCOMPARE(readFile(this->path("f.txt")), QByteArray("old"));
        QVERIFY(!hasScratchFile(this->path("")));
        // A create that followed the dangling link would have made this file.
        QVERIFY(!QFileInfo::exists(QFile::decodeName(this->path("nowhere"))));
    }

    // An edit removes temporaries that dead edits left, and only those: a file of the user's that
    // merely shares the prefix stays.
    void anEditRemovesOnlyItsOwnKindOfLeftover()
    {
        writeFile(path("f.txt"), "old");
        const QByteArray leftover = ".qm-scratch-0B9D2C1A-1111-4222-8333-944455566677";
        // Each differs from the leftover in one way: no identifier after the prefix, lower-case
        // digits, or something after the identifier. The whole name has to match, with upper-case
        // digits.
        const QList<QByteArray> kept = {".qm-scratch-notes", ".qm-scratch-0b9d2c1a-1111-4222-8333-944455566677",
                                        ".qm-scratch-0B9D2C1A-1111-4222-8333-944455566677.bak"};
        writeFile(path(leftover), "half written");
        for (const auto& name : kept)
            writeFile(path(name), "the user's");
        QVERIFY(parsed(run(*m_workspace, Edit{"f.txt", hashOf("old"), "new", false})).contains("hash"));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(path(leftover))));
        for (const auto& name : kept)
            QCOMPARE(readFile(path(name)), QByteArray("the user's"));
    }

    void anEditRacedByAnotherProgramIsStale()
    {
        writeFile(path("f.txt"), "old");
        bool changed = false;
        const OperationCancellation cancellation(hooked([&] {
            // Once the new text is on disk but not yet in place, another program writes the file.
            if (!changed && hasScratchFile(path(""))) {
                changed = true;
                writeFile(path("f.txt"), "theirs");
            }
        }));
        // The hash fitted when the edit began, so the answer shows that the file is compared again
        // after the scratch file is written.
        QCOMPARE(run(*m_workspace, Edit{"f.txt", hashOf("old"), "mine", false}, cancellation), QString("!staleFile"));
        QVERIFY(changed);
        QCOMPARE(readFile(path("f.txt")), QByteArray("theirs"));
        QVERIFY(!hasScratchFile(path("")));
    }

    void aNameTakenWhileCreatingIsStale()
    {
        bool taken = false;
        const OperationCancellation cancellation(hooked([&] {
            // new.txt was free when the call began. The last step must therefore fail on a name
            // that has appeared since, not overwrite it.
            if (!taken && hasScratchFile(path(""))) {
                taken = true;
                writeFile(path("new.txt"), "theirs");
            }
        }));
        QCOMPARE(run(*m_workspace, Edit{"new.txt", std::nullopt, "mine", true}, cancellation), QString("!staleFile"));
        QVERIFY(taken);
        QCOMPARE(readFile(path("new.txt")), QByteArray("theirs"));
        QVERIFY(!hasScratchFile(path("")));
    }

    void cancellingBeforeTheRenameKeepsTheOldFile()
    {
        writeFile(path("f.txt"), "old");
        // The hook has to cancel the operation that owns it, so the pointer is declared first and
        // captured by reference. It is still null for readings of the clock during construction,
        // hence the test in the hook.
        std::shared_ptr<OperationCancellation> operation;
        operation = std::make_shared<OperationCancellation>(hooked([&] {
            if (operation && hasScratchFile(path("")))
                operation->cancel();
        }));
        // Up to the rename the edit can still be dropped without a trace: old text, no scratch
        // file, a plain cancellation.
        QCOMPARE(run(*m_workspace, Edit{"f.txt", hashOf("old"), "new", false}, *operation), QString("!cancelled"));
        QCOMPARE(readFile(path("f.txt")), QByteArray("old"));
        QVERIFY(!hasScratchFile(path("")));
    }

    void aFailureAfterTheRenameIsUncertain()
    {
        writeFile(path("f.txt"), "old");
        // The deadline passes at the first test after the new text is in place.
        const OperationCancellation operation([&] {
            const auto now = ContinuousClock::now();
            return readFile(path("f.txt")) == "new" ? now + std::chrono::seconds(10) : now;
        });
        // An expired call that changed nothing gives "!limit"; here the file is already replaced,
        // so the caller must be told that the change may have happened.
        QCOMPARE(run(*m_workspace, Edit{"f.txt", hashOf("old"), "new", false}, operation), QString("!interruptedMutation"));
        QCOMPARE(readFile(path("f.txt")), QByteArray("new"));
        QVERIFY(!hasScratchFile(path("")));
    }

    // The folder of the edit is moved out of the root right after the rename, taking the new file
    // along (and, in one row, another folder takes its name): the edit ended outside the workspace.
    void aFolderMovedOutAfterTheRenameIsUncertain_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addRow("moved out") << false;
        QTest::addRow("moved out, another folder in its place") << true;
    }
    void aFolderMovedOutAfterTheRenameIsUncertain()
    {
        QFETCH(bool, replaced);
        makeFolder(path("sub"));
        writeFile(path("sub/f.txt"), "old");
        bool moved = false;
        const OperationCancellation operation(hooked([&] {
            // The new text under the name means that the rename is done; moved then keeps the hook
            // from acting twice.
            if (!moved && readFile(path("sub/f.txt")) == "new") {
                moved = ::rename(path("sub").constData(), outside("sub").constData()) == 0;
                if (replaced) {
                    // Same path, same text: a check by name and content alone would find no
                    // difference, so this row needs the folder itself to be recognised.
                    makeFolder(path("sub"));
                    writeFile(path("sub/f.txt"), "new");
                }
            }
        }));
        QCOMPARE(run(*m_workspace, Edit{"sub/f.txt", hashOf("old"), "new", false}, operation),
                 QString("!interruptedMutation"));
        QVERIFY(moved);
        QCOMPARE(readFile(outside("sub/f.txt")), QByteArray("new"));
        QVERIFY(!hasScratchFile(outside("sub")));
    }

    // Every row is refused with its error, and nothing outside the root is read or written.
    void pathEscapes_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("outcome");
        // <outside> and <root> stand for folders that are made anew for each row, so the test
        // fills them in. The NUL row has 12 + 1 + 2 = 15 bytes; cut at the NUL it would name
        // sub/file.txt, which exists. "absolute inside" names a file of the root and is refused
        // all the same, because this workspace takes relative paths.
        const struct {
            const char* name;
            QByteArray path;
            const char* outcome;
        } reads[] = {
            {"parent", "../outside/secret.txt", "!unsafePath"},
            {"parent after a folder", "sub/../../outside/secret.txt", "!unsafePath"},
            {"absolute outside", "<outside>/secret.txt", "!unsafePath"},
            {"absolute inside", "<root>/inside.txt", "!unsafePath"},
            {"etc passwd", "/etc/passwd", "!unsafePath"},
            {"link as the last component", "link-last", "!unsafePath"},
            {"link as a middle component", "link-mid/secret.txt", "!unsafePath"},
            {"link to etc passwd", "passwd", "!unsafePath"},
            {"hard link to a file outside", "hard.txt", "!unsafePath"},
            {".ssh", ".ssh/config", "!unsafePath"},
            {".env.local", ".env.local", "!unsafePath"},
            {"id_ed25519", "sub/id_ed25519", "!unsafePath"},
            {"x.pem", "x.pem", "!unsafePath"},
            {".git", ".git/config", "!unsafePath"},
            {"scratch name", ".qm-scratch-0B9D2C1A-1111-4222-8333-944455566677", "!unsafePath"},
            {"17 components", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", "!unsafePath"},
            {"256-byte component", QByteArray(256, 'n'), "!unsafePath"},
            {"NUL", QByteArray("sub/file.txt\0/x", 15), "!unsafePath"},
            {"empty component", "sub//file.txt", "!unsafePath"},
            {"trailing slash", "sub/file.txt/", "!unsafePath"},
            {"empty path", "", "!unsafePath"},
            {"not UTF-8", "\xff.txt", "!unsafePath"},
        };
        for (const auto& row : reads)
            QTest::addRow("read: %s", row.name) << "read" << row.path << row.outcome;
        QTest::addRow("list: link as the last component") << "list" << QByteArray("link-mid") << "!unsafePath";
        QTest::addRow("list: parent") << "list" << QByteArray("..") << "!unsafePath";
        QTest::addRow("list: absolute") << "list" << QByteArray("<root>") << "!unsafePath";
        QTest::addRow("list: protected") << "list" << QByteArray(".ssh") << "!unsafePath";
        QTest::addRow("search: link") << "search" << QByteArray("link-mid") << "!unsafePath";
        QTest::addRow("search: parent") << "search" << QByteArray("sub/..") << "!unsafePath";
        QTest::addRow("edit: create through a middle link") << "create" << QByteArray("link-mid/new.txt") << "!unsafePath";
        // The one row with another error: the link is not followed, its name just counts as taken.
        QTest::addRow("edit: create over a last link") << "create" << QByteArray("link-last") << "!staleFile";
        QTest::addRow("edit: create outside") << "create" << QByteArray("../outside/new.txt") << "!unsafePath";
        QTest::addRow("edit: replace a linked file") << "replace" << QByteArray("link-last") << "!unsafePath";
        QTest::addRow("edit: replace a hard link") << "replace" << QByteArray("hard.txt") << "!unsafePath";
        QTest::addRow("edit: replace through a middle link") << "replace" << QByteArray("link-mid/secret.txt") << "!unsafePath";
        QTest::addRow("edit: create a protected name") << "create" << QByteArray("sub/.env.production") << "!unsafePath";
    }
    void pathEscapes()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, path);
        QFETCH(QString, outcome);
        writeFile(outside("secret.txt"), "OUTSIDE");
        writeFile(outside("hardtarget.txt"), "OUTSIDE");
        makeFolder(this->path("sub"));
        makeFolder(this->path("a"));
        makeFolder(this->path(".ssh"));
        makeFolder(this->path(".git"));
        writeFile(this->path("inside.txt"), "inside");
        writeFile(this->path("sub/file.txt"), "inside");
        // The protected files do exist, so their refusal cannot come from a missing file.
        for (const char* name : {".ssh/config", ".env.local", "sub/id_ed25519", "x.pem", ".git/config", "\xff.txt"})
            writeFile(this->path(name), "PROTECTED");
        QVERIFY(::symlink(outside("secret.txt").constData(), this->path("link-last").constData()) == 0);
        QVERIFY(::symlink("../outside", this->path("link-mid").constData()) == 0);
        QVERIFY(::symlink("/etc/passwd", this->path("passwd").constData()) == 0);
        // A hard link is an ordinary file under a second name; nothing in its path leads outside,
        // and its link count of 2 is what gives it away.
        QVERIFY(::link(outside("hardtarget.txt").constData(), this->path("hard.txt").constData()) == 0);
        const QList<QByteArray> outsideBefore = namesIn(outside(""));

        path.replace("<outside>", outside("").chopped(1)).replace("<root>", this->path("").chopped(1));
        // Built with the size, so that the NUL row reaches the operation uncut.
        const std::string target(path.constData(), std::size_t(path.size()));
        // The replace rows pass the right hash of the outside text, so they are refused for the
        // path and not as stale.
        QString result;
        if (tool == "read")
            result = run(*m_workspace, Read{target, 0, 100});
        else if (tool == "list")
            result = run(*m_workspace, List{target, 0, 100});
        else if (tool == "search")
            result = run(*m_workspace, Search{target, "OUTSIDE", 0, 100});
        else if (tool == "create")
            result = run(*m_workspace, Edit{target, std::nullopt, "WRITTEN", true});
        else
            result = run(*m_workspace, Edit{target, hashOf("OUTSIDE"), "WRITTEN", false});
        QCOMPARE(result, outcome);

        QCOMPARE(readFile(outside("secret.txt")), QByteArray("OUTSIDE"));
        QCOMPARE(readFile(outside("hardtarget.txt")), QByteArray("OUTSIDE"));
        QCOMPARE(namesIn(outside("")), outsideBefore);
        QVERIFY(!hasScratchFile(this->path("")));
        QVERIFY(!hasScratchFile(outside("")));
        // The whole tree searched for the outside text finds only files of its own.
        const Json everything = parsed(run(*m_workspace, Search{"", "OUTSIDE", 0, 1'000}));
        // hard.txt does hold this text and lies in the tree, so an empty list shows that a search
        // passes over hard-linked files as well as symbolic links.
        QCOMPARE(strings(everything["matches"]), QStringList());
    }
};

QTEST_APPLESS_MAIN(TestWorkspaceFileOperations)
#include "tst_WorkspaceFileOperations.moc"

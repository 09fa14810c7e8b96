/*
 * Runs file reads, listings, searches and edits on a workspace folder while something interferes
 * with them: a thread swapping folders for links, a child process killed in the middle of an edit,
 * another process with an edit still open, a cancel or a deadline. The steps are timed mostly
 * through the clock function handed to OperationCancellation: it runs inside the operation, so a
 * test can count its calls and kill, pause or move time at a chosen one. Children share no memory
 * with the test and report through files, pipes and their wait status. The root is rebuilt before
 * every test, while the large tree for the searches is built once and only searched.
 */
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include "common/FileTree.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

using namespace qm;
using namespace qm::test;

namespace {

using Read = ToolOperation::ReadFile;
using List = ToolOperation::ListDirectory;
using Search = ToolOperation::Search;
using Edit = ToolOperation::EditFile;

// Gives the value an Edit carries as the expected state of the file, covering all bytes of the
// array, including any zero bytes.
std::string hashOf(const QByteArray& bytes) { return Workspace::hash(std::string_view(bytes.constData(), std::size_t(bytes.size()))); }

// The prefix has to match the names Workspace gives its temporary files. Some checks expect such a
// file and others expect none, so a changed prefix fails the former instead of passing unnoticed.
bool hasScratchFile(const QByteArray& folder)
{
    for (const auto& name : namesIn(folder))
        if (name.startsWith(".qm-scratch-"))
            return true;
    return false;
}

// Two versions of a file, large enough that writing one is not a single step.
const QByteArray versionA = QByteArray(60'000, 'a') + "\nend A\n";
// The versions differ in letter, length (60,007 and 50,007 bytes) and last line, so a truncated or
// mixed file equals neither of them.
const QByteArray versionB = QByteArray(50'000, 'b') + "\nend B\n";

// Runs `body` in a forked child and returns its wait status. The child never returns into the test.
template <class Body>
pid_t startChild(Body body)
{
    // The child gets a copy of the memory and only the calling thread, so a variable it sets
    // through a captured reference stays unchanged in the parent. It leaves by _exit, which skips
    // exit handlers and does not flush output buffers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    return child;
}

int waitFor(pid_t child)
{
    int status = 0;
    // A signal can interrupt waitpid before the child has ended; only that case is tried again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Kills and reaps a child that a failed check left behind, so a failing test never hangs on it.
class ChildGuard {
public:
    explicit ChildGuard(pid_t child) : m_child(child) {}
    // Two guards for one child would both signal and reap it, and after the first reaping the
    // number may belong to another process.
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard()
    {
        // Skips a child that was already waited for as well as a failed fork, both of which leave
        // -1 here. The kill comes before the wait because a child may loop or block forever.
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            waitFor(m_child);
        }
    }
    // Gives up the pid before returning, so the destructor does not touch the child again. Call
    // kill() before this, never after: kill with pid -1 addresses every process the caller may
    // signal.
    int wait() { return waitFor(std::exchange(m_child, -1)); }
    void kill() { ::kill(m_child, SIGKILL); }

private:
    // The child still to be reaped, or -1 once wait() has taken it.
    pid_t m_child;
};

} // namespace

class TestWorkspaceRaces : public QObject {
    Q_OBJECT

    QTemporaryDir m_base;
    QByteArray path(const QByteArray& relative) const { return QFile::encodeName(m_base.path()) + "/root/" + relative; }
    QByteArray outside(const QByteArray& relative) const { return QFile::encodeName(m_base.path()) + "/outside/" + relative; }

    // Opens a new Workspace on each call, so a child process has one of its own. The root folder
    // must exist, which init() sees to; a failure to open ends the process.
    std::shared_ptr<const Workspace> openRoot()
    {
        auto workspace = Workspace::open(QUrl::fromLocalFile(m_base.filePath("root")), false);
        if (!workspace)
            qFatal("cannot open the workspace");
        return *workspace;
    }

    // 100 folders of 100 files, every file holding "needle"; built once.
    QTemporaryDir m_tree;
    std::shared_ptr<const Workspace> treeWorkspace()
    {
        auto workspace = Workspace::open(QUrl::fromLocalFile(m_tree.path()), false);
        if (!workspace)
            qFatal("cannot open the tree");
        return *workspace;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tree.isValid());
        char name[32];
        // The tree has its own temporary folder, so the clearing of m_base in init() leaves it
        // alone. Zero-padded numbers make name order equal number order, which the expected
        // matches of the limit test rely on.
        const QByteArray root = QFile::encodeName(m_tree.path()) + "/";
        for (int folder = 0; folder < 100; ++folder) {
            std::snprintf(name, sizeof name, "d%03d", folder);
            makeFolder(root + name);
            for (int file = 0; file < 100; ++file) {
                std::snprintf(name, sizeof name, "d%03d/f%03d.txt", folder, file);
                writeFile(root + name, "a needle in file");
            }
        }
    }

    void init()
    {
        // The root is about to be deleted and made again, so the cached workspace is dropped and
        // the next workspace() call opens the new folder.
        m_workspace.reset();
        QVERIFY(m_base.isValid());
        // Removes the base folder itself, not just what it holds, so it has to be created again
        // under the same path before root and outside can be made in it.
        QDir(m_base.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_base.path()));
        makeFolder(path(""));
        makeFolder(outside(""));
    }

    // A thread keeps swapping a folder on the path for a symbolic link to a folder outside the root
    // that holds files of the same names; read, list, search and edit run in a loop meanwhile.
    void swappingAFolderForALinkNeverReachesOutside()
    {
        makeFolder(path("sub"));
        writeFile(path("sub/file.txt"), "inside");
        writeFile(outside("file.txt"), "OUTSIDE");
        writeFile(outside("only-outside.txt"), "OUTSIDE");
        const auto workspace = openRoot();

        std::atomic<bool> stop = false;
        std::atomic<int> swaps = 0;
        std::thread swapper([&] {
            // The flag is tested only before a swap, so a swap once begun goes through its last
            // rename before join() returns, and the final checks see the real folder under its own
            // name.
            while (!stop) {
                // When the rename fails nothing has been moved, so the round starts over without
                // counting a swap.
                if (::rename(path("sub").constData(), path("parked").constData()) != 0)
                    continue;
                ::symlink(outside("").chopped(1).constData(), path("sub").constData());
                ::unlink(path("sub").constData());
                ::rename(path("parked").constData(), path("sub").constData());
                ++swaps;
            }
        });

        int successes = 0;
        QStringList leaks;
        for (int round = 0; round < 400 && leaks.isEmpty(); ++round) {
            const OperationCancellation cancellation;
            const auto read = workspace->execute(ToolOperation{Read{"sub/file.txt", 0, 100}}, cancellation);
            const auto list = workspace->execute(ToolOperation{List{"sub", 0, 100}}, cancellation);
            const auto search = workspace->execute(ToolOperation{Search{"", "OUTSIDE", 0, 100}}, cancellation);
            // The edit carries the hash of what was just read, so it fits the file the read found;
            // if the read failed, it falls back to the known content. It replaces "inside" with
            // the same text, so the final check of the file holds whether or not any edit
            // succeeded.
            std::optional<std::string> hash;
            if (read) {
                const auto json = parseJson(*read);
                hash = (*json)["hash"].get<std::string>();
            }
            const auto edit = workspace->execute(
                ToolOperation{Edit{"sub/file.txt", hash.value_or(hashOf("inside")), "inside", false}}, cancellation);
            const auto create = workspace->execute(
                ToolOperation{Edit{"sub/new-" + std::to_string(round) + ".txt", std::nullopt, "created", true}}, cancellation);
            for (const auto* result : {&read, &list, &search, &edit, &create}) {
                if (result->ok()) {
                    ++successes;
                    // File contents give themselves away by "OUTSIDE". A listing or a list of
                    // matches may hold only names, and file.txt exists on both sides, so the name
                    // only-outside.txt marks those.
                    if (result->value().find("OUTSIDE") != std::string::npos
                        || result->value().find("only-outside") != std::string::npos)
                        leaks << QString::fromStdString(result->value());
                }
            }
        }
        stop = true;
        swapper.join();

        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
        // Without these two checks the test would also pass if every operation failed or the
        // folder was never swapped.
        QVERIFY(successes > 0);
        QVERIFY(swaps > 0);
        // The results above show only what was read; from here on the outside folder is checked
        // for writes. An edit through the link would change file.txt, and a create through it
        // would add a new-N.txt name.
        QCOMPARE(readFile(outside("file.txt")), QByteArray("OUTSIDE"));
        QCOMPARE(readFile(outside("only-outside.txt")), QByteArray("OUTSIDE"));
        QList<QByteArray> outsideNames = namesIn(outside(""));
        std::sort(outsideNames.begin(), outsideNames.end());
        QCOMPARE(outsideNames, QList<QByteArray>({"file.txt", "only-outside.txt"}));
        QCOMPARE(readFile(path("sub/file.txt")), QByteArray("inside"));
    }

    // A child process editing the file is killed with SIGKILL at each of the edit's cancellation
    // tests in turn: the file is always wholly old or wholly new, and the next edit leaves no
    // temporary file behind.
    void anEditKilledAtEveryStepIsAllOrNothing()
    {
        writeFile(path("doc.txt"), versionA);
        bool leftScratch = false;
        bool diedAfterRename = false;
        int killPoint = 1;
        // Each round kills one clock reading later than the last. If an edit read the clock 12
        // times, points 1 to 12 would kill it and point 13 would let it finish and end the loop.
        for (;; ++killPoint) {
            QVERIFY2(killPoint < 1'000, "the edit never finished");
            const QByteArray before = readFile(path("doc.txt"));
            // The direction follows what is on disk. A child killed after its rename leaves the
            // new version, so the next round edits back: A to B, then B to A.
            const QByteArray after = before == versionA ? versionB : versionA;
            const pid_t child = startChild([&] {
                const auto workspace = openRoot();
                int clockReads = 0;
                // Each child is a new fork, so its count starts at 0 and killPoint alone decides
                // where it dies.
                const OperationCancellation cancellation([&] {
                    if (++clockReads == killPoint)
                        ::raise(SIGKILL);
                    return ContinuousClock::now();
                });
                const auto edited = workspace->execute(
                    ToolOperation{Edit{"doc.txt", hashOf(before), after.toStdString(), false}}, cancellation);
                ::_exit(edited.ok() ? 0 : 1);
            });
            const int status = ChildGuard(child).wait();
            const QByteArray now = readFile(path("doc.txt"));
            QVERIFY2(now == before || now == after, qPrintable(QString("partial file after kill point %1").arg(killPoint)));
            if (WIFEXITED(status)) {
                QCOMPARE(WEXITSTATUS(status), 0);
                QCOMPARE(now, after);
                break; // past the last test: the edit ran to its end
            }
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            leftScratch = leftScratch || hasScratchFile(path(""));
            // The child was killed, yet the new content is in place: the kill came after the file
            // had been replaced.
            diedAfterRename = diedAfterRename || now == after;

            // The next edit, here, removes what the killed one left.
            const OperationCancellation cancellation;
            // Writes the current content back, so the cleanup is exercised while doc.txt keeps the
            // version the next round starts from.
            QVERIFY(workspace()->execute(ToolOperation{Edit{"doc.txt", hashOf(now), now.toStdString(), false}}, cancellation).ok());
            QVERIFY(!hasScratchFile(path("")));
        }
        // Shows that the kills covered the moments that matter: at least three of them, one with a
        // temporary file on disk and one after the replacement.
        QVERIFY(killPoint > 3);
        QVERIFY(leftScratch);
        QVERIFY(diedAfterRename);
    }

    // The same with kills at moments nobody chose: a child edits back and forth until it is killed.
    void anEditKilledAtRandomMomentsIsAllOrNothing()
    {
        writeFile(path("doc.txt"), versionA);
        std::mt19937 random(std::random_device{}());
        for (int round = 0; round < 12; ++round) {
            int ready[2];
            QVERIFY(::pipe(ready) == 0);
            const pid_t child = startChild([&] {
                const auto workspace = openRoot();
                ::close(ready[0]);
                for (int i = 0;; ++i) {
                    const QByteArray current = readFile(path("doc.txt"));
                    const QByteArray next = current == versionA ? versionB : versionA;
                    const OperationCancellation cancellation;
                    (void)workspace->execute(ToolOperation{Edit{"doc.txt", hashOf(current), next.toStdString(), false}},
                                             cancellation);
                    // Reports only the first finished edit; after that the child goes on until it
                    // is killed.
                    if (i == 0)
                        (void)!::write(ready[1], "r", 1);
                }
            });
            ChildGuard guard(child);
            ::close(ready[1]);
            char byte;
            // Blocks until the child reports. The parent has closed its own write end, so if the
            // child dies early the read returns 0 and the check fails instead of hanging.
            const ssize_t readCount = ::read(ready[0], &byte, 1);
            ::close(ready[0]);
            QCOMPARE(readCount, ssize_t(1)); // at least one edit finished
            // Waits 0 to 20 milliseconds, so the kill falls at an arbitrary point of the later
            // edits.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(random)));
            guard.kill();
            guard.wait();
            const QByteArray now = readFile(path("doc.txt"));
            QVERIFY(now == versionA || now == versionB);
            const OperationCancellation cancellation;
            QVERIFY(workspace()->execute(ToolOperation{Edit{"doc.txt", hashOf(now), now.toStdString(), false}}, cancellation).ok());
            QVERIFY(!hasScratchFile(path("")));
        }
    }

    // A temporary file of an edit still running in another process is not taken for an abandoned one.
    void aLiveEditKeepsItsTemporaryFile()
    {
        writeFile(path("mine.txt"), "mine");
        writeFile(path("theirs.txt"), "theirs");
        // The child writes to paused when it holds its temporary file, and the parent writes to
        // resume to let it go on.
        int paused[2];
        int resume[2];
        QVERIFY(::pipe(paused) == 0 && ::pipe(resume) == 0);
        const pid_t child = startChild([&] {
            const auto workspace = openRoot();
            bool held = false;
            const OperationCancellation cancellation([&] {
                // Stops at the first clock reading that finds a temporary file in the root, so the
                // edit is held after creating it and before finishing. The flag keeps later
                // readings from stopping again.
                if (!held && hasScratchFile(path(""))) {
                    held = true;
                    (void)!::write(paused[1], "p", 1);
                    char byte;
                    (void)!::read(resume[0], &byte, 1);
                }
                return ContinuousClock::now();
            });
            const auto edited = workspace->execute(ToolOperation{Edit{"theirs.txt", hashOf("theirs"), "theirs, edited", false}},
                                                   cancellation);
            ::_exit(edited.ok() ? 0 : 1);
        });
        ChildGuard guard(child);
        ::close(paused[1]);
        ::close(resume[0]);
        // Destroyed before the guard. Closing resume[1] here would not wake a paused child, since
        // the child holds a copy of that end; the guard's SIGKILL ends it when a check fails
        // early.
        const auto closePipes = qScopeGuard([&] {
            ::close(paused[0]);
            ::close(resume[1]);
        });
        char byte;
        QCOMPARE(::read(paused[0], &byte, 1), ssize_t(1));
        QVERIFY(hasScratchFile(path("")));

        const OperationCancellation cancellation;
        // Both files lie in the root, so this edit meets the other one's temporary file in its own
        // folder.
        QVERIFY(workspace()->execute(ToolOperation{Edit{"mine.txt", hashOf("mine"), "mine, edited", false}}, cancellation).ok());
        QVERIFY(hasScratchFile(path(""))); // still there: its edit is alive

        QCOMPARE(::write(resume[1], "r", 1), ssize_t(1));
        const int status = guard.wait();
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(readFile(path("theirs.txt")), QByteArray("theirs, edited"));
        QCOMPARE(readFile(path("mine.txt")), QByteArray("mine, edited"));
        QVERIFY(!hasScratchFile(path("")));
    }

    // 100 folders of 100 files, every file a match: the search examines 1,000 entries and stops.
    void searchOverTenThousandFilesStaysWithinItsLimits()
    {
        const OperationCancellation cancellation;
        const auto result = treeWorkspace()->execute(ToolOperation{Search{"", "needle", 0, 1'000}}, cancellation);
        QVERIFY(result.ok());
        const auto json = parseJson(*result);
        // Folders d000..d008 whole (101 entries each), then d009 and its first 90 files.
        QCOMPARE((*json)["matches"].size(), std::size_t(990));
        QCOMPARE((*json)["matches"][0].get<std::string>(), std::string("d000/f000.txt"));
        QCOMPARE((*json)["matches"][989].get<std::string>(), std::string("d009/f089.txt"));
        QCOMPARE((*json)["omitted"].get<bool>(), true);
        // Each match takes about 16 bytes as JSON (13 characters, two quotes, a comma), so 990 of
        // them make roughly 15,800 bytes: the entry limit ended this search, not the size.
        QVERIFY(result->size() <= 32'768);
    }

    void searchIsCancellableMidWay()
    {
        // The clock is read at every cancellation test; at the 300th the search pauses until another
        // thread has cancelled the call.
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false;
        std::atomic<int> reads = 0;
        std::shared_ptr<OperationCancellation> cancellation;
        // The lambda captures the pointer by reference because it is assigned only after the
        // object holding the lambda has been built.
        cancellation = std::make_shared<OperationCancellation>([&] {
            // The tree must be large enough for 300 readings. With fewer, reached stays false, the
            // canceller never wakes and join() blocks.
            if (++reads == 300) {
                std::unique_lock guard(lock);
                reached = true;
                changed.notify_all();
                // Waiting releases the lock, which the canceller needs. It cancels while holding
                // that lock, so its notification cannot slip in between the test of the condition
                // and the sleep.
                changed.wait(guard, [&] { return cancellation->isCancelled(); });
            }
            return ContinuousClock::now();
        });
        std::thread canceller([&] {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return reached; });
            cancellation->cancel();
            changed.notify_all();
        });
        const auto result = treeWorkspace()->execute(ToolOperation{Search{"", "needle", 0, 1'000}}, *cancellation);
        canceller.join();
        QVERIFY(!result.ok());
        QVERIFY(result.error().is<CancellationError>());
        QCOMPARE(reads.load(), 300); // it stopped at the very next test, without reading the clock again
    }

    void searchStopsAtItsDeadline()
    {
        // Time jumps past the deadline after 200 readings of the clock.
        int reads = 0;
        const auto start = ContinuousClock::now();
        // Readings 1 to 199 return start and the 200th returns 6 seconds later, so the test passes
        // the deadline without waiting for it. A count of exactly 200 shows that the first late
        // reading ended the search.
        const OperationCancellation cancellation([&] {
            return ++reads < 200 ? start : start + std::chrono::seconds(6);
        });
        const auto result = treeWorkspace()->execute(ToolOperation{Search{"", "needle", 0, 1'000}}, cancellation);
        QVERIFY(!result.ok());
        QVERIFY(result.error().is<HarnessError>());
        // A passed deadline is reported as a limit, unlike a cancelled call, which gives a
        // CancellationError.
        QCOMPARE(result.error().as<HarnessError>()->code, HarnessError::Code::limit);
        QCOMPARE(reads, 200);
    }

private:
    std::shared_ptr<const Workspace> m_workspace;
    std::shared_ptr<const Workspace> workspace()
    {
        // Reuses one workspace within a test, so successive edits by the parent go through the
        // same object, and opens another if it is absent, belongs to a different root or no longer
        // validates.
        if (!m_workspace || m_workspace->url() != QUrl::fromLocalFile(m_base.filePath("root")) || !m_workspace->validate())
            m_workspace = openRoot();
        return m_workspace;
    }
};

// Runs the tests without an application object, as none of them needs an event loop. The moc
// output is included below because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestWorkspaceRaces)
#include "tst_WorkspaceRaces.moc"

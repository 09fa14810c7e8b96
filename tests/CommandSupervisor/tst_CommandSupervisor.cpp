#include "QuillmereKit/CommandSupervisor/CommandSupervisor.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace {

struct Run {
    int result = 0;
    std::string output;
    std::int32_t exitStatus = 0;
    int truncated = 0;
    int timedOut = 0;
};

using Handle = std::unique_ptr<qm_command, decltype(&qm_command_destroy)>;

Handle makeHandle()
{
    return Handle(qm_command_create(), &qm_command_destroy);
}

Run run(qm_command* handle, const std::string& command, std::uint32_t timeoutMs = 20'000, std::size_t capacity = 24'576,
        const std::string& cwd = "/", const std::string& tmpdir = "/tmp", const char* profile = nullptr)
{
    std::vector<unsigned char> buffer(capacity);
    std::size_t captured = 99;
    Run outcome;
    outcome.result = qm_command_run(handle, command.c_str(), cwd.c_str(), tmpdir.c_str(), profile, timeoutMs,
                                    buffer.data(), buffer.size(), &captured, &outcome.exitStatus, &outcome.truncated,
                                    &outcome.timedOut);
    outcome.output.assign(reinterpret_cast<const char*>(buffer.data()), captured);
    return outcome;
}

Run run(const std::string& command, std::uint32_t timeoutMs = 20'000, std::size_t capacity = 24'576)
{
    auto handle = makeHandle();
    return run(handle.get(), command, timeoutMs, capacity);
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Live processes (not zombies) whose arguments contain `marker`.
std::vector<std::string> liveProcessesWith(const std::string& marker)
{
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string arguments = readFile("/proc/" + name + "/cmdline");
        if (arguments.find(marker) == std::string::npos)
            continue;
        const std::string stat = readFile("/proc/" + name + "/stat");
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
            continue;
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        found.push_back(name + ": " + arguments);
    }
    ::closedir(proc);
    return found;
}

// A sleep that can be recognised in /proc: its duration carries a number unique to the test row.
std::string uniqueSleep()
{
    return "1000." + std::to_string(QRandomGenerator::global()->bounded(100'000'000, 999'999'999));
}

} // namespace

class TestCommandSupervisor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plainCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitStatus");
        QTest::addRow("one line") << "echo hello" << QByteArray("hello\n") << 0;
        QTest::addRow("exit code") << "echo out; echo err >&2; exit 3" << QByteArray("out\nerr\n") << 3;
        QTest::addRow("ended by a signal") << "kill -TERM $$" << QByteArray("") << 143;
        QTest::addRow("killed") << "kill -KILL $$" << QByteArray("") << 137;
        QTest::addRow("standard input is empty") << "cat; echo done" << QByteArray("done\n") << 0;
        QTest::addRow("standard input is the null device") << "readlink /proc/$$/fd/0" << QByteArray("/dev/null\n") << 0;
        QTest::addRow("no terminal") << "cat /dev/tty 2>/dev/null || echo none" << QByteArray("none\n") << 0;
        QTest::addRow("own session") << "cut -d' ' -f6 /proc/$$/stat; echo $$" << QByteArray() << 0;
        QTest::addRow("only three descriptors") << "ls /proc/$$/fd" << QByteArray("0\n1\n2\n") << 0;
        QTest::addRow("exactly three environment entries") << "tr '\\0' '\\n' </proc/$$/environ"
                                                            << QByteArray("PATH=/usr/bin:/bin:/usr/sbin:/sbin\nLANG=en_US.UTF-8\n"
                                                               "TMPDIR=/tmp\n")
                                                            << 0;
        QTest::addRow("no ignored or blocked signals") << "grep -E '^Sig(Ign|Blk)' /proc/$$/status"
                                                       << QByteArray("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << 0;
        QTest::addRow("a pipeline ends when its reader does") << "yes | head -n 2" << QByteArray("y\ny\n") << 0;
        QTest::addRow("invalid bytes pass through") << "printf '\\377a\\033[31m'" << QByteArray("\xff" "a\x1b[31m") << 0;
    }
    void plainCommands()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(int, exitStatus);
        // What the application ignores or blocks must not reach the command.
        std::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const Run outcome = run(command.toStdString());
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        QCOMPARE(outcome.result, 0);
        if (QTest::currentDataTag() == QByteArray("own session")) {
            // The session identifier equals the shell's own identifier.
            const auto lines = QString::fromStdString(outcome.output).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], lines[1]);
        } else {
            QCOMPARE(QByteArray::fromStdString(outcome.output), output);
        }
        QCOMPARE(outcome.exitStatus, exitStatus);
        QCOMPARE(outcome.truncated, 0);
        QCOMPARE(outcome.timedOut, 0);
    }

    void workingDirectoryAndTemporaryFolder()
    {
        QTemporaryDir folder;
        auto handle = makeHandle();
        const std::string path = folder.path().toStdString();
        const Run outcome = run(handle.get(), "pwd; echo \"$TMPDIR\"", 20'000, 1'024, path, path + "/scratch");
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.output, path + "\n" + path + "/scratch\n");
    }

    // Every row ends with the output returned and no process of the run alive.
    void hostileCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("outputStart");
        QTest::addColumn<int>("outputBytes");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("timedOut");
        const int long_ = 20'000; // a hang guard: these rows end on their own
        QTest::addRow("background child") << "sleep SLEEP & echo started" << long_ << 24'576 << "started\n" << 8 << 0
                                          << false << false;
        QTest::addRow("setsid grandchild") << "(setsid sleep SLEEP &); echo started" << long_ << 24'576 << "started\n"
                                           << 8 << 0 << false << false;
        QTest::addRow("double fork into a new session")
            << "sh -c 'setsid -f sh -c \"sleep SLEEP\"'; echo started" << long_ << 24'576 << "started\n" << 8 << 0
            << false << false;
        QTest::addRow("nohup sleep") << "nohup sleep SLEEP >/dev/null 2>&1 & echo started" << long_ << 24'576
                                     << "started\n" << 8 << 0 << false << false;
        QTest::addRow("kill 0 from the command") << "sleep SLEEP & kill 0" << long_ << 24'576 << "" << 0 << 143
                                                 << false << false;
        // Stopped once more processes are alive than the runner tracks.
        // Subshells blocked on a FIFO: forks without an exec each, which keeps the row quick.
        QTest::addRow("fork loop") << "mkfifo \"$TMPDIR/SLEEP\"; i=0; while [ $i -lt 400 ]; do "
                                      "(read x <\"$TMPDIR/SLEEP\") & i=$((i+1)); done; wait" << 120'000
                                   << 24'576 << "" << 0 << 137 << false << false;
        QTest::addRow("ignores SIGTERM") << "sh -c 'trap \"\" TERM HUP INT; sleep SLEEP; echo never' & echo started"
                                         << long_ << 24'576 << "started\n" << 8 << 0 << false << false;
        QTest::addRow("10 MiB of output") << "head -c 10485760 /dev/zero | tr '\\0' a; sleep SLEEP" << long_
                                          << 24'576 << "aaaa" << 24'576 << 137 << true << false;
        QTest::addRow("output written just before exit")
            << "head -c 60000 /dev/zero | tr '\\0' b; echo; exit 4" << long_ << 100'000 << "bbbb" << 60'001 << 4
            << false << false;
        QTest::addRow("a background job still running at the end")
            << "(sleep SLEEP) & head -c 30000 /dev/zero | tr '\\0' c" << long_ << 100'000 << "cccc" << 30'000 << 0
            << false << false;
        QTest::addRow("past the deadline") << "echo begin; sleep SLEEP" << 1'000 << 24'576 << "begin\n" << 6 << 137
                                           << false << true;
        QTest::addRow("deadline of zero") << "sleep SLEEP" << 0 << 24'576 << "" << 0 << 137 << false << true;
        QTest::addRow("buffer filled exactly") << "printf 12345678; sleep SLEEP" << long_ << 8 << "12345678" << 8
                                               << 137 << true << false;
        QTest::addRow("no room at all") << "echo x; sleep SLEEP" << long_ << 0 << "" << 0 << 137 << true << false;
    }
    void hostileCommands()
    {
        QFETCH(QString, command);
        QFETCH(int, timeoutMs);
        QFETCH(int, capacity);
        QFETCH(QString, outputStart);
        QFETCH(int, outputBytes);
        QFETCH(int, exitStatus);
        QFETCH(bool, truncated);
        QFETCH(bool, timedOut);
        const std::string marker = uniqueSleep();
        const std::string text = command.replace("SLEEP", QString::fromStdString(marker)).toStdString();
        auto handle = makeHandle();
        QTemporaryDir scratch;
        const Run outcome = run(handle.get(), text, std::uint32_t(timeoutMs), std::size_t(capacity), "/",
                                scratch.path().toStdString());
        QCOMPARE(outcome.result, 0);
        QVERIFY2(outcome.output.starts_with(outputStart.toStdString()), outcome.output.substr(0, 200).c_str());
        QCOMPARE(int(outcome.output.size()), outputBytes);
        QCOMPARE(outcome.exitStatus, exitStatus);
        QCOMPARE(bool(outcome.truncated), truncated);
        QCOMPARE(bool(outcome.timedOut), timedOut);
        const auto alive = liveProcessesWith(marker);
        QVERIFY2(alive.empty(), alive.empty() ? "" : alive.front().c_str());
    }

    void cancelledBeforeTheRunStartsNothing()
    {
        auto handle = makeHandle();
        qm_command_cancel(handle.get());
        const std::string marker = uniqueSleep();
        const Run outcome = run(handle.get(), "sleep " + marker);
        QCOMPARE(outcome.result, ECANCELED);
        QCOMPARE(outcome.output, std::string());
        QCOMPARE(outcome.exitStatus, -1);
        QCOMPARE(outcome.truncated, 0);
        QCOMPARE(outcome.timedOut, 0);
        QVERIFY(liveProcessesWith(marker).empty());
    }

    void cancelledDuringTheRun()
    {
        auto handle = makeHandle();
        const std::string marker = uniqueSleep();
        Run outcome;
        std::thread runner([&] { outcome = run(handle.get(), "echo ready; sleep " + marker + " & wait"); });
        // Cancel once the command is seen running: no timing window.
        QTRY_VERIFY_WITH_TIMEOUT(!liveProcessesWith(marker).empty(), 20'000);
        qm_command_cancel(handle.get());
        runner.join();
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.output, std::string("ready\n"));
        QCOMPARE(outcome.exitStatus, 137);
        QCOMPARE(outcome.truncated, 0);
        QCOMPARE(outcome.timedOut, 0);
        QVERIFY(liveProcessesWith(marker).empty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<int>("tmpdirBytes");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("result");
        QTest::addRow("missing working directory") << "/nonexistent/folder" << 4 << "" << ENOENT;
        QTest::addRow("working directory is a file") << "/etc/hostname" << 4 << "" << ENOTDIR;
        QTest::addRow("temporary folder entry of 4096 bytes") << "/" << 4089 << "" << ENAMETOOLONG;
        QTest::addRow("temporary folder entry of 4095 bytes") << "/" << 4088 << "" << 0;
        if (!QFile::exists("/usr/bin/bwrap"))
            QTest::addRow("sandbox not installed") << "/" << 4 << "--die-with-parent" << ENOENT;
        QTest::addRow("too many sandbox arguments") << "/" << 4 << QString("--x\n").repeated(65) << E2BIG;
    }
    void refusals()
    {
        QFETCH(QString, cwd);
        QFETCH(int, tmpdirBytes);
        QFETCH(QString, profile);
        QFETCH(int, result);
        auto handle = makeHandle();
        const std::string tmpdir = "/" + std::string(std::size_t(tmpdirBytes - 1), 't');
        const std::string profileText = profile.toStdString();
        const Run outcome = run(handle.get(), "echo ran", 20'000, 64, cwd.toStdString(), tmpdir,
                                profile.isEmpty() ? nullptr : profileText.c_str());
        QCOMPARE(outcome.result, result);
        QCOMPARE(outcome.exitStatus, result == 0 ? 0 : -1);
        QCOMPARE(outcome.output, std::string(result == 0 ? "ran\n" : ""));
    }

    void noDescriptorLeaksIntoTheApplication()
    {
        const auto countDescriptors = [] {
            return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
        };
        const auto before = countDescriptors();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(run("echo $$").result, 0);
        QCOMPARE(countDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestCommandSupervisor)
#include "tst_CommandSupervisor.moc"

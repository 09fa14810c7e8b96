#include "QuillmereKit/CommandSupervisor/CommandSupervisor.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    int result = 0;
    std::string output;
    std::int32_t exitStatus = 0;
    int truncated = 0;
    int timedOut = 0;
    int dumpableAfter = -1; // the application's state once the run has returned, where it was asked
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

// Kills what a failed check left running, so a failing row does not leave sleeps behind.
class Leftovers {
public:
    explicit Leftovers(std::string marker) : m_marker(std::move(marker)) {}
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers()
    {
        for (const auto& process : liveProcessesWith(m_marker))
            ::kill(std::stoi(process.substr(0, process.find(':'))), SIGKILL);
    }

private:
    std::string m_marker;
};

// The shell's own entry in /proc. Inside a PID namespace of its own, $$ is the namespace's number,
// while /proc lists processes by their system-wide identifiers; /proc/self, opened by the shell
// itself for a builtin, is always its own.
const std::string me = "read -r me _ </proc/self/stat; ";
// The shell's parent, the supervisor, by its system-wide identifier.
const std::string supervisor = me + "read -r _ _ _ up _ </proc/$me/stat; ";

// How the forked copy of the test that stands in for the application is set up.
struct Setup {
    bool ordinaryUser = false;     // drop to an unprivileged user first when the test runs as root
    bool refuseNamespaces = false; // refuse new namespaces, as the seccomp filters of container runtimes do
    bool dumpable = false;         // dumpable again after dropping privileges, as an application starts
};

constexpr uid_t ordinaryID = 12'345; // no name is needed, and it is nobody's

bool refuseNamespaces()
{
#if defined(__x86_64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    constexpr std::uint32_t namespaces = CLONE_NEWUSER | CLONE_NEWPID;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1), // its flags cannot be read here
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])), // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaces, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool apply(const Setup& setup)
{
    if (setup.ordinaryUser && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryID, ordinaryID, ordinaryID) != 0
            || ::setresuid(ordinaryID, ordinaryID, ordinaryID) != 0)
            return false;
    }
    // A change of user leaves a process not dumpable.
    if (setup.dumpable && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
        return false;
    return !setup.refuseNamespaces || refuseNamespaces();
}

uid_t expectedUser(const Setup& setup)
{
    return setup.ordinaryUser && ::geteuid() == 0 ? ordinaryID : ::geteuid();
}

int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether the system lets a process set up as `setup` create a PID namespace, alone or with a user
// namespace.
bool namespacesAllowed(const Setup& setup)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(apply(setup) && (::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0) ? 0 : 1);
    const int status = waitFor(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the system lets this process create a user namespace: root may be allowed PID namespaces
// where user namespaces are refused (in a chroot, or with user.max_user_namespaces at 0).
bool userNamespacesAllowed()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    const int status = waitFor(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One run in the process that stands in for the application, with whether it is dumpable afterwards.
Run runHere(const std::string& command, const std::string& tmpdir = "/tmp")
{
    auto handle = makeHandle();
    Run outcome = run(handle.get(), command, 20'000, 24'576, "/", tmpdir);
    outcome.dumpableAfter = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    return outcome;
}

// A forked copy of the test stands in for the application: set up as `setup` asks, it calls `body`
// and sends the runs it returns back through a pipe. It never returns into the test. Empty when
// the setup or the child failed.
template <class Body>
std::vector<Run> asApplication(const Setup& setup, Body body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!apply(setup))
            ::_exit(2);
        std::string message;
        for (const Run& outcome : body()) {
            const int fields[6] = {outcome.result, outcome.exitStatus, outcome.truncated, outcome.timedOut,
                                   outcome.dumpableAfter, int(outcome.output.size())};
            message.append(reinterpret_cast<const char*>(fields), sizeof fields);
            message += outcome.output;
        }
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t written = ::write(channel[1], message.data() + sent, message.size() - sent);
            if (written <= 0)
                ::_exit(3);
            sent += std::size_t(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char block[4096];
    for (ssize_t length; (length = ::read(channel[0], block, sizeof block)) != 0;) {
        if (length > 0)
            message.append(block, std::size_t(length));
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    const int status = child > 0 ? waitFor(child) : -1;
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<Run> runs;
    for (std::size_t at = 0; at < message.size();) {
        int fields[6];
        if (message.size() - at < sizeof fields)
            return {};
        std::memcpy(fields, message.data() + at, sizeof fields);
        at += sizeof fields;
        if (fields[5] < 0 || message.size() - at < std::size_t(fields[5]))
            return {};
        runs.push_back(Run{fields[0], message.substr(at, std::size_t(fields[5])), fields[1], fields[2], fields[3], fields[4]});
        at += std::size_t(fields[5]);
    }
    return runs;
}

std::optional<Run> runAsApplication(const Setup& setup, const std::string& command, const std::string& tmpdir = "/tmp")
{
    auto runs = asApplication(setup, [&] { return std::vector<Run>{runHere(command, tmpdir)}; });
    if (runs.size() != 1)
        return std::nullopt;
    return std::move(runs.front());
}

bool writeText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    return written;
}

// A scratch folder that the ordinary user may write to.
struct SharedScratch {
    QTemporaryDir folder;
    SharedScratch() { ::chmod(QFile::encodeName(folder.path()).constData(), 0777); }
    std::string path() const { return folder.path().toStdString(); }
};

void addSetups()
{
    QTest::addColumn<bool>("ordinaryUser");
    QTest::addRow("as the test runs") << false;
    QTest::addRow("as an ordinary user") << true;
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
        QTest::addRow("standard input is the null device") << QString::fromStdString(me + "readlink /proc/$me/fd/0")
                                                           << QByteArray("/dev/null\n") << 0;
        QTest::addRow("no terminal") << "cat /dev/tty 2>/dev/null || echo none" << QByteArray("none\n") << 0;
        QTest::addRow("own session") << QString::fromStdString(me + "cut -d' ' -f6 /proc/$me/stat; echo $me")
                                     << QByteArray() << 0;
        QTest::addRow("only three descriptors") << QString::fromStdString(me + "ls /proc/$me/fd") << QByteArray("0\n1\n2\n")
                                                << 0;
        QTest::addRow("exactly three environment entries") << QString::fromStdString(me + "tr '\\0' '\\n' </proc/$me/environ")
                                                            << QByteArray("PATH=/usr/bin:/bin:/usr/sbin:/sbin\nLANG=en_US.UTF-8\n"
                                                               "TMPDIR=/tmp\n")
                                                            << 0;
        // Read by the shell's own process after exec: the shell blocks every signal for itself while it
        // waits for a child, so a child reading the shell's mask saw that at random.
        QTest::addRow("no ignored or blocked signals") << "exec grep -E '^Sig(Ign|Blk)' /proc/self/status"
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

    // Where the system allows it the command runs in a PID namespace of its own, as the same user
    // and group with the same file access; where namespaces are refused it runs as before. Either
    // way nothing it started outlives the run.
    void setups_data()
    {
        QTest::addColumn<bool>("ordinaryUser");
        QTest::addColumn<bool>("refuseNamespaces");
        QTest::addRow("as the test runs") << false << false;
        QTest::addRow("as an ordinary user") << true << false;
        QTest::addRow("as the test runs, namespaces refused") << false << true;
        QTest::addRow("as an ordinary user, namespaces refused") << true << true;
    }
    void setups()
    {
        QFETCH(bool, ordinaryUser);
        QFETCH(bool, refuseNamespaces);
        const Setup setup{ordinaryUser, refuseNamespaces, false};
        const bool contained = !refuseNamespaces;
        if (contained && !namespacesAllowed(setup))
            QSKIP("this system refuses new PID namespaces");
        const std::string marker = uniqueSleep();
        const Leftovers leftovers(marker);
        const SharedScratch scratch;
        const auto outcome = runAsApplication(setup,
                                              "readlink /proc/self/ns/pid; id -u; id -g; echo made >\"$TMPDIR/made\"; sleep "
                                                  + marker + " >/dev/null 2>&1 & echo started",
                                              scratch.path());
        QVERIFY(outcome);
        QCOMPARE(outcome->result, 0);
        QCOMPARE(outcome->exitStatus, 0);
        const auto lines = QString::fromStdString(outcome->output).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0] != QFile::symLinkTarget("/proc/self/ns/pid").section('/', -1), contained);
        const uid_t user = expectedUser(setup);
        const gid_t group = user == ::geteuid() ? ::getegid() : ordinaryID;
        QCOMPARE(lines[1], QString::number(user));
        QCOMPARE(lines[2], QString::number(group));
        struct stat made {};
        QCOMPARE(::stat((scratch.path() + "/made").c_str(), &made), 0);
        QCOMPARE(made.st_uid, user);
        QCOMPARE(made.st_gid, group);
        QCOMPARE(lines[3], QString("started"));
        if (ordinaryUser && ::geteuid() == 0)
            QCOMPARE(outcome->dumpableAfter, 0); // left as the change of user made it
        const auto alive = liveProcessesWith(marker);
        QVERIFY2(alive.empty(), alive.empty() ? "" : alive.front().c_str());
    }

    // Inside its own namespace the command can neither signal its supervisor nor name it, so the
    // run keeps control to its end and kills everything the command started.
    void aCommandCannotEndItsSupervisor_data()
    {
        QTest::addColumn<bool>("ordinaryUser");
        QTest::addColumn<QString>("command");
        for (const bool ordinary : {false, true}) {
            const char* who = ordinary ? "as an ordinary user" : "as the test runs";
            QTest::addRow("kills its parent, %s", who) << ordinary << "sleep SLEEP >/dev/null 2>&1 & kill -9 $PPID; echo ok";
            QTest::addRow("kills it by its system-wide identifier, %s", who)
                << ordinary << QString::fromStdString(supervisor + "sleep SLEEP >/dev/null 2>&1 & kill -9 $up 2>/dev/null; echo ok");
        }
    }
    void aCommandCannotEndItsSupervisor()
    {
        QFETCH(bool, ordinaryUser);
        QFETCH(QString, command);
        const Setup setup{ordinaryUser, false, false};
        if (!namespacesAllowed(setup))
            QSKIP("this system refuses new PID namespaces");
        const std::string marker = uniqueSleep();
        const Leftovers leftovers(marker);
        const auto outcome = runAsApplication(setup, command.replace("SLEEP", QString::fromStdString(marker)).toStdString());
        QVERIFY(outcome);
        QCOMPARE(outcome->result, 0);
        QVERIFY2(outcome->output.ends_with("ok\n"), outcome->output.c_str());
        QCOMPARE(outcome->exitStatus, 0);
        const auto alive = liveProcessesWith(marker);
        QVERIFY2(alive.empty(), alive.empty() ? "" : alive.front().c_str());
    }

    // An application killed mid-run takes the supervisor with it, and the supervisor its namespace.
    void anApplicationKilledMidRunTakesTheCommandWithIt_data() { addSetups(); }
    void anApplicationKilledMidRunTakesTheCommandWithIt()
    {
        QFETCH(bool, ordinaryUser);
        const Setup setup{ordinaryUser, false, false};
        if (!namespacesAllowed(setup))
            QSKIP("this system refuses new PID namespaces");
        const std::string marker = uniqueSleep();
        const Leftovers leftovers(marker);
        const pid_t application = ::fork();
        if (application == 0) {
            if (apply(setup)) {
                auto handle = makeHandle();
                run(handle.get(), "sleep " + marker + " & (setsid sleep " + marker + " &); sleep " + marker);
            }
            ::_exit(0);
        }
        QVERIFY(application > 0);
        const auto sleeps = [&] {
            const auto alive = liveProcessesWith(marker);
            return std::count_if(alive.begin(), alive.end(), [](const std::string& process) {
                return process.find(": sleep ") != std::string::npos;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(sleeps(), 3, 20'000);
        ::kill(application, SIGKILL);
        waitFor(application);
        QTRY_VERIFY_WITH_TIMEOUT(liveProcessesWith(marker).empty(), 10'000);
    }

    // No process of the command may read the memory of the application or of the supervisor, its
    // copy; once the run is over the application is dumpable again, as it was. (Root may read any
    // process, so the command runs as an ordinary user.)
    void memoryIsClosedToTheCommand_data()
    {
        QTest::addColumn<bool>("refuseNamespaces");
        QTest::addRow("in its own namespaces") << false;
        QTest::addRow("namespaces refused") << true;
    }
    void memoryIsClosedToTheCommand()
    {
        QFETCH(bool, refuseNamespaces);
        const Setup setup{true, refuseNamespaces, true};
        const auto outcome = runAsApplication(setup, supervisor + "read -r _ _ _ application _ </proc/$up/stat; "
                                                                  "for p in $up $application; do "
                                                                  "if (exec 3</proc/$p/mem) 2>/dev/null; then echo readable; "
                                                                  "else echo refused; fi; done");
        QVERIFY(outcome);
        QCOMPARE(outcome->result, 0);
        QCOMPARE(outcome->output, std::string("refused\nrefused\n"));
        QCOMPARE(outcome->dumpableAfter, 1);
    }

    // A namespace refused for want of room (the limit on PID namespaces reached) leaves that run to
    // the plain supervisor, and is tried again at the next run.
    void aNamespaceRefusedForWantOfRoomIsTriedAgain()
    {
        if (!namespacesAllowed(Setup{}) || !userNamespacesAllowed())
            QSKIP("this system refuses new PID namespaces or user namespaces");
        // As root of a user namespace of its own, the stand-in may set that namespace's limit.
        const auto runs = asApplication(Setup{}, [] {
            std::vector<Run> runs;
            const std::string user = std::to_string(::geteuid());
            const std::string group = std::to_string(::getegid());
            if (::unshare(CLONE_NEWUSER) != 0 || !writeText("/proc/self/setgroups", "deny")
                || !writeText("/proc/self/uid_map", "0 " + user + " 1") || !writeText("/proc/self/gid_map", "0 " + group + " 1"))
                return runs;
            for (const char* limit : {"0", "1000"}) {
                if (!writeText("/proc/sys/user/max_pid_namespaces", limit))
                    return runs;
                runs.push_back(runHere("readlink /proc/self/ns/pid"));
            }
            return runs;
        });
        QCOMPARE(runs.size(), std::size_t(2));
        const std::string own = QFile::symLinkTarget("/proc/self/ns/pid").section('/', -1).toStdString() + "\n";
        QCOMPARE(runs[0].result, 0);
        QCOMPARE(runs[0].output, own);
        QCOMPARE(runs[1].result, 0);
        QVERIFY(runs[1].output != own);
    }

    // Process identifiers wrap around at the system's maximum, after which a new process is listed
    // in /proc before its parent. Forks made across the wrap still count towards the limit: the stand-
    // in runs in PID, user and mount namespaces of its own, with their own /proc, and sets the next
    // identifier near the top, so that the shell has a high one and most of its children low ones.
    void forksAcrossAnIdentifierWrapAreCounted()
    {
        if (!namespacesAllowed(Setup{}))
            QSKIP("this system refuses new PID namespaces");
        QTemporaryDir scratch;
        const std::string marker = uniqueSleep();
        const Leftovers leftovers(marker);
        const std::string command = "mkfifo \"$TMPDIR/" + marker + "\"; i=0; while [ $i -lt 400 ]; do (read x <\"$TMPDIR/"
                                    + marker + "\") & i=$((i+1)); done; wait";
        const std::string tmpdir = scratch.path().toStdString();
        // A setup the system refuses comes back as one run with the result -1; a crash as no run.
        std::vector<Run> refused(1);
        refused[0].result = -1;
        const auto runs = asApplication(Setup{}, [&] {
            const std::string user = std::to_string(::geteuid());
            const std::string group = std::to_string(::getegid());
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny")
                || !writeText("/proc/self/uid_map", "0 " + user + " 1") || !writeText("/proc/self/gid_map", "0 " + group + " 1"))
                return refused;
            // The next process is the first of the new PID namespace.
            return asApplication(Setup{}, [&] {
                const long top = std::stol("0" + readFile("/proc/sys/kernel/pid_max"));
                if (top < 1000 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0
                    || !writeText("/proc/sys/kernel/ns_last_pid", std::to_string(top - 60)))
                    return refused;
                return std::vector<Run>{runHere(command, tmpdir)};
            });
        });
        QCOMPARE(runs.size(), std::size_t(1));
        if (runs[0].result == -1)
            QSKIP("this system refuses the namespaces or the identifier setting the test needs");
        QCOMPARE(runs[0].result, 0);
        QCOMPARE(runs[0].exitStatus, 137);
        QCOMPARE(runs[0].timedOut, 0);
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

/* How a run is kept under control on Linux.
 *
 * The runner starts a small supervising process, which becomes a child subreaper, leaves the
 * application's session, and forks the shell. Every process the command starts is therefore a
 * descendant of the supervisor for as long as the supervisor lives: when an intermediate process
 * exits, its children are handed to the supervisor instead of to init, so neither a background
 * job, nor a setsid() grandchild, nor a double fork escapes. The supervisor reaps whatever ends
 * below it, reports the shell's wait status through a pipe, reports again once it has no child
 * left (from then on nothing can appear below it), and lives until the runner kills it.
 *
 * Where the system allows it, the supervisor is also the first process of a PID namespace of its
 * own (created together with a user namespace that maps only the application's own user and
 * group, when the application may not create the first alone). The command then cannot name the
 * supervisor or the application, so it cannot signal either, and when the supervisor dies, killed
 * by the runner at the end of the run or by its parent-death signal when the application dies,
 * the kernel kills every process of the namespace and lets the supervisor be reaped only once
 * they are all gone. The command keeps the system's /proc: it sees every process under its
 * system-wide identifier, while $$ and $! are the namespace's numbers. Where namespaces are
 * refused (containers, locked-down systems), the supervisor is a plain child and the runner
 * kills what it finds below it; a command that kills such a supervisor, or an application killed
 * mid-run, leaves its processes to init.
 *
 * Processes are found by walking /proc for parents (the per-task "children" lists need a kernel
 * option that is often off, and a walk costs milliseconds, so a run walks only while it must).
 * A process is signalled through a pidfd whose identity is proved by the start time read after
 * the pidfd was opened, so an identifier reused by an unrelated process is never signalled.
 * Process groups are not signalled at all.
 *
 * No process of the command may read the application's memory through /proc or ptrace: while any
 * run is under way the application is not dumpable, and neither is the supervisor, a copy of it.
 * Afterwards the application is made dumpable again if it was: the desktop portal refuses every
 * call from a process that is not dumpable (it cannot open /proc/<pid>/root to identify it), and
 * the application reads its appearance and binds its hot key through the portal.
 *
 * The supervisor and the shell run between fork and exec in a copy of a multithreaded process:
 * they call only async-signal-safe functions and never allocate. */

#define _GNU_SOURCE

#include "QuillmereKit/CommandSupervisor/CommandSupervisor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct qm_command {
    atomic_uchar flags; /* bit 0: cancelled; never cleared */
};

enum {
    read_block_bytes = 4096,
    reads_per_pass = 8,
    poll_milliseconds = 5,
    /* Between walks nothing can escape the supervisor, so the walk during a run only watches the
       number of processes; a command that ends sooner is never walked. */
    discovery_interval_milliseconds = 100,
    cleanup_milliseconds = 1000,
    walk_scans = 4,
    later_parent_slots = 64,
    max_profile_arguments = 64,
    environment_entry_bytes = 4096,
    tracked_processes = QM_COMMAND_MAX_PROCESSES + 1, /* the supervisor and the command's */
    tree_slots = 1024,                                /* a power of two, more than twice the above */
};

enum { report_spawn_error = 1, report_shell_status = 2, report_no_children = 3 };

/* How a supervisor is started, in the order they are tried. */
enum {
    in_pid_namespace,  /* the first process of a new PID namespace */
    in_user_namespace, /* the same, inside a new user namespace that maps the application's ids */
    as_plain_child,    /* namespaces refused */
};

/* Written by the supervisor or the shell in one write, smaller than PIPE_BUF, so never split. */
struct report {
    int32_t kind;
    int32_t value;
};

qm_command *qm_command_create(void)
{
    return calloc(1, sizeof(struct qm_command));
}

void qm_command_cancel(qm_command *command)
{
    if (command)
        atomic_store_explicit(&command->flags, 1, memory_order_release);
}

void qm_command_destroy(qm_command *command)
{
    free(command);
}

static bool is_cancelled(qm_command *command)
{
    return (atomic_load_explicit(&command->flags, memory_order_acquire) & 1) != 0;
}

/* The child side. */

struct launch {
    char *const *argv;
    char *const *envp;
    const char *cwd;
    int output;
    int errors;
    int status;
    pid_t parent;
    int parent_handle; /* a pidfd of the application, or -1 */
    int mode;
    int mapped;        /* in_user_namespace: closed once the maps are written; one byte when refused */
    char uid_map[32];
    char gid_map[32];
};

static void report(int fd, int32_t kind, int32_t value)
{
    const struct report message = {kind, value};
    ssize_t written;
    do
        written = write(fd, &message, sizeof message);
    while (written < 0 && errno == EINTR);
}

static _Noreturn void fail(int fd, int error)
{
    report(fd, report_spawn_error, error);
    _exit(127);
}

static void close_from(int lowest)
{
    if (close_range((unsigned)lowest, ~0U, 0) == 0)
        return;
    struct rlimit limit;
    rlim_t top = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top)
        top = limit.rlim_cur;
    for (rlim_t fd = (rlim_t)lowest; fd < top; ++fd)
        close((int)fd);
}

static _Noreturn void run_shell(const struct launch *launch)
{
    /* Ignored signals survive exec; the application may ignore SIGPIPE, and a pipeline such as
       "yes | head" must still end. */
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            sigaction(signal_number, &standard, NULL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    /* A session of its own: a group whose identifier is the shell's, and no controlling terminal,
       so nothing can read the terminal the application was started from. */
    setsid();
    execve(launch->argv[0], launch->argv, launch->envp);
    fail(3, errno);
}

static bool write_text(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = strlen(text);
    const ssize_t written = write(fd, text, length);
    close(fd);
    return written == (ssize_t)length;
}

/* Maps the application's user and group onto themselves, so the command runs as the same user
   with the same file access. The kernel gives the /proc files of a process that is not dumpable
   to root, so the supervisor is dumpable while it writes them: a few system calls, before any
   process of the command exists. */
static bool map_own_ids(const struct launch *launch)
{
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    const bool mapped = write_text("/proc/self/setgroups", "deny") && write_text("/proc/self/uid_map", launch->uid_map)
                        && write_text("/proc/self/gid_map", launch->gid_map);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return mapped;
}

static bool parent_alive(const struct launch *launch)
{
    if (launch->parent_handle >= 0) {
        struct pollfd exit_wait = {launch->parent_handle, POLLIN, 0};
        return poll(&exit_wait, 1, 0) <= 0; /* readable once the application has exited */
    }
    /* Outside a namespace of its own the parent is visible; inside one, getppid() is 0. */
    return launch->mode != as_plain_child || getppid() == launch->parent;
}

static _Noreturn void supervise(const struct launch *launch)
{
    sigset_t all;
    sigfillset(&all);
    /* Only SIGKILL ends the supervisor, and as the first process of a namespace not even that when
       it comes from a process inside. */
    sigprocmask(SIG_SETMASK, &all, NULL);
    if (launch->mode == in_user_namespace) {
        if (!map_own_ids(launch)) {
            const char answer = 'n';
            ssize_t written;
            do
                written = write(launch->mapped, &answer, 1);
            while (written < 0 && errno == EINTR);
            _exit(127);
        }
        close(launch->mapped);
    } else {
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    if (setsid() < 0)
        fail(launch->status, errno);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        fail(launch->status, errno);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (!parent_alive(launch))
        _exit(127);

    const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_device < 0)
        fail(launch->status, errno);
    /* Lift every descriptor above the standard ones first, so placing one cannot close another. */
    const int input = fcntl(null_device, F_DUPFD_CLOEXEC, 10);
    const int output = fcntl(launch->output, F_DUPFD_CLOEXEC, 10);
    const int errors = fcntl(launch->errors, F_DUPFD_CLOEXEC, 10);
    const int status = fcntl(launch->status, F_DUPFD_CLOEXEC, 10);
    if (input < 0 || output < 0 || errors < 0 || status < 0)
        fail(launch->status, errno);
    if (dup3(status, 3, O_CLOEXEC) < 0)
        fail(launch->status, errno);
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0)
        fail(3, errno);
    close_from(4);
    if (chdir(launch->cwd) != 0)
        fail(3, errno);

    const pid_t shell = _Fork();
    if (shell < 0)
        fail(3, errno);
    if (shell == 0)
        run_shell(launch);

    /* The supervisor keeps no write end of the output pipes: their end of file is the command's. */
    dup2(0, 1);
    dup2(0, 2);
    for (;;) {
        int wait_status = 0;
        const pid_t ended = waitpid(-1, &wait_status, 0);
        if (ended == shell) {
            report(3, report_shell_status, wait_status);
        } else if (ended < 0 && errno == ECHILD) {
            report(3, report_no_children, 0);
            for (;;)
                pause();
        }
    }
}

/* The parent side. */

static pthread_mutex_t dumpable_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned runs_under_way;   /* guarded by dumpable_lock */
static int dumpable_before_runs;  /* guarded by dumpable_lock */

static void close_memory(void)
{
    pthread_mutex_lock(&dumpable_lock);
    if (runs_under_way++ == 0) {
        dumpable_before_runs = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    pthread_mutex_unlock(&dumpable_lock);
}

/* Called once every process of the run is gone. */
static void reopen_memory(void)
{
    pthread_mutex_lock(&dumpable_lock);
    if (--runs_under_way == 0 && dumpable_before_runs == 1)
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    pthread_mutex_unlock(&dumpable_lock);
}

struct process {
    pid_t pid;
    pid_t parent;
    char state;
    unsigned long long start; /* clock ticks after boot */
};

static const char *next_field(const char *text)
{
    while (*text && *text != ' ')
        ++text;
    while (*text == ' ')
        ++text;
    return text;
}

static bool read_process(pid_t pid, struct process *out)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t length;
    do
        length = read(fd, text, sizeof text - 1);
    while (length < 0 && errno == EINTR);
    close(fd);
    if (length <= 0)
        return false;
    text[length] = '\0';
    /* The command name may hold spaces and parentheses; it ends at the last ")". */
    const char *field = strrchr(text, ')');
    if (!field || field[1] != ' ')
        return false;
    field += 2; /* field 3, the state */
    out->pid = pid;
    out->state = *field;
    field = next_field(field);
    char *end = NULL;
    const long parent = strtol(field, &end, 10);
    if (end == field)
        return false;
    out->parent = (pid_t)parent;
    for (int number = 4; number < 22; ++number)
        field = next_field(field);
    const unsigned long long start = strtoull(field, &end, 10);
    if (end == field)
        return false;
    out->start = start;
    return true;
}

static void kill_process(const struct process *process)
{
    const int handle = pidfd_open(process->pid, 0);
    struct process now;
    if (handle < 0) {
        if (errno == ENOSYS && read_process(process->pid, &now) && now.start == process->start)
            kill(process->pid, SIGKILL);
        return;
    }
    /* The pidfd names one process for good; a start time read after it was opened that matches
       proves it names the process that was seen. */
    if (read_process(process->pid, &now) && now.start == process->start)
        pidfd_send_signal(handle, SIGKILL, NULL, 0);
    close(handle);
}

/* The supervisor and the processes found below it, by identifier. */
struct tree {
    pid_t slot[tree_slots];
    size_t count;
};

static size_t tree_index(pid_t pid)
{
    return ((uint32_t)pid * 2654435761u) >> 22; /* the top 10 bits */
}

static bool tree_contains(const struct tree *tree, pid_t pid)
{
    if (pid <= 0)
        return false;
    for (size_t index = tree_index(pid); tree->slot[index] != 0; index = (index + 1) & (tree_slots - 1)) {
        if (tree->slot[index] == pid)
            return true;
    }
    return false;
}

static bool tree_add(struct tree *tree, pid_t pid)
{
    if (tree->count >= tracked_processes)
        return false;
    size_t index = tree_index(pid);
    while (tree->slot[index] != 0)
        index = (index + 1) & (tree_slots - 1);
    tree->slot[index] = pid;
    ++tree->count;
    return true;
}

static bool parse_pid(const char *name, pid_t *pid)
{
    long value = 0;
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || value > 100000000)
            return false;
        value = value * 10 + (*c - '0');
    }
    *pid = (pid_t)value;
    return value > 0;
}

/* Finds the live processes below `supervisor`, killing each as it is found when `kill_found` is
   set; sets `overflow` when more were alive than are tracked. /proc lists processes by rising
   identifier, so one scan usually finds a whole tree. A child listed before its parent (made after
   the identifiers wrapped around, or, when killing, while the scan ran) is found by a further scan:
   when killing, until a scan finds nothing new; when counting, when such a child's parent joined
   the tree, so that a command cannot hide processes from the count behind a wrap. */
static void discover(struct tree *tree, pid_t supervisor, bool kill_found, bool *overflow)
{
    memset(tree->slot, 0, sizeof tree->slot);
    tree->count = 0;
    tree_add(tree, supervisor);
    for (int scan = 0; scan < walk_scans; ++scan) {
        DIR *proc = opendir("/proc");
        if (!proc)
            return;
        size_t added = 0;
        /* When counting: the parents, listed later, of the processes passed over so far in this scan. */
        pid_t later_parents[later_parent_slots];
        size_t later_count = 0;
        bool later_overflow = false;
        for (struct dirent *entry = readdir(proc); entry; entry = readdir(proc)) {
            pid_t pid;
            if (!parse_pid(entry->d_name, &pid) || pid == supervisor || tree_contains(tree, pid))
                continue;
            struct process process;
            if (!read_process(pid, &process) || process.state == 'Z' || process.state == 'X')
                continue;
            if (!tree_contains(tree, process.parent)) {
                if (!kill_found && process.parent > pid) {
                    if (later_count < later_parent_slots)
                        later_parents[later_count++] = process.parent;
                    else
                        later_overflow = true;
                }
                continue;
            }
            if (kill_found)
                kill_process(&process);
            if (!tree_add(tree, pid)) {
                *overflow = true;
                if (!kill_found) {
                    closedir(proc);
                    return;
                }
                continue;
            }
            ++added;
        }
        closedir(proc);
        if (added == 0)
            break;
        if (!kill_found) {
            bool again = later_overflow;
            for (size_t index = 0; index < later_count && !again; ++index)
                again = tree_contains(tree, later_parents[index]);
            if (!again)
                break;
        }
    }
}

struct capture {
    unsigned char *buffer;
    size_t capacity;
    size_t *captured;
    int *truncated;
};

/* Reads at most `max_reads` blocks (any number when negative) until the pipe has nothing more;
   closes it at its end of file, so a command that closed its output cannot make poll spin. */
static void drain(int *fd, const struct capture *capture, int max_reads)
{
    unsigned char block[read_block_bytes];
    for (int reads = 0; *fd >= 0 && !*capture->truncated && (max_reads < 0 || reads < max_reads); ++reads) {
        const ssize_t length = read(*fd, block, sizeof block);
        if (length < 0 && errno == EINTR)
            continue;
        if (length == 0) {
            close(*fd);
            *fd = -1;
            return;
        }
        if (length < 0)
            return;
        const size_t room = capture->capacity - *capture->captured;
        const size_t taken = (size_t)length < room ? (size_t)length : room;
        if (taken > 0)
            memcpy(capture->buffer + *capture->captured, block, taken);
        *capture->captured += taken;
        if ((size_t)length >= room) {
            *capture->truncated = 1;
            return;
        }
    }
}

struct outcome {
    bool spawn_failed;
    int spawn_error;
    bool shell_ended;
    int shell_status;
    bool no_children; /* the supervisor has nothing below it, for good */
    bool supervisor_gone;
};

static void read_reports(int *fd, struct outcome *outcome)
{
    while (*fd >= 0) {
        struct report message;
        const ssize_t length = read(*fd, &message, sizeof message);
        if (length < 0 && errno == EINTR)
            continue;
        if (length == 0) {
            /* The supervisor holds its end until it dies. */
            close(*fd);
            *fd = -1;
            outcome->supervisor_gone = true;
            return;
        }
        if (length != (ssize_t)sizeof message)
            return;
        if (message.kind == report_spawn_error && !outcome->spawn_failed) {
            outcome->spawn_failed = true;
            outcome->spawn_error = message.value > 0 ? message.value : EIO;
        } else if (message.kind == report_shell_status) {
            outcome->shell_ended = true;
            outcome->shell_status = message.value;
        } else if (message.kind == report_no_children) {
            outcome->no_children = true;
        }
    }
}

static void close_if_open(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

/* The first way of starting a supervisor worth trying. A namespace the system refuses is met
   once per process: the refusal comes only after the kernel has copied the application's memory
   map. One refused for want of room (too many namespaces) is tried again at the next run. */
static atomic_int first_mode = in_pid_namespace;

static bool refused_for_good(int error)
{
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOSYS;
}

static bool refused_for_now(int error)
{
    return error == ENOSPC || error == EUSERS;
}

static void skip_mode(int mode)
{
    int current = atomic_load(&first_mode);
    while (current <= mode && !atomic_compare_exchange_weak(&first_mode, &current, mode + 1)) {
    }
}

/* Waits until a supervisor in a new user namespace has written its maps; false (and the
   supervisor reaped) when it could not. */
static bool maps_written(int fd, pid_t supervisor)
{
    char answer;
    ssize_t length;
    do
        length = read(fd, &answer, 1);
    while (length < 0 && errno == EINTR);
    if (length != 1)
        return true; /* every copy of the write end is closed: mapped, or the supervisor is gone */
    while (waitpid(supervisor, NULL, 0) < 0 && errno == EINTR) {
    }
    return false;
}

/* Starts the supervisor in the first mode the system allows; sets `launch->mode`. */
static pid_t start_supervisor(struct launch *launch)
{
    for (int mode = atomic_load(&first_mode); mode < as_plain_child; ++mode) {
        int answer[2] = {-1, -1};
        if (mode == in_user_namespace && pipe2(answer, O_CLOEXEC) != 0)
            return -1;
        launch->mode = mode;
        launch->mapped = answer[1];
        const unsigned long flags = mode == in_pid_namespace ? CLONE_NEWPID : CLONE_NEWUSER | CLONE_NEWPID;
        /* A fork into the new namespaces: the child goes on with a copy of this stack. */
        const pid_t supervisor = (pid_t)syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0);
        if (supervisor == 0)
            supervise(launch);
        const int error = errno;
        close_if_open(&answer[1]);
        const bool started = supervisor > 0 && (mode != in_user_namespace || maps_written(answer[0], supervisor));
        close_if_open(&answer[0]);
        if (started)
            return supervisor;
        if (supervisor < 0 && refused_for_now(error))
            continue;
        if (supervisor < 0 && !refused_for_good(error)) {
            errno = error;
            return -1;
        }
        skip_mode(mode);
    }
    launch->mode = as_plain_child;
    launch->mapped = -1;
    const pid_t supervisor = fork();
    if (supervisor == 0)
        supervise(launch);
    return supervisor;
}

static int64_t elapsed_milliseconds(const struct timespec *start)
{
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (int64_t)(now.tv_sec - start->tv_sec) * 1000 + now.tv_nsec / 1000000 - start->tv_nsec / 1000000;
}

/* Reaps the supervisor: 0, or the wait's error with the status left 0. */
static int reap(pid_t supervisor, int *wait_status)
{
    while (waitpid(supervisor, wait_status, 0) < 0) {
        if (errno != EINTR) {
            *wait_status = 0;
            return errno;
        }
    }
    return 0;
}

/* Waits at most one pass for output or a report, then reads what came. */
static void pass(int *output_fd, int *errors_fd, int *status_fd, const struct capture *capture,
                 struct outcome *outcome)
{
    struct pollfd waits[3] = {{*output_fd, POLLIN, 0}, {*errors_fd, POLLIN, 0}, {*status_fd, POLLIN, 0}};
    poll(waits, 3, poll_milliseconds);
    drain(output_fd, capture, reads_per_pass);
    drain(errors_fd, capture, reads_per_pass);
    read_reports(status_fd, outcome);
}

int qm_command_run(qm_command *command, const char *text, const char *cwd, const char *tmpdir,
                   const char *profile, uint32_t timeout_ms, unsigned char *buffer, size_t capacity,
                   size_t *captured, int32_t *exit_status, int *truncated, int *timed_out)
{
    if (captured)
        *captured = 0;
    if (exit_status)
        *exit_status = -1;
    if (truncated)
        *truncated = 0;
    if (timed_out)
        *timed_out = 0;
    if (!command || !text || !cwd || !tmpdir || !captured || !exit_status || !truncated || !timed_out
        || (!buffer && capacity > 0))
        return EINVAL;
    if (is_cancelled(command))
        return ECANCELED;

    char tmpdir_entry[environment_entry_bytes];
    const int entry_length = snprintf(tmpdir_entry, sizeof tmpdir_entry, "TMPDIR=%s", tmpdir);
    if (entry_length < 0 || entry_length >= (int)sizeof tmpdir_entry)
        return ENAMETOOLONG;
    char *const environment[] = {(char *)"PATH=/usr/bin:/bin:/usr/sbin:/sbin", (char *)"LANG=en_US.UTF-8",
                                 tmpdir_entry, NULL};

    char *arguments[max_profile_arguments + 5];
    size_t count = 0;
    char *profile_copy = NULL;
    if (profile) {
        profile_copy = strdup(profile);
        if (!profile_copy)
            return ENOMEM;
        arguments[count++] = (char *)"/usr/bin/bwrap";
        for (char *line = profile_copy; line && *line;) {
            char *newline = strchr(line, '\n');
            if (newline)
                *newline = '\0';
            if (count > max_profile_arguments) {
                free(profile_copy);
                return E2BIG;
            }
            arguments[count++] = line;
            line = newline ? newline + 1 : NULL;
        }
    }
    arguments[count++] = (char *)"/bin/sh";
    arguments[count++] = (char *)"-c";
    arguments[count++] = (char *)text;
    arguments[count] = NULL;

    int output[2] = {-1, -1}, errors[2] = {-1, -1}, status[2] = {-1, -1};
    int error = 0;
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0
        || fcntl(output[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(errors[0], F_SETFL, O_NONBLOCK) != 0
        || fcntl(status[0], F_SETFL, O_NONBLOCK) != 0)
        error = errno;
    pid_t supervisor = -1;
    struct launch launch = {arguments, environment, cwd, output[1], errors[1], status[1], getpid(), -1,
                            as_plain_child, -1, "", ""};
    if (!error) {
        close_memory();
        snprintf(launch.uid_map, sizeof launch.uid_map, "%u %u 1", (unsigned)geteuid(), (unsigned)geteuid());
        snprintf(launch.gid_map, sizeof launch.gid_map, "%u %u 1", (unsigned)getegid(), (unsigned)getegid());
        launch.parent_handle = pidfd_open(getpid(), 0); /* close-on-exec */
        supervisor = start_supervisor(&launch);
        if (supervisor < 0) {
            error = errno;
            reopen_memory();
        }
        close_if_open(&launch.parent_handle);
    }
    const bool contained = launch.mode != as_plain_child;
    free(profile_copy);
    close_if_open(&output[1]);
    close_if_open(&errors[1]);
    close_if_open(&status[1]);
    if (error) {
        close_if_open(&output[0]);
        close_if_open(&errors[0]);
        close_if_open(&status[0]);
        return error;
    }

    int output_fd = output[0], errors_fd = errors[0], status_fd = status[0];
    const struct capture capture = {buffer, capacity, captured, truncated};
    struct outcome outcome = {false, 0, false, 0, false, false};
    struct tree tree;
    bool overflow = false;
    struct timespec start;
    clock_gettime(CLOCK_BOOTTIME, &start);
    int64_t next_discovery = discovery_interval_milliseconds;
    for (;;) {
        const int64_t elapsed = elapsed_milliseconds(&start);
        if (elapsed >= next_discovery) {
            next_discovery = elapsed + discovery_interval_milliseconds;
            discover(&tree, supervisor, false, &overflow);
        }
        const bool cancelled = is_cancelled(command);
        if (elapsed >= (int64_t)timeout_ms)
            *timed_out = 1;
        if (cancelled || *timed_out || *truncated || overflow)
            break;
        pass(&output_fd, &errors_fd, &status_fd, &capture, &outcome);
        if (outcome.spawn_failed || outcome.shell_ended || outcome.supervisor_gone)
            break;
    }

    int supervisor_status = 0;
    int result = 0;
    if (contained) {
        /* The namespace dies with its first process, and the wait returns once all of it is gone. */
        kill(supervisor, SIGKILL); /* an unreaped child: its identifier cannot have been reused */
        result = reap(supervisor, &supervisor_status);
    } else {
        /* Kill everything below the supervisor until it reports that nothing is left. After a
           shell that ended by itself, the report usually comes at once and no walk is needed. */
        struct timespec stop;
        clock_gettime(CLOCK_BOOTTIME, &stop);
        for (bool first = true; !outcome.no_children && !outcome.supervisor_gone; first = false) {
            if (elapsed_milliseconds(&stop) >= cleanup_milliseconds)
                break;
            if (!first || !outcome.shell_ended) {
                bool ignored = false;
                discover(&tree, supervisor, true, &ignored);
            }
            pass(&output_fd, &errors_fd, &status_fd, &capture, &outcome);
        }
    }
    /* Every writer is gone now, so what the pipes still hold is the command's last output. */
    drain(&output_fd, &capture, -1);
    drain(&errors_fd, &capture, -1);
    read_reports(&status_fd, &outcome);
    if (!contained) {
        kill(supervisor, SIGKILL);
        result = reap(supervisor, &supervisor_status);
    }
    reopen_memory();
    close_if_open(&output_fd);
    close_if_open(&errors_fd);
    close_if_open(&status_fd);

    if (outcome.spawn_failed)
        return outcome.spawn_error;
    const int ended = outcome.shell_ended ? outcome.shell_status : supervisor_status;
    if (result != 0)
        *exit_status = 0;
    else if (WIFSIGNALED(ended))
        *exit_status = 128 + WTERMSIG(ended);
    else
        *exit_status = WEXITSTATUS(ended);
    return result;
}

#ifndef QUILLMERE_COMMAND_SUPERVISOR_H
#define QUILLMERE_COMMAND_SUPERVISOR_H

/* The only code of Quillmere that starts processes: one shell command at a time, under tight
 * control. The command gets exactly three environment entries, /dev/null as standard input and
 * one pipe for standard output and error together, and no other descriptor. Its output is
 * captured into the caller's buffer, never beyond its capacity. It is stopped when the deadline
 * passes, when the buffer is full, when qm_command_cancel is called from another thread, or
 * when it keeps more processes alive than the runner tracks. When a run ends for any reason,
 * every process the command started is killed before the call returns; a process identifier
 * the system has reused is never signalled. Where the system allows it, the command runs in a
 * PID namespace of its own (with a user namespace mapping only the caller's user and group when
 * the caller may not create the first alone), so this holds even against a command that tries to
 * kill the runner's supervising process, and the whole command dies with the application. Where
 * namespaces are refused, such a command, or an application killed mid-run, can leave
 * processes behind. While any run is under way the calling process is not dumpable, so no
 * process of a command can read its memory; afterwards it is dumpable again if it was. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_command qm_command;

/* Live processes of one command (the shell and its descendants) beyond which it is stopped. */
#define QM_COMMAND_MAX_PROCESSES 256

/* A handle serves exactly one run; null when memory is exhausted. */
qm_command *qm_command_create(void);

/* Callable from any thread at any time while the handle exists: before a run (which then
 * refuses to start), during it (stopped within one pass of about 5 ms) or after it. */
void qm_command_cancel(qm_command *command);

/* Must not overlap a run or a cancel on the same handle. */
void qm_command_destroy(qm_command *command);

/* Runs "/bin/sh" "-c" `text` in `cwd` with PATH, LANG and TMPDIR=`tmpdir` as its whole
 * environment; with a `profile`, "/usr/bin/bwrap" runs first, given the profile's lines as its
 * arguments. Blocks until every process of the command has ended.
 *
 * The four out-values are written first (0, -1, 0, 0) and afterwards only as described here.
 * Returns 0 when the shell was started and its end collected: `exit_status` is its exit code,
 * or 128 plus the number of the signal that ended it. Being stopped (deadline, full buffer,
 * cancellation, too many processes) is no error: the command is killed and usually reports 137;
 * `timed_out` and `truncated` say which of the first two happened. Otherwise returns an error
 * number and `exit_status` stays -1: ECANCELED (cancelled before the start), ENAMETOOLONG (the
 * TMPDIR entry needs 4096 bytes or more), E2BIG (a profile of too many lines), EINVAL (a
 * missing argument), or the failure to create the pipes, the supervising process, the working
 * directory change or the program start (ENOENT when /bin/sh or the sandbox is missing). */
int qm_command_run(qm_command *command, const char *text, const char *cwd, const char *tmpdir,
                   const char *profile, uint32_t timeout_ms, unsigned char *buffer, size_t capacity,
                   size_t *captured, int32_t *exit_status, int *truncated, int *timed_out);

#ifdef __cplusplus
}
#endif

#endif

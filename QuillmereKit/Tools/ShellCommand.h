#pragma once

#include "QuillmereKit/CommandSupervisor/CommandSupervisor.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Tools/OperationCancellation.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// What the blocking step of a local tool call yields: the result text, and whether the run was cut
// short (its effect is then uncertain).
struct ShellOutcome {
    std::string text;
    bool interrupted = false;
    bool operator==(const ShellOutcome&) const = default;
};

// One run_shell call through the process runner: a private scratch folder as TMPDIR, the output
// repaired, cleaned of terminal sequences and control characters and marked when the command was
// stopped, and the JSON result kept within 32 KiB. Attach it to the call's OperationCancellation so
// that stopping the chat stops the command. Serves one run.
class ShellCommand final : public OperationCancellation::Attachment {
public:
    static constexpr std::size_t captureBytes = 24'576;
    static constexpr std::size_t maxResultBytes = 32'768;
    static constexpr std::uint32_t timeLimitMilliseconds = 30'000;
    static constexpr std::string_view truncationNote = "\n[output truncated; command stopped]";
    static constexpr std::string_view deadlineNote = "\n[30-second command deadline; command stopped]";

    ShellCommand();
    ~ShellCommand() override;
    ShellCommand(const ShellCommand&) = delete;
    ShellCommand& operator=(const ShellCommand&) = delete;

    // False when the runner's handle could not be made (no memory): the call is then refused.
    bool isValid() const { return m_handle != nullptr; }

    // From any thread: before the run it makes the run refuse to start, during it the command is
    // stopped within a few milliseconds, afterwards it does nothing.
    void cancel() override;

    // Runs `command` in `cwd` (an absolute path) to its end, blocking the calling thread for at most
    // the deadline plus the clean-up of its processes. The result object has "output",
    // "exit_status", "truncated", "timed_out" and "untrusted" (true), in that order.
    // Failures: HarnessError::accessDenied when no process was started (no handle, a cancellation
    // before the start, a refused start or working folder) and HarnessError::interruptedMutation
    // when the runner failed after the start; WorkspaceError::denied when the scratch folder cannot
    // be made. A scratch folder that cannot be removed afterwards is left behind and logged; the run's
    // result stands.
    Result<ShellOutcome> runOutcome(const std::string& command, const std::string& cwd,
                                    std::uint32_t timeoutMilliseconds = timeLimitMilliseconds,
                                    const std::optional<std::string>& profile = std::nullopt);

private:
    std::mutex m_lock; // serialises cancels; the handle itself never changes
    qm_command* const m_handle;
};

} // namespace qm

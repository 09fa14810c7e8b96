#pragma once

#include "QuillmereKit/Async/ContinuousClock.h"
#include "QuillmereKit/Support/Result.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace qm {

// The cancel flag and deadline of one local tool call, shared between the tool executor and the
// blocking work the call started on the executor's work queue. It moves one way: live, then
// cancelled (by cancel()) or expired (its deadline, five seconds after creation on the continuous
// clock, has passed). Thread-safe; hold it in a shared_ptr where another thread may cancel it.
class OperationCancellation {
public:
    static constexpr std::chrono::seconds timeLimit{5};

    // Work a call started that must stop with it: the shell command of run_shell. cancel() is
    // called under this object's lock, so an attachment's own lock always comes second.
    class Attachment {
    public:
        virtual ~Attachment() = default;
        virtual void cancel() = 0;
    };

    // `clock` defaults to the continuous clock; tests drive time through it. It is read at every
    // cancellation test of the work, on the work's thread.
    explicit OperationCancellation(ContinuousClockSource clock = {});
    OperationCancellation(const OperationCancellation&) = delete;
    OperationCancellation& operator=(const OperationCancellation&) = delete;

    // Cancels the call and its attached work. Once cancelled, always cancelled.
    void cancel();
    // Attaches the work this call runs, replacing any earlier one; cancels it at once when the call
    // already was. The cancellation keeps it alive.
    void attach(std::shared_ptr<Attachment> work);

    // CancellationError when cancelled (also when expired too), HarnessError::limit when the
    // deadline has come, success otherwise.
    Result<void> check() const;
    bool isCancelled() const;

    ContinuousClock::time_point deadline() const { return m_deadline; }
    ContinuousClock::time_point now() const { return m_clock(); }

private:
    const ContinuousClockSource m_clock;
    const ContinuousClock::time_point m_deadline;
    mutable std::mutex m_lock;
    bool m_cancelled = false;                 // guarded by m_lock
    std::shared_ptr<Attachment> m_attachment; // guarded by m_lock
};

} // namespace qm

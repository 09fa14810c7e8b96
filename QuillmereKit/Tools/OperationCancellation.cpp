/*
 * Lets blocking work poll check() for a cancel flag and a deadline while another thread may call
 * cancel(). One mutex guards the flag and the attachment, so cancel() and attach() may come in
 * either order.
 */
#include "QuillmereKit/Tools/OperationCancellation.h"

#include "QuillmereKit/Wire/HarnessError.h"

namespace qm {

namespace {
ContinuousClockSource orDefault(ContinuousClockSource clock)
{
    if (clock)
        return clock;
    return [] { return ContinuousClock::now(); };
}
} // namespace

// m_clock is declared before m_deadline, so it is ready when the deadline is computed from it.
OperationCancellation::OperationCancellation(ContinuousClockSource clock)
    : m_clock(orDefault(std::move(clock))), m_deadline(m_clock() + timeLimit)
{
}

void OperationCancellation::cancel()
{
    const std::lock_guard lock(m_lock);
    m_cancelled = true;
    if (m_attachment)
        m_attachment->cancel();
}

void OperationCancellation::attach(std::shared_ptr<Attachment> work)
{
    const std::lock_guard lock(m_lock);
    m_attachment = std::move(work);
    if (m_cancelled && m_attachment)
        m_attachment->cancel();
}

bool OperationCancellation::isCancelled() const
{
    const std::lock_guard lock(m_lock);
    return m_cancelled;
}

Result<void> OperationCancellation::check() const
{
    if (isCancelled())
        return CancellationError{};
    // A reading equal to the deadline already counts as expired.
    if (m_clock() < m_deadline)
        return {};
    return HarnessError{HarnessError::Code::limit};
}

} // namespace qm

#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/ContinuousClock.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <memory>

namespace qm {

// Waits on the continuous clock, for the waits that must end on time across a suspend (the turn
// watchdog, the scheduler's sleeps). Qt's timers stop during a suspend, so a wait measured with them
// ends late by however long the lid was closed. Pass the interface so tests can drive time.
class ContinuousTimer {
public:
    using TimePoint = ContinuousClock::time_point;
    using Duration = ContinuousClock::duration;

    virtual ~ContinuousTimer() = default;

    virtual TimePoint now() const = 0;

    // Ends once now() has reached `deadline` (at once for a deadline already passed), or early with
    // CancellationError when `cancellation` fires. Always resumes from the event loop of the thread
    // that waits. Whoever waits keeps the timer alive until the wait has ended.
    virtual QCoro::Task<Result<void>> sleepUntil(TimePoint deadline, CancellationToken cancellation = {}) = 0;
    QCoro::Task<Result<void>> sleepFor(Duration duration, CancellationToken cancellation = {});

    // The system's continuous clock, woken by a timerfd on CLOCK_BOOTTIME; one for the whole process.
    static std::shared_ptr<ContinuousTimer> system();
};

} // namespace qm

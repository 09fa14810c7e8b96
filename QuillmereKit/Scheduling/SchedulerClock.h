#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <QCoroTask>
#include <QObject>

namespace date {
class time_zone;
}

namespace qm {

// How a scheduler reads and waits on time, and learns that time moved under it. Every date of the
// scheduler comes from here, so tests drive the scheduler with a clock of their own.
class SchedulerClock : public QObject {
    Q_OBJECT
public:
    ~SchedulerClock() override;

    // The current wall-clock date.
    virtual Instant now() = 0;
    // Ends once the wall clock has reached `date` (at once for a date already past), or early with
    // CancellationError. Whoever waits keeps the clock alive until the wait has ended.
    virtual QCoro::Task<Result<void>> sleepUntil(Instant date, CancellationToken cancellation) = 0;
    // The user's time zone as it is now. Zones come from the zone database and live for the process.
    virtual const date::time_zone* timeZone() = 0;

Q_SIGNALS:
    // The machine woke from sleep, or the wall clock was set: missed fires must be looked at now.
    void woke();
    // The user's time zone may have changed; timeZone() says to what.
    void timeZoneChanged();
};

} // namespace qm

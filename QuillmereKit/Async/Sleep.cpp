/*
 * Races a single-shot timer against a cancellation token: both notify one Wakeup, and the loop
 * re-checks which of them happened.
 */
#include "QuillmereKit/Async/Sleep.h"

#include "QuillmereKit/Async/Wakeup.h"

#include <QTimer>

namespace qm {

QCoro::Task<Result<void>> sleepFor(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    Wakeup wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool elapsed = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        elapsed = true;
        wakeup.notify();
    });
    timer.start(duration);
    auto registration = wakeup.notifyOn(cancellation);
    while (!elapsed && !cancellation.isCancelled())
        co_await wakeup.wait();
    registration.reset();
    // Cancellation wins a tie: a token cancelled after the timeout but before this check still
    // gives CancellationError.
    if (cancellation.isCancelled())
        co_return CancellationError{};
    co_return Result<void>{};
}

} // namespace qm

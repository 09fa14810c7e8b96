/*
 * Waits for an absolute boot-time deadline without blocking the thread, using a kernel timer whose
 * descriptor the Qt event loop watches. A relative sleep is first turned into a deadline; each
 * wait then arms its own descriptor and suspends on a wakeup that both expiry and cancellation
 * notify. The resumed coroutine rereads the token and the clock to decide the outcome, and
 * cancellation wins when both hold. The shared instance keeps no state between waits.
 */
#include "QuillmereKit/Async/ContinuousTimer.h"

#include "QuillmereKit/Async/Sleep.h"
#include "QuillmereKit/Async/Wakeup.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qm {

QCoro::Task<Result<void>> ContinuousTimer::sleepFor(Duration duration, CancellationToken cancellation)
{
    return sleepUntil(now() + duration, std::move(cancellation));
}

namespace {

class TimerDescriptor {
public:
    TimerDescriptor() : m_fd(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {}
    ~TimerDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TimerDescriptor(const TimerDescriptor&) = delete;
    TimerDescriptor& operator=(const TimerDescriptor&) = delete;

    int fd() const { return m_fd; }

    bool armAt(ContinuousClock::time_point deadline) const
    {
        // A deadline 90.25 s after boot gives tv_sec 90 and tv_nsec 250000000; the interval stays
        // zero, so the timer fires once.
        const auto sinceBoot = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceBoot);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
        spec.it_value.tv_nsec = static_cast<long>((sinceBoot - seconds).count());
        return timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0;
    }

    // Reading the expiration count makes the descriptor unreadable again; otherwise the notifier
    // would keep firing. A read interrupted by a signal is retried.
    void drain() const
    {
        std::uint64_t expirations = 0;
        while (read(m_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
    }

private:
    int m_fd;
};

class SystemContinuousTimer final : public ContinuousTimer {
public:
    TimePoint now() const override { return ContinuousClock::now(); }

    QCoro::Task<Result<void>> sleepUntil(TimePoint deadline, CancellationToken cancellation) override
    {
        if (cancellation.isCancelled())
            co_return CancellationError{};
        // Also covers a deadline at or before boot, which would disarm the timer.
        if (ContinuousClock::now() >= deadline)
            co_return Result<void>{};
        TimerDescriptor timer;
        if (timer.fd() < 0 || !timer.armAt(deadline)) {
            // Out of descriptors: the event loop's timer still ends the wait, only not across a suspend.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ContinuousClock::now());
            // The remainder was rounded up: 1.2 ms left waits 2 ms, not 1.
            co_return co_await qm::sleepFor(left, std::move(cancellation));
        }
        Wakeup wakeup;
        // Declared after the timer, so it is destroyed first and never watches a closed
        // descriptor.
        QSocketNotifier notifier(timer.fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            timer.drain();
            wakeup.notify();
        });
        auto registration = wakeup.notifyOn(cancellation);
        while (!cancellation.isCancelled() && ContinuousClock::now() < deadline)
            co_await wakeup.wait();
        registration.reset();
        if (cancellation.isCancelled())
            co_return CancellationError{};
        co_return Result<void>{};
    }
};

} // namespace

std::shared_ptr<ContinuousTimer> ContinuousTimer::system()
{
    static const auto timer = std::make_shared<SystemContinuousTimer>();
    return timer;
}

} // namespace qm

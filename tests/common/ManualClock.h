#pragma once

#include "QuillmereKit/Async/ContinuousTimer.h"
#include "QuillmereKit/Async/Wakeup.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qm::test {

// A continuous timer whose clock moves only when the test says so. Sleepers whose deadline is reached by
// advance() wake from the event loop, as on the real clock. Hold it by shared_ptr: every sleeper
// touches it when it wakes.
class ManualClock final : public ContinuousTimer {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1))) : m_now(start) {}

    TimePoint now() const override { return m_now; }

    QCoro::Task<Result<void>> sleepUntil(TimePoint deadline, CancellationToken cancellation) override
    {
        if (cancellation.isCancelled())
            co_return CancellationError{};
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->deadline = deadline;
        m_sleepers.push_back(sleeper);
        auto registration = sleeper->wakeup.notifyOn(cancellation);
        while (!cancellation.isCancelled() && m_now < deadline)
            co_await sleeper->wakeup.wait();
        registration.reset();
        std::erase(m_sleepers, sleeper);
        if (cancellation.isCancelled())
            co_return CancellationError{};
        co_return Result<void>{};
    }

    void advance(Duration by)
    {
        m_now += by;
        for (const auto& sleeper : m_sleepers)
            if (sleeper->deadline <= m_now)
                sleeper->wakeup.notify();
    }

    // Waits not yet ended (a sleeper woken by advance() counts until it has run).
    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Sleeper {
        TimePoint deadline;
        Wakeup wakeup;
    };

    TimePoint m_now;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

} // namespace qm::test

#pragma once

#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Scheduling/SchedulerClock.h"

#include <memory>
#include <optional>
#include <vector>

namespace qm::test {

// A scheduler clock the test moves by hand. Sleepers wake when the test sets a time at or past
// their date; the test can see the date the scheduler last asked to sleep until.
class ManualSchedulerClock : public SchedulerClock {
public:
    ManualSchedulerClock(Instant now, const date::time_zone* zone) : m_now(now), m_zone(zone) {}

    Instant now() override { return m_now; }
    const date::time_zone* timeZone() override { return m_zone; }

    QCoro::Task<Result<void>> sleepUntil(Instant date, CancellationToken cancellation) override
    {
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->until = date;
        m_sleepers.push_back(sleeper);
        auto registration = sleeper->wakeup.notifyOn(cancellation);
        while (m_now < date && !cancellation.isCancelled())
            co_await sleeper->wakeup.wait();
        registration.reset();
        std::erase(m_sleepers, sleeper);
        if (m_now < date)
            co_return CancellationError{};
        co_return Result<void>{};
    }

    // Moves the wall clock, either way, and wakes every sleeper to look again; without
    // `wakeSleepers`, a sleeper notices only when something else wakes it.
    void set(Instant now, bool wakeSleepers = true)
    {
        m_now = now;
        if (!wakeSleepers)
            return;
        for (const auto& sleeper : std::vector(m_sleepers))
            sleeper->wakeup.notify();
    }

    // Changes the zone; with `announce`, as the desktop would tell it.
    void setZone(const date::time_zone* zone, bool announce)
    {
        m_zone = zone;
        if (announce)
            Q_EMIT timeZoneChanged();
    }

    // The date of the one sleeper that has not been cancelled, if there is exactly one waiting.
    std::optional<Instant> sleepingUntil() const
    {
        if (m_sleepers.size() != 1)
            return std::nullopt;
        return m_sleepers.front()->until;
    }
    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Sleeper {
        Instant until;
        Wakeup wakeup;
    };
    Instant m_now;
    const date::time_zone* m_zone;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

} // namespace qm::test

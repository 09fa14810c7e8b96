/*
 * Tests sleeping until a deadline, on the system timer and on a clock that the test moves by hand.
 * Each sleep runs in a small coroutine that stores its result in an optional: empty means still
 * asleep, a value means ended, either normally or with a cancellation error. Tests look at that
 * optional before and after letting the event loop run.
 */
#include "QuillmereKit/Async/ContinuousTimer.h"

#include "common/AwaitTask.h"
#include "common/ManualClock.h"

#include <QtTest>

#include <thread>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// The clock is taken by value, so the coroutine's frame shares ownership of it during the sleep.
// `outcome` is a reference and must outlive the task.
QCoro::Task<void> sleepAndRecord(std::shared_ptr<ContinuousTimer> clock, ContinuousTimer::TimePoint deadline,
                                 CancellationToken cancellation, std::optional<Result<void>>& outcome)
{
    outcome = co_await clock->sleepUntil(deadline, std::move(cancellation));
}

} // namespace

class TestContinuousTimer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theSystemTimerSleepsUntilItsDeadline()
    {
        const auto clock = ContinuousTimer::system();
        const auto deadline = clock->now() + 40ms;
        std::optional<Result<void>> outcome;
        auto task = sleepAndRecord(clock, deadline, {}, outcome);
        QVERIFY(!outcome); // it waits on the event loop, never inside the call
        // The limit is far above the 40 ms sleep, to allow for a busy machine; the check below
        // only rules out waking too early.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10'000);
        QVERIFY(outcome->ok());
        QVERIFY(ContinuousClock::now() >= deadline);
    }

    void aPassedDeadlineEndsAtOnce()
    {
        const auto clock = ContinuousTimer::system();
        std::optional<Result<void>> outcome;
        auto task = sleepAndRecord(clock, clock->now() - 1s, {}, outcome);
        // No event loop has run since the call, so a deadline one second in the past must be
        // answered without suspending.
        QVERIFY(outcome && outcome->ok());
        auto atBoot = sleepAndRecord(clock, ContinuousTimer::TimePoint{}, {}, outcome);
        QVERIFY(outcome && outcome->ok());
    }

    void cancellingEndsTheSleepEarly_data()
    {
        QTest::addColumn<bool>("fromAnotherThread");
        QTest::addColumn<bool>("beforeTheSleep");
        QTest::addRow("same thread") << false << false;
        QTest::addRow("another thread") << true << false;
        QTest::addRow("already cancelled") << false << true;
    }

    void cancellingEndsTheSleepEarly()
    {
        QFETCH(bool, fromAnotherThread);
        QFETCH(bool, beforeTheSleep);
        const auto clock = ContinuousTimer::system();
        CancellationSource source;
        if (beforeTheSleep)
            source.cancel();
        std::optional<Result<void>> outcome;
        // One hour is far beyond the 10 s limit below, so only the cancellation can end this sleep
        // in time.
        auto task = sleepAndRecord(clock, clock->now() + 1h, source.token(), outcome);
        // In the "already cancelled" row this is a second cancel() on the same source, after the
        // sleep was started with a cancelled token.
        if (fromAnotherThread)
            std::thread([&] { source.cancel(); }).join();
        else
            source.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10'000);
        QVERIFY(!outcome->ok());
        QVERIFY(outcome->error().is<CancellationError>());
    }

    void theManualClockWakesOnlyTheSleepersItReached()
    {
        auto clock = std::make_shared<test::ManualClock>();
        std::optional<Result<void>> early;
        std::optional<Result<void>> late;
        auto first = sleepAndRecord(clock, clock->now() + 10s, {}, early);
        auto second = sleepAndRecord(clock, clock->now() + 600s, {}, late);
        clock->advance(9s);
        // Lets a sleeper that was woken too soon run and set its outcome; without this the next
        // check could pass by accident.
        QCoreApplication::processEvents();
        QVERIFY(!early && !late);
        // 9 s + 1 s reaches the first deadline exactly: a sleeper wakes when the clock equals its
        // deadline, not only once it is past.
        clock->advance(1s);
        QTRY_VERIFY(early.has_value());
        QVERIFY(early->ok());
        QVERIFY(!late);
        // 10 s + 590 s = 600 s, again exactly on the deadline, this time of the second sleeper.
        clock->advance(590s);
        QTRY_VERIFY(late.has_value());
        // Sleepers that woke must also have left the clock's list.
        QCOMPARE(clock->sleeperCount(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestContinuousTimer)
#include "tst_ContinuousTimer.moc"

/*
 * Tests a coroutine lock that serves its waiters in arrival order. Contender coroutines take the
 * lock, append their id to a shared vector and then poll a flag, so the test body decides how long
 * each one holds the lock and reads the order of grants afterwards. The tasks run up to their
 * first suspension as soon as they are called; after that they need the event loop, which
 * QTRY_VERIFY spins while it waits.
 */
#include "QuillmereKit/Async/AsyncLock.h"

#include <QCoroTimer>
#include <QtTest>

#include <thread>
#include <vector>

using namespace qm;

namespace {

// Takes the lock, records its turn, and holds it until `release` is set.
struct Contender {
    int id = 0;
    bool holds = false;
    bool finished = false;
    bool cancelled = false;
    bool release = false;
};

// Lock, contender and vector are kept by reference across suspensions, so they must outlive the
// coroutine. The tests therefore wait for the last contender to finish before they return.
QCoro::Task<void> contend(AsyncLock& lock, Contender& me, std::vector<int>& order)
{
    auto holder = co_await lock.acquire();
    me.holds = true;
    order.push_back(me.id);
    while (!me.release)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    me.holds = false;
    // Nothing suspends between this line and the end of the body, where `holder` is destroyed. A
    // test that sees `finished` from the event loop can thus check at once that the lock is free
    // or passed on.
    me.finished = true;
}

QCoro::Task<void> contendCancellable(AsyncLock& lock, Contender& me, std::vector<int>& order, CancellationToken token)
{
    auto holder = co_await lock.acquire(token);
    // With a token, acquire() answers with either a holder or an error. On an error there is
    // nothing to release, and the id stays out of `order`, which shows that this contender never
    // had a turn.
    if (!holder) {
        me.cancelled = holder.error().is<CancellationError>();
        me.finished = true;
        co_return;
    }
    me.holds = true;
    order.push_back(me.id);
    while (!me.release)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    me.holds = false;
    me.finished = true;
}

} // namespace

class TestAsyncLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freeLockIsTakenWithoutSuspending()
    {
        AsyncLock lock;
        std::vector<int> order;
        Contender first{.id = 1};
        auto task = contend(lock, first, order);
        // No event loop has run: the free lock was taken synchronously.
        QVERIFY(first.holds);
        QVERIFY(lock.isLocked());
        first.release = true;
        QTRY_VERIFY(first.finished);
        QVERIFY(!lock.isLocked());
    }

    void waitersGetTheLockInArrivalOrder()
    {
        AsyncLock lock;
        std::vector<int> order;
        // Sized once and never grown: the coroutines hold references to the elements, which a
        // reallocation would leave dangling.
        std::vector<Contender> contenders(4);
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 4; ++i) {
            contenders[i].id = i;
            tasks.push_back(contend(lock, contenders[i], order));
        }
        // The first of the four calls took the free lock at once, so three are queued.
        QCOMPARE(lock.waiterCount(), std::size_t(3));
        for (int i = 0; i < 4; ++i) {
            QTRY_VERIFY(contenders[i].holds);
            // Exactly one may hold the lock. With i = 2, contenders 0 and 1 have already cleared
            // their flag and 3 is still waiting.
            for (int j = 0; j < 4; ++j)
                QCOMPARE(contenders[j].holds, i == j);
            contenders[i].release = true;
        }
        QTRY_VERIFY(contenders[3].finished);
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3}));
        QVERIFY(!lock.isLocked());
    }

    void releaseHandsOverDirectlyAndResumesLater()
    {
        AsyncLock lock;
        std::vector<int> order;
        // Holding the lock in the test body, not in a coroutine, lets release() happen at an exact
        // point with no event loop in between.
        auto holder = waitFor(lock);
        Contender waiter{.id = 1};
        auto task = contend(lock, waiter, order);
        QVERIFY(!waiter.holds);

        holder.release();
        // Handed over, not freed, and the waiter has not run inside release().
        QVERIFY(lock.isLocked());
        QVERIFY(!waiter.holds);

        // A late arrival before the waiter resumed must queue behind it.
        Contender late{.id = 2};
        auto lateTask = contend(lock, late, order);
        QVERIFY(!late.holds);

        QTRY_VERIFY(waiter.holds);
        QVERIFY(!late.holds);
        waiter.release = true;
        QTRY_VERIFY(late.holds);
        late.release = true;
        QTRY_VERIFY(late.finished);
        QCOMPARE(order, (std::vector<int>{1, 2}));
    }

    void cancellingAWaiterRemovesItFromTheQueue_data()
    {
        QTest::addColumn<bool>("fromOtherThread");
        QTest::addRow("same thread") << false;
        QTest::addRow("other thread") << true;
    }
    void cancellingAWaiterRemovesItFromTheQueue()
    {
        QFETCH(bool, fromOtherThread);
        AsyncLock lock;
        std::vector<int> order;
        auto holder = waitFor(lock);
        CancellationSource source;
        Contender cancelled{.id = 1};
        Contender next{.id = 2};
        auto cancelledTask = contendCancellable(lock, cancelled, order, source.token());
        // Queued behind the one to be cancelled, so a stale entry left at the head of the queue
        // would keep this contender from getting its turn.
        auto nextTask = contend(lock, next, order);
        QCOMPARE(lock.waiterCount(), std::size_t(2));

        // Joining at once means cancel() has returned before the checks below, whichever thread
        // called it.
        if (fromOtherThread)
            std::thread([&] { source.cancel(); }).join();
        else
            source.cancel();
        QTRY_VERIFY(cancelled.finished);
        QVERIFY(cancelled.cancelled);
        QCOMPARE(lock.waiterCount(), std::size_t(1));
        // Cancelling a waiter leaves the holder alone: the test body still has the lock.
        QVERIFY(lock.isLocked());

        holder.release();
        QTRY_VERIFY(next.holds);
        next.release = true;
        QTRY_VERIFY(next.finished);
        QCOMPARE(order, (std::vector<int>{2}));
        QVERIFY(!lock.isLocked());
    }

    void waiterHandedTheLockKeepsItWhenCancelledLater()
    {
        AsyncLock lock;
        std::vector<int> order;
        auto holder = waitFor(lock);
        CancellationSource source;
        Contender waiter{.id = 1};
        auto task = contendCancellable(lock, waiter, order, source.token());
        holder.release(); // hand-off decided here
        // The grant was settled by release(), so a cancellation that arrives before the waiter
        // resumes is too late. The waiter must wake as the holder and later release the lock as
        // usual.
        source.cancel();
        QTRY_VERIFY(waiter.holds);
        QVERIFY(!waiter.cancelled);
        waiter.release = true;
        QTRY_VERIFY(waiter.finished);
        QVERIFY(!lock.isLocked());
    }

    void alreadyCancelledTokenDoesNotTakeAFreeLock()
    {
        AsyncLock lock;
        std::vector<int> order;
        CancellationSource source;
        source.cancel();
        Contender waiter{.id = 1};
        // The lock is free and could be granted here, yet the cancelled token takes precedence and
        // the lock stays untouched.
        auto task = contendCancellable(lock, waiter, order, source.token());
        QTRY_VERIFY(waiter.finished);
        QVERIFY(waiter.cancelled);
        QVERIFY(!lock.isLocked());
    }

private:
    // Takes a free lock synchronously for the test body.
    static AsyncLock::Holder waitFor(AsyncLock& lock)
    {
        // Drives the awaiter by hand, without a coroutine: when await_ready() is true no
        // suspension is needed, and await_resume() yields the holder. If the lock is taken the
        // test aborts, since nothing here could wait for it.
        auto acquire = lock.acquire();
        if (!acquire.await_ready())
            qFatal("lock was expected to be free");
        return acquire.await_resume();
    }
};

QTEST_GUILESS_MAIN(TestAsyncLock)
#include "tst_AsyncLock.moc"

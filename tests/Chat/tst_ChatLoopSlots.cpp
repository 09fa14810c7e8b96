/*
 * Exercises a gate that lets two holders run at once, queues up to 100 waiters in arrival order
 * and refuses the next. A caller passes an id to acquire() and gives the same id to release(),
 * which moves the slot to the first waiter but leaves its coroutine to resume from the event loop.
 * The helpers start coroutines that write into shared records, and the tests poll these with the
 * QTRY macros, because nothing resumes until events are processed.
 */
#include "QuillmereKit/Chat/ChatLoopSlots.h"

#include <QCoroTimer>
#include <QtTest>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// What a set of loops did, shared with their coroutines so it outlives any of them.
struct Record {
    // Loop indexes in the order the slots were granted, so it can be compared with arrival order.
    std::vector<int> started;
    std::vector<int> refused;
    // Raised only after acquire() has returned true and lowered before release(), so it never
    // counts a loop without a slot.
    int running = 0;
    int mostRunning = 0;
    // Counts refused loops too, so a test can wait until it equals the number of loops it started.
    int finished = 0;
};

// One chat loop: waits for a slot, holds it for `turns` trips through the event loop, releases.
QCoro::Task<> chatLoop(ChatLoopSlots& gate, int index, int turns, std::shared_ptr<Record> record,
                       CancellationToken cancellation = {})
{
    const Uuid id = Uuid::random();
    // A refused loop holds nothing, so it leaves without touching `running` or calling release().
    if (!co_await gate.acquire(id, std::move(cancellation))) {
        record->refused.push_back(index);
        ++record->finished;
        co_return;
    }
    record->started.push_back(index);
    record->mostRunning = std::max(record->mostRunning, ++record->running);
    for (int turn = 0; turn < turns; ++turn)
        co_await QCoro::sleepFor(0ms);
    // Lowered before the release, so the successor cannot be counted together with this loop.
    --record->running;
    gate.release(id);
    ++record->finished;
}

// A waiter whose result the test reads after the fact.
struct Waiting {
    Uuid id = Uuid::random();
    // Empty while the waiter is queued, then true or false. The pointer is shared, so the copy
    // passed to wait() writes where the test reads.
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
};

// Callers drop the returned task: a QCoro coroutine starts at once and runs on without it.
// `waiting` is taken by value so that it lives in the coroutine's frame.
QCoro::Task<> wait(ChatLoopSlots& gate, Waiting waiting, CancellationToken cancellation = {})
{
    *waiting.result = co_await gate.acquire(waiting.id, std::move(cancellation));
}

// isReady() is tested first, so a caller that was queued yields false instead of blocking in
// waitFor().
bool acquiredAtOnce(ChatLoopSlots& gate, const Uuid& id)
{
    auto task = gate.acquire(id);
    return task.isReady() && QCoro::waitFor(task);
}

} // namespace

class TestChatLoopSlots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aReleaseHandsTheSlotToTheWaiterThroughTheEventLoop()
    {
        ChatLoopSlots gate;
        const Uuid a = Uuid::random(), b = Uuid::random();
        QVERIFY(acquiredAtOnce(gate, a));
        QVERIFY(acquiredAtOnce(gate, b));
        Waiting c;
        wait(gate, c);
        // wait() has already run up to its suspension inside acquire(), so the queue is filled
        // without an event-loop turn.
        QCOMPARE(gate.waitingCount(), 1u);
        QVERIFY(!c.result->has_value());

        gate.release(a);
        // The slot has moved, but the waiter has not run inside release().
        QVERIFY(gate.isRunning(c.id));
        // The slot passes straight from a to c, so the count stays at 2 and no newcomer finds a
        // gap.
        QCOMPARE(gate.runningCount(), 2u);
        QVERIFY(!c.result->has_value());
        QTRY_VERIFY(c.result->has_value());
        QCOMPARE(**c.result, true);

        gate.release(b);
        gate.release(c.id);
        QCOMPARE(gate.runningCount(), 0u);
    }

    void theHundredAndFirstWaiterIsRefusedAtOnce()
    {
        ChatLoopSlots gate;
        QVERIFY(acquiredAtOnce(gate, Uuid::random()));
        QVERIFY(acquiredAtOnce(gate, Uuid::random()));
        // One source for all 100 waiters, so a single cancel() can empty the queue while the gate
        // still exists.
        CancellationSource everyone;
        std::vector<Waiting> waiters(100);
        for (auto& waiter : waiters)
            wait(gate, waiter, everyone.token());
        QCOMPARE(gate.waitingCount(), 100u);

        auto refused = gate.acquire(Uuid::random());
        QVERIFY(refused.isReady());
        QCOMPARE(QCoro::waitFor(refused), false);
        QCOMPARE(gate.waitingCount(), 100u);

        everyone.cancel();
        QTRY_COMPARE(gate.waitingCount(), 0u);
        for (auto& waiter : waiters)
            QTRY_COMPARE(*waiter.result, std::optional<bool>(false));
    }

    void waitersAreServedInArrivalOrderAndNeverOvertaken()
    {
        ChatLoopSlots gate;
        const Uuid a = Uuid::random(), b = Uuid::random();
        QVERIFY(acquiredAtOnce(gate, a));
        QVERIFY(acquiredAtOnce(gate, b));
        Waiting first, second, third;
        wait(gate, first);
        wait(gate, second);
        wait(gate, third);

        gate.release(a);
        // A newcomer between the hand-over and the waiter's resumption queues behind the others.
        Waiting newcomer;
        // `first` already owns the slot of a, which leaves second, third and newcomer: 3 waiting.
        wait(gate, newcomer);
        QCOMPARE(gate.waitingCount(), 3u);
        QTRY_VERIFY(first.result->has_value());
        QVERIFY(!second.result->has_value());

        gate.release(b);
        QTRY_VERIFY(second.result->has_value());
        gate.release(first.id);
        QTRY_VERIFY(third.result->has_value());
        QVERIFY(!newcomer.result->has_value());
        gate.release(second.id);
        QTRY_VERIFY(newcomer.result->has_value());
        gate.release(third.id);
        gate.release(newcomer.id);
        QCOMPARE(gate.runningCount(), 0u);
    }

    void cancellingAWaiterFreesItsPlaceAndKeepsTheOrder()
    {
        ChatLoopSlots gate;
        const Uuid a = Uuid::random(), b = Uuid::random();
        QVERIFY(acquiredAtOnce(gate, a));
        QVERIFY(acquiredAtOnce(gate, b));
        CancellationSource cancelSecond;
        Waiting first, second, third;
        wait(gate, first);
        wait(gate, second, cancelSecond.token());
        wait(gate, third);

        // Takes the middle waiter out, so the later releases show that third moves up directly
        // behind first.
        cancelSecond.cancel();
        QTRY_COMPARE(*second.result, std::optional<bool>(false));
        QCOMPARE(gate.waitingCount(), 2u);

        gate.release(a);
        QTRY_COMPARE(*first.result, std::optional<bool>(true));
        gate.release(b);
        QTRY_COMPARE(*third.result, std::optional<bool>(true));
        QVERIFY(!gate.isRunning(second.id));
        gate.release(second.id); // a refused id releases nothing
        QCOMPARE(gate.runningCount(), 2u);
        gate.release(first.id);
        gate.release(third.id);
        QCOMPARE(gate.runningCount(), 0u);
    }

    void aCancelledCallerIsRefusedEvenWithAFreeSlot()
    {
        ChatLoopSlots gate;
        CancellationSource source;
        // Cancelled before the call: the token is checked ahead of the free slots, and the refusal
        // needs no event-loop turn.
        source.cancel();
        auto task = gate.acquire(Uuid::random(), source.token());
        QVERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), false);
        QCOMPARE(gate.runningCount(), 0u);
    }

    void aWaiterHandedASlotBeforeItsCancellationKeepsIt()
    {
        ChatLoopSlots gate;
        const Uuid a = Uuid::random(), b = Uuid::random();
        QVERIFY(acquiredAtOnce(gate, a));
        QVERIFY(acquiredAtOnce(gate, b));
        CancellationSource source;
        Waiting late;
        wait(gate, late, source.token());
        // The order matters: the release assigns the slot to `late` first, and only then is its
        // token cancelled.
        gate.release(a);
        source.cancel(); // the removal runs later and finds the waiter gone
        QTRY_COMPARE(*late.result, std::optional<bool>(true));
        QVERIFY(gate.isRunning(late.id));
        gate.release(late.id);
        gate.release(b);
        QCOMPARE(gate.runningCount(), 0u);
    }

    void releasesOfUnknownIdsAndRepeatedAcquiresChangeNothing()
    {
        ChatLoopSlots gate;
        const Uuid a = Uuid::random();
        gate.release(a);
        QCOMPARE(gate.runningCount(), 0u);

        QVERIFY(acquiredAtOnce(gate, a));
        QVERIFY(acquiredAtOnce(gate, a)); // already holds one; takes no second
        QCOMPARE(gate.runningCount(), 1u);
        gate.release(a);
        QCOMPARE(gate.runningCount(), 0u);
        gate.release(a); // released already
        QCOMPARE(gate.runningCount(), 0u);
        // Had the surplus release lowered the count, this acquire would not bring it to exactly 1.
        QVERIFY(acquiredAtOnce(gate, Uuid::random()));
        QCOMPARE(gate.runningCount(), 1u);
    }

    void manyLoopsRunAtMostTwoAtOnceInArrivalOrder()
    {
        ChatLoopSlots gate;
        auto record = std::make_shared<Record>();
        // The fixed seed makes the turn counts, 0 to 3, the same on each run.
        std::mt19937 random(20240611);
        constexpr int loops = 80;
        for (int index = 0; index < loops; ++index)
            chatLoop(gate, index, int(random() % 4), record);
        QTRY_COMPARE(record->finished, loops);
        QCOMPARE(record->mostRunning, 2);
        // 80 loops stay below the 100 waiting places, so none may be refused.
        QVERIFY(record->refused.empty());
        std::vector<int> arrival(loops);
        std::iota(arrival.begin(), arrival.end(), 0);
        QCOMPARE(record->started, arrival);
        QCOMPARE(gate.runningCount(), 0u);
        QCOMPARE(gate.waitingCount(), 0u);
    }

    void cancellingWaitersAtRandomLeavesNoSlotHeld()
    {
        ChatLoopSlots gate;
        auto record = std::make_shared<Record>();
        std::mt19937 random(7);
        constexpr int loops = 90;
        std::vector<CancellationSource> sources(loops);
        // With at least one turn, the first two loops still hold their slots when the others
        // arrive. 88 then queue, below the limit of 100, so any refusal comes from a cancellation.
        for (int index = 0; index < loops; ++index)
            chatLoop(gate, index, 1 + int(random() % 3), record, sources[index].token());

        // Cancel a random half, some from this thread between event-loop turns and some from
        // another thread, while gate are being handed over.
        std::vector<int> order(loops);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        // The two ranges do not overlap: 25 cancelled here and 20 by the thread make 45 of 90, and
        // no source is cancelled twice.
        std::vector<int> fromHere(order.begin(), order.begin() + 25);
        std::vector<int> fromThread(order.begin() + 25, order.begin() + 45);
        std::thread canceller([&] {
            for (int index : fromThread) {
                sources[index].cancel();
                std::this_thread::yield();
            }
        });
        for (int index : fromHere) {
            sources[index].cancel();
            QCoreApplication::processEvents();
        }
        // The thread uses `sources` and `fromThread` by reference, so it must end before they do.
        canceller.join();

        QTRY_COMPARE(record->finished, loops);
        QVERIFY(record->mostRunning <= 2);
        // No exact number can be expected, because a loop that got its slot before its
        // cancellation keeps it.
        QVERIFY(!record->refused.empty());
        QCOMPARE(int(record->started.size() + record->refused.size()), loops);
        // Cancelled loops leave gaps, but the remaining indexes must still rise.
        QVERIFY(std::is_sorted(record->started.begin(), record->started.end()));
        QCOMPARE(gate.runningCount(), 0u);
        QCOMPARE(gate.waitingCount(), 0u);
    }
};

// Gives the tests a QCoreApplication, whose event loop the coroutines need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestChatLoopSlots)
#include "tst_ChatLoopSlots.moc"

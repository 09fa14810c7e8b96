/*
 * Tests running a blocking function on a thread pool while a coroutine awaits its result. A gate
 * stops the work at a known point, so cancellation can be timed against work that has certainly
 * begun, without sleeps. The cases cover the thread the caller resumes on, a wait given up midway,
 * a wait without a token, and a token cancelled before the start.
 */
#include "QuillmereKit/Async/BlockingCall.h"

#include "common/AwaitTask.h"

#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace qm;
using qm::test::awaitTask;

namespace {

// Holds the work until the test lets it go: no timing windows.
struct Gate {
    // Guards both flags, which the pool thread and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void pass()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The predicate covers either order: if release() came first, `open` is already true and
        // the wait returns at once.
        changed.wait(lock, [&] { return open; });
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Reports the thread on which a coroutine continues after awaiting runBlocking; the work's own
// value is dropped and only its error is passed on.
QCoro::Task<Result<QThread*>> resumedOn(QThreadPool& pool, std::function<Result<int>()> work,
                                        CancellationToken cancellation = {})
{
    auto result = co_await runBlocking<int>(pool, std::move(work), cancellation);
    if (!result)
        co_return result.error();
    co_return QThread::currentThread();
}

} // namespace

class TestBlockingCall : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsOnThePoolAndResumesOnTheCaller()
    {
        QThreadPool pool;
        QThread* worker = nullptr;
        const auto result = awaitTask(runBlocking<int>(pool, [&]() -> Result<int> {
            worker = QThread::currentThread();
            return 42;
        }));
        // Two layers are unwrapped: the outer one comes from awaitTask, the inner one is the
        // Result of the work.
        QCOMPARE(**result, 42);
        QVERIFY(worker && worker != QThread::currentThread());
        const auto thread = awaitTask(resumedOn(pool, [] { return Result<int>(1); }));
        QCOMPARE(**thread, QThread::currentThread());
    }

    void anAbandonedWaitEndsAtOnceAndTheWorkFinishesAlone()
    {
        auto pool = std::make_unique<QThreadPool>();
        // Shared and captured by value in the work, because the work goes on after the wait for it
        // has ended.
        auto gate = std::make_shared<Gate>();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        CancellationSource source;
        // Fires once the event loop runs during the wait below, then blocks this thread until the
        // work is inside the gate. The cancellation therefore meets running work, not work still
        // in the pool's queue.
        QTimer::singleShot(0, [&] {
            gate->waitUntilEntered();
            source.cancel();
        });
        const auto result = awaitTask(runBlocking<int>(*pool, [gate, finished]() -> Result<int> {
            gate->pass();
            finished->store(true);
            return 7;
        }, source.token()));
        QVERIFY(!*result && result->error().is<CancellationError>());
        // The work is still held at the gate, so the wait ended without it.
        QVERIFY(!finished->load());
        // The work's late result goes nowhere, and nothing of the wait is touched by it.
        gate->release();
        pool->waitForDone();
        QVERIFY(finished->load());
        // Gives anything the late result may have queued for this thread a chance to run while the
        // test can still notice it.
        QCoreApplication::processEvents();
    }

    void aWaitWithoutCancellationLastsUntilTheWorkReturns()
    {
        QThreadPool pool;
        // A local gate captured by reference is enough here, since the result cannot arrive before
        // the work has left pass().
        Gate gate;
        CancellationSource unrelated;
        QTimer::singleShot(0, [&] {
            gate.waitUntilEntered();
            unrelated.cancel(); // not the call's token: the wait goes on
            gate.release();
        });
        const auto result = awaitTask(runBlocking<int>(pool, [&]() -> Result<int> {
            gate.pass();
            return 3;
        }));
        QCOMPARE(**result, 3);
    }

    void cancelledBeforeTheStartRunsNothing()
    {
        QThreadPool pool;
        CancellationSource source;
        source.cancel();
        bool ran = false;
        const auto result = awaitTask(runBlocking<int>(pool, [&]() -> Result<int> {
            ran = true;
            return 1;
        }, source.token()));
        // Waits for the pool to be idle before `ran` is read, so work that was started by mistake
        // could not slip past the check.
        pool.waitForDone();
        QVERIFY(!*result && result->error().is<CancellationError>());
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TestBlockingCall)
#include "tst_BlockingCall.moc"

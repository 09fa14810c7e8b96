/*
 * Checks that a Wakeup keeps a notify that precedes the wait and resumes a suspended waiter from
 * the event loop, not inside notify(), and that sleepFor ends by elapsing or by cancellation. The
 * helper coroutines run as soon as they are called and set a flag once their wait ends. The Wakeup
 * tests read that flag at once to see whether the waiter is suspended, then let QTRY_VERIFY run
 * the event loop.
 */
#include "QuillmereKit/Async/Sleep.h"
#include "QuillmereKit/Async/Wakeup.h"

#include "common/AwaitTask.h"

#include <QElapsedTimer>
#include <QtTest>

#include <thread>

using namespace qm;

namespace {

// Stands in for QNetworkReply, whose abort() emits `finished` synchronously.
class Transfer : public QObject {
    Q_OBJECT
public:
    void abort()
    {
        Q_EMIT finished();
        // Code after the emission must still run before any waiter does.
        waiterRanInsideAbort = resumed;
    }
    // Set after the wait in waitForTransfer; a resume nested in the emission would make abort()
    // copy it as true.
    bool resumed = false;
    bool waiterRanInsideAbort = false;
Q_SIGNALS:
    void finished();
};

// The coroutine keeps references, so the caller's objects must outlive its run.
QCoro::Task<void> waitOnce(Wakeup& wakeup, bool& resumed)
{
    co_await wakeup.wait();
    resumed = true;
}

QCoro::Task<void> waitForTransfer(Transfer& transfer)
{
    Wakeup wakeup;
    QObject::connect(&transfer, &Transfer::finished, &transfer, [&] { wakeup.notify(); });
    co_await wakeup.wait();
    transfer.resumed = true;
}

} // namespace

class TestWakeup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notifyBeforeWaitReturnsAtOnce()
    {
        Wakeup wakeup;
        wakeup.notify();
        wakeup.notify(); // level-triggered: one pending wake, not two
        bool resumed = false;
        auto first = waitOnce(wakeup, resumed);
        QVERIFY(resumed);
        resumed = false;
        // The first wait used up the single pending wake, so this one suspends.
        auto second = waitOnce(wakeup, resumed);
        QVERIFY(!resumed);
        wakeup.notify();
        QTRY_VERIFY(resumed);
    }

    void waiterNeverResumesInsideTheNotifyingCall()
    {
        Transfer transfer;
        auto task = waitForTransfer(transfer);
        QVERIFY(!transfer.resumed);
        transfer.abort();
        QVERIFY(!transfer.waiterRanInsideAbort);
        QVERIFY(!transfer.resumed);
        QTRY_VERIFY(transfer.resumed);
    }

    void notifyFromAnotherThreadWakesTheWaiter()
    {
        Wakeup wakeup;
        bool resumed = false;
        auto task = waitOnce(wakeup, resumed);
        // After join(), notify() has returned, yet this thread's event loop has not run, so the
        // flag is still false.
        std::thread([&] { wakeup.notify(); }).join();
        QVERIFY(!resumed);
        QTRY_VERIFY(resumed);
    }

    void sleepEndsAfterItsDurationOrOnCancellation_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addRow("elapses") << false;
        QTest::addRow("cancelled") << true;
    }
    void sleepEndsAfterItsDurationOrOnCancellation()
    {
        QFETCH(bool, cancel);
        CancellationSource source;
        // An hour leaves the token as the cancelled row's only way to end in time; 200 ms less 5%
        // gives the 190 ms floor below.
        auto duration = cancel ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(200);
        QElapsedTimer elapsed;
        elapsed.start();
        auto task = sleepFor(duration, source.token());
        if (cancel)
            QTimer::singleShot(0, [&] { source.cancel(); });
        auto result = test::awaitTask(std::move(task));
        QVERIFY(result);
        QCOMPARE(result->ok(), !cancel);
        if (cancel)
            QVERIFY(result->error().is<CancellationError>());
        else // never early (a coarse timer may fire up to 5% before its time), however late
            QVERIFY2(elapsed.elapsed() >= 190, QByteArray::number(elapsed.elapsed()).constData());
    }
};

QTEST_GUILESS_MAIN(TestWakeup)
#include "tst_Wakeup.moc"

// Coroutines of an object marked EndsWithObject, with the object destroyed while they wait: nothing
// after the wait runs (under AddressSanitizer, touching the freed object would fail the test), their
// locals are destroyed, and whoever awaits them still gets an answer. With the object alive, the
// answer passes through unchanged.

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/Wakeup.h"

#include <QtTest>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

using namespace qm;

namespace {

// What a coroutine of a model did, kept outside the model.
struct Trace {
    bool resumed = false; // code after the wait ran
    int localsDestroyed = 0;
};

// A local of the coroutine; its destruction shows that the coroutine's frame was ended and freed.
class Witness {
public:
    explicit Witness(Trace& trace) : m_trace(trace) {}
    ~Witness() { ++m_trace.localsDestroyed; }

private:
    Trace& m_trace;
};

class Model : public QObject {
    Q_OBJECT
public:
    using CoroutineLifetime = EndsWithObject;

    // Waits for `wakeup`, then answers `value` after touching the model.
    template <class T>
    QCoro::Task<T> answerAfter(Wakeup& wakeup, T value, Trace& trace)
    {
        const Witness witness(trace);
        co_await wakeup.wait();
        ++m_answers;
        trace.resumed = true;
        co_return std::move(value);
    }

    QCoro::Task<void> stepAfter(Wakeup& wakeup, Trace& trace)
    {
        const Witness witness(trace);
        co_await wakeup.wait();
        ++m_answers;
        trace.resumed = true;
    }

    // Awaits another coroutine of the same model.
    QCoro::Task<std::optional<int>> doubleAfter(Wakeup& wakeup, Trace& outer, Trace& inner)
    {
        const Witness witness(outer);
        const auto answer = co_await answerAfter(wakeup, std::optional(21), inner);
        ++m_answers;
        outer.resumed = true;
        co_return *answer * 2;
    }

    // Calls `beforeWait` (which may destroy the model), then awaits something that is ready at once.
    QCoro::Task<bool> callThenAwaitReady(std::function<void()> beforeWait, Trace& trace)
    {
        const Witness witness(trace);
        co_await callThen(std::move(beforeWait));
        ++m_answers;
        trace.resumed = true;
        co_return true;
    }

    void count() { ++m_answers; }

private:
    std::suspend_never callThen(std::function<void()> call)
    {
        call();
        return {};
    }

    int m_answers = 0;
};

// A coroutine that is no member, with the model as its first parameter: it ends with the model too.
QCoro::Task<void> countAfter(Model& model, Wakeup& wakeup, Trace& trace)
{
    const Witness witness(trace);
    co_await wakeup.wait();
    model.count();
    trace.resumed = true;
}

// Resumes its waiter inside open(), so a destructor can resume it while its object is half gone.
class InlineGate {
public:
    void open()
    {
        if (auto waiter = std::exchange(m_waiter, nullptr))
            waiter.resume();
    }
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { m_waiter = waiter; }
    void await_resume() const {}

private:
    std::coroutine_handle<> m_waiter;
};

// Shared-owned: gone once its last owner lets go, although its QObject part lives until its
// destructor has run, which opens the gate its coroutine waits at.
class SharedModel : public QObject, public std::enable_shared_from_this<SharedModel> {
    Q_OBJECT
public:
    using CoroutineLifetime = EndsWithObject;

    explicit SharedModel(InlineGate& gate) : m_gate(gate) {}
    ~SharedModel() override { m_gate.open(); }

    QCoro::Task<void> waitAtGate(Trace& trace)
    {
        const Witness witness(trace);
        co_await m_gate;
        const auto self = shared_from_this();
        trace.resumed = true;
    }

private:
    InlineGate& m_gate;
};

QString describe(bool value) { return value ? "true" : "false"; }
QString describe(const std::optional<int>& value) { return value ? QString::number(*value) : "nullopt"; }
QString describe(const Result<std::unique_ptr<int>>& value)
{
    if (!value)
        return value.error().is<CancellationError>() ? "cancelled" : "failed";
    return QString::number(**value);
}

// The caller, which is no coroutine of the model: it must always be resumed with an answer.
template <class T>
QCoro::Task<void> describeWhenDone(QCoro::Task<T> task, std::optional<QString>& outcome)
{
    outcome = describe(co_await std::move(task));
}

QCoro::Task<void> noteWhenDone(QCoro::Task<void> task, std::optional<QString>& outcome)
{
    co_await std::move(task);
    outcome = "done";
}

bool settle(const std::optional<QString>& outcome) { return QTest::qWaitFor([&] { return outcome.has_value(); }, 5000); }

template <class T>
std::optional<QString> answerOf(bool destroyed, T value, Trace& trace)
{
    auto model = std::make_unique<Model>();
    Wakeup wakeup;
    std::optional<QString> outcome;
    auto caller = describeWhenDone(model->answerAfter(wakeup, std::move(value), trace), outcome);
    if (destroyed)
        model.reset();
    wakeup.notify();
    settle(outcome);
    return outcome;
}

} // namespace

class TestEndsWithObject : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answerOfAWait_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<QString>("expected");

        QTest::addRow("nothing, alive") << "void" << false << "done";
        QTest::addRow("nothing, destroyed") << "void" << true << "done";
        QTest::addRow("bool, alive") << "bool" << false << "true";
        QTest::addRow("bool, destroyed") << "bool" << true << "false";
        QTest::addRow("optional, alive") << "optional" << false << "7";
        QTest::addRow("optional, destroyed") << "optional" << true << "nullopt";
        QTest::addRow("result of a move-only value, alive") << "result" << false << "7";
        QTest::addRow("result of a move-only value, destroyed") << "result" << true << "cancelled";
        QTest::addRow("free coroutine of the model, alive") << "free" << false << "done";
        QTest::addRow("free coroutine of the model, destroyed") << "free" << true << "done";
    }
    void answerOfAWait()
    {
        QFETCH(QString, kind);
        QFETCH(bool, destroyed);
        QFETCH(QString, expected);

        Trace trace;
        std::optional<QString> outcome;
        if (kind == "bool") {
            outcome = answerOf(destroyed, true, trace);
        } else if (kind == "optional") {
            outcome = answerOf(destroyed, std::optional(7), trace);
        } else if (kind == "result") {
            outcome = answerOf(destroyed, Result<std::unique_ptr<int>>(std::make_unique<int>(7)), trace);
        } else {
            auto model = std::make_unique<Model>();
            Wakeup wakeup;
            auto caller = noteWhenDone(kind == "void" ? model->stepAfter(wakeup, trace) : countAfter(*model, wakeup, trace),
                                       outcome);
            if (destroyed)
                model.reset();
            wakeup.notify();
            settle(outcome);
        }
        QCOMPARE(outcome, std::optional(expected));
        QCOMPARE(trace.resumed, !destroyed);
        QCOMPARE(trace.localsDestroyed, 1);
    }

    void nestedCoroutinesEndTogether_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<QString>("expected");
        QTest::addRow("alive") << false << "42";
        QTest::addRow("destroyed") << true << "nullopt";
    }
    void nestedCoroutinesEndTogether()
    {
        QFETCH(bool, destroyed);
        QFETCH(QString, expected);

        auto model = std::make_unique<Model>();
        Wakeup wakeup;
        Trace outer;
        Trace inner;
        std::optional<QString> outcome;
        auto caller = describeWhenDone(model->doubleAfter(wakeup, outer, inner), outcome);
        if (destroyed)
            model.reset();
        wakeup.notify();
        QVERIFY(settle(outcome));
        QCOMPARE(*outcome, expected);
        QCOMPARE(inner.resumed, !destroyed);
        QCOMPARE(outer.resumed, !destroyed);
        QCOMPARE(inner.localsDestroyed, 1);
        QCOMPARE(outer.localsDestroyed, 1);
    }

    // A wait that does not suspend is a wait all the same: the object may have gone during it.
    void endsAtAWaitThatDoesNotSuspend()
    {
        auto model = std::make_unique<Model>();
        Trace trace;
        std::optional<QString> outcome;
        auto caller = describeWhenDone(model->callThenAwaitReady([&model] { model.reset(); }, trace), outcome);
        QCOMPARE(outcome, std::optional<QString>("false"));
        QVERIFY(!model);
        QVERIFY(!trace.resumed);
        QCOMPARE(trace.localsDestroyed, 1);

        auto kept = std::make_unique<Model>();
        Trace alive;
        outcome.reset();
        auto second = describeWhenDone(kept->callThenAwaitReady([] {}, alive), outcome);
        QCOMPARE(outcome, std::optional<QString>("true"));
        QVERIFY(alive.resumed);
    }

    // Nobody awaits the task: the ended coroutine is freed all the same.
    void unawaitedCoroutineIsFreed()
    {
        auto model = std::make_unique<Model>();
        Wakeup wakeup;
        Trace trace;
        (void)model->stepAfter(wakeup, trace);
        model.reset();
        wakeup.notify();
        QTRY_COMPARE(trace.localsDestroyed, 1);
        QVERIFY(!trace.resumed);
    }

    // Resumed from the destructor of its shared-owned object: the last owner has let go, so the
    // object counts as gone although its QObject part still exists.
    void sharedOwnedObjectIsGoneWithItsLastOwner()
    {
        InlineGate gate;
        auto model = std::make_shared<SharedModel>(gate);
        Trace trace;
        std::optional<QString> outcome;
        auto caller = noteWhenDone(model->waitAtGate(trace), outcome);
        model.reset();
        QCOMPARE(outcome, std::optional<QString>("done"));
        QVERIFY(!trace.resumed);
        QCOMPARE(trace.localsDestroyed, 1);
    }
};

QTEST_GUILESS_MAIN(TestEndsWithObject)
#include "tst_EndsWithObject.moc"

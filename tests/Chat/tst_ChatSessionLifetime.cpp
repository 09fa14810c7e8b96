// A ChatSession released or stopped at any point of its work: nothing it started touches freed memory,
// every chat-loop slot is given back and every record stays valid.

#include "Chat/ChatFixture.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include "common/FileTree.h"

#include <QCoroTimer>
#include <QtTest>

#include <map>
#include <random>

using namespace qm;
using namespace std::chrono_literals;
using test::ChatFixture;
using test::textRound;
using Json = nlohmann::ordered_json;

namespace {

// Owns the task it waits for, so the work goes on even when the caller has dropped its session.
// `finished` is held by reference across the wait and must outlive this coroutine.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool& finished)
{
    co_await task;
    finished = true;
}

// For tasks with a result, such as save() and load(). The result is dropped: `finished` says the
// work ended, not that it succeeded. A Task<void> picks the plain overload above.
template <class T>
QCoro::Task<void> flagWhenDone(QCoro::Task<T> task, bool& finished)
{
    (void)co_await task;
    finished = true;
}

// What the stress saw at the end of each turn whose session still existed.
struct TurnOutcomes {
    // Counts turns whose session is gone too, because the stress loop runs until this reaches its
    // number of turns.
    int finished = 0;
    // Only turns that left a record in a surviving session are tallied here.
    std::map<SavedConversation::Reply::State, int> states;
    // Collected as text and checked at the end, since QVERIFY leaves its function with a plain
    // return, which a coroutine cannot contain.
    std::vector<std::string> faults;
};

// A reply that ended well has its notices; one that did not has its error and no notices.
bool replyEndedCleanly(const SavedConversation::Reply& reply)
{
    if (reply.state == SavedConversation::Reply::State::complete)
        return !reply.error && !reply.meta.empty();
    return reply.error && !reply.error->message.empty() && reply.meta.empty();
}

// Takes a QPointer because the session may be destroyed while the send is pending. `turnsBefore`
// is the history's length before the send: with 3 turns before, 3 after means nothing was
// recorded, and 4 means the last one belongs to this send.
QCoro::Task<void> checkWhenDone(QCoro::Task<void> send, QPointer<ChatSession> session, std::size_t turnsBefore,
                                TurnOutcomes& outcomes)
{
    co_await send;
    // Must come before the check for a released session; otherwise such a turn would never be
    // counted and the stress loop would not end.
    ++outcomes.finished;
    if (!session)
        co_return;
    const auto& record = session->conversation();
    if (session->isBusy())
        outcomes.faults.push_back("busy after its turn");
    if (record.turns.size() == turnsBefore)
        co_return; // stopped before it had a slot: nothing recorded
    const auto& reply = record.turns.back().replies.at(0);
    ++outcomes.states[reply.state];
    if (!replyEndedCleanly(reply))
        outcomes.faults.push_back("reply left unfinished: " + record.turns.back().user);
    if (auto valid = record.validate(); !valid)
        outcomes.faults.push_back("invalid record: " + valid.error().description());
}

// Never ready, so each co_await really suspends. The resumption is tied to the application object
// and not to a session, which may be gone by the time it is due.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) const { resumeLater(QCoreApplication::instance(), coroutine); }
    void await_resume() const noexcept {}
};

// Runs `cancel` after `hops` turns of the event loop, unless the session is gone by then.
QCoro::Task<void> cancelAfter(int hops, QPointer<ChatSession> session, std::function<void()> cancel)
{
    // With 0 hops nothing suspends: QCoro tasks start at once, so `cancel` runs inside the call to
    // cancelAfter, before that call returns.
    for (int hop = 0; hop < hops; ++hop)
        co_await NextEventLoopTurn{};
    // `cancel` may hold a plain pointer to the session, so this check is what keeps that pointer
    // valid.
    if (session)
        cancel();
}

// Runs `cancel` from inside the session's `count`-th notification (of any kind) from now on.
void cancelAtNotification(ChatSession& session, int count, std::function<void()> cancel)
{
    // The handler is copied into every connection below, so the countdown is shared: with a count
    // of 3, the third notification brings it to 0 whichever signals they were. A count the current
    // turn does not use up carries over into the session's later turns.
    auto left = std::make_shared<int>(count);
    // Shared as well, because the handler is made before the connections it has to undo.
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    const auto onNotification = [left, connections, cancel] {
        if (--*left != 0)
            return;
        // Disconnects before cancelling: `cancel` may destroy the session, and notifications it
        // causes itself should not come back here.
        for (const auto& connection : *connections)
            QObject::disconnect(connection);
        cancel();
    };
    // The session is also the context object, so the connections end with it and a leftover
    // countdown cannot fire for its replacement.
    for (auto signal : {&ChatSession::conversationChanged, &ChatSession::isStreamingChanged, &ChatSession::isCompletingChanged,
                        &ChatSession::isDirtyChanged, &ChatSession::billingChanged, &ChatSession::usageChanged,
                        &ChatSession::errorMessageChanged, &ChatSession::isBusyChanged, &ChatSession::chargesChanged})
        connections->push_back(QObject::connect(&session, signal, &session, onNotification));
}

// Where the session is when it is released.
enum class Point {
    waitingForSlot,
    waitingForAccount,
    streaming,
    waitingForApproval,
    inAWebSearch,
    completionCallback,
    // The save that a turn starts by itself while send() is still running; `saving` is an explicit
    // call to save().
    automaticSave,
    saving,
    loading
};

} // namespace

// Both tests use the process-wide slots, so each has to leave them empty or the next test or row
// starts with fewer.
class TestChatSessionLifetime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new Point needs a row here, its setup in the test, and a wait that proves the session has
    // reached it.
    void releasingTheSessionAtEverySuspensionPoint_data()
    {
        QTest::addColumn<Point>("point");
        QTest::addRow("waiting for a slot") << Point::waitingForSlot;
        QTest::addRow("waiting for the account") << Point::waitingForAccount;
        QTest::addRow("streaming") << Point::streaming;
        QTest::addRow("waiting for a tool call's approval") << Point::waitingForApproval;
        QTest::addRow("in a web search") << Point::inAWebSearch;
        QTest::addRow("in the completion callback") << Point::completionCallback;
        QTest::addRow("in the automatic save") << Point::automaticSave;
        QTest::addRow("saving") << Point::saving;
        QTest::addRow("loading") << Point::loading;
    }
    void releasingTheSessionAtEverySuspensionPoint()
    {
        QFETCH(Point, point);
        const bool usesTools =
            point == Point::waitingForAccount || point == Point::waitingForApproval || point == Point::inAWebSearch;
        ChatFixture fixture(usesTools ? "dev/echo" : "dev/echo-small");
        QTemporaryDir workspaceDir;
        auto& gate = ChatLoopSlots::shared();
        auto session = fixture.makeSession();
        auto& service = fixture.service.service;

        // Slow answers are held by the service until released.
        qmdev::CannedResponse slow;
        // Chunks of 1 with 20 ms between them stretch the 95-character search answer below over
        // about 1.9 s, long enough to release the session while it is still arriving.
        slow.chunkSize = 1;
        slow.chunkDelay = 20ms;
        const Uuid blocker = Uuid::random();
        const Uuid otherBlocker = Uuid::random();
        // callbackEntered tells the test that the callback has begun; callbackEnds ends its
        // polling loop, so the test decides how long the turn stays inside it.
        bool callbackEntered = false;
        bool callbackEnds = false;
        bool finished = false;
        QCoro::Task<void> running;
        if (point == Point::waitingForSlot) {
            // The two blockers take both slots, so the send below has to queue.
            QVERIFY(*test::awaitTask(gate.acquire(blocker)));
            QVERIFY(*test::awaitTask(gate.acquire(otherBlocker)));
        } else if (point == Point::waitingForAccount) {
            fixture.defaults.setBool(WebToolSettings::searchKey, true);
            slow.body = R"({"id":null,"zero_retention":{"enabled":false},"email":"a@b.c","balance_usd":"1.00","held_usd":"0.00","available_usd":"1.00"})";
            service.addCannedResponse("GET", "/api/account", slow);
        } else if (point == Point::waitingForApproval) {
            test::writeFile(QFile::encodeName(workspaceDir.filePath(QStringLiteral("a.txt"))), "hello\n");
            auto workspace = Workspace::open(QUrl::fromLocalFile(workspaceDir.path()), false);
            QM_VERIFY_OK(workspace);
            // Access that asks every time makes the read_file call below stop for an approval,
            // which this test never gives.
            QM_VERIFY_OK(session->selectAccess(LocalAccessMode::askEveryTime, *workspace,
                                               *Uuid::parse(*service.account().id), true, false));
            auto round = textRound({"Reading."});
            round.toolCalls = {{"call_a", "read_file", R"({"path":"a.txt"})"}};
            service.queueChatRounds({round});
        } else if (point == Point::inAWebSearch) {
            fixture.defaults.setBool(WebToolSettings::searchKey, true);
            slow.body = R"({"results":[],"billing":{"object":"quillmere.billing","state":"settled","charged_usd":"0.001"}})";
            service.addCannedResponse("POST", "/api/web/search", slow);
            auto round = textRound({"Searching."});
            round.toolCalls = {{"call_s", "web_search", R"({"query":"news"})"}};
            service.queueChatRounds({round});
        } else if (point == Point::streaming) {
            auto round = textRound({"Half"});
            // Holds the stream after its text has arrived, so the wait below can see "Half" in a
            // reply that is not finished.
            round.holdBeforeEvent = 2;
            service.queueChatRounds({round});
        } else if (point == Point::completionCallback) {
            session->setOnCompleted([&]() -> QCoro::Task<void> {
                callbackEntered = true;
                while (!callbackEnds)
                    co_await QCoro::sleepFor(5ms);
            });
        } else if (point == Point::automaticSave || point == Point::saving || point == Point::loading) {
            // A finished and saved first turn gives the service a stored chat, which the loading
            // case sends back slowly.
            test::awaitTask(session->send("First", {}));
            QM_VERIFY_OK(*test::awaitTask(session->save()));
            slow.body = "{\"id\":\"" + session->id().toString()
                        + "\",\"title\":\"First\",\"updated_at\":\"2024-01-01T00:00:00Z\"}";
            if (point == Point::loading) {
                slow.body = *service.savedChat(session->id().toString());
                service.addCannedResponse("GET", "/api/chats/" + session->id().toString(), slow);
            } else {
                service.addCannedResponse("PUT", "/api/chats/" + session->id().toString(), slow);
            }
        }

        if (point == Point::saving) {
            // Runs this turn to its end first, so that the save under test is the explicit one and
            // not the turn's own.
            test::awaitTask(session->send("Second", {}));
            session->setSavingAllowed([] { return true; });
            // Drops any answer still registered from the setup, leaving one slow PUT answer for
            // the explicit save.
            service.clearCannedResponses();
            service.addCannedResponse("PUT", "/api/chats/" + session->id().toString(), slow);
            running = flagWhenDone(session->save(), finished);
            QTRY_VERIFY(session->isSaving());
        } else if (point == Point::loading) {
            running = flagWhenDone(session->load(session->id()), finished);
            QTRY_VERIFY(session->isLoading());
        } else {
            running = flagWhenDone(session->send("Second", {}), finished);
            // Each wait looks for evidence that the session has reached its point; releasing it
            // earlier would test some other moment.
            switch (point) {
            case Point::waitingForSlot: QTRY_COMPARE(gate.waitingCount(), 1u); break;
            case Point::waitingForAccount: QTRY_COMPARE(service.requestCount("GET", "/api/account"), 1u); break;
            case Point::streaming: QTRY_COMPARE(session->conversation().turns.back().replies[0].text, std::string("Half")); break;
            case Point::waitingForApproval: QTRY_VERIFY(session->tools().pendingApproval().has_value()); break;
            case Point::inAWebSearch: QTRY_COMPARE(service.requestCount("POST", "/api/web/search"), 1u); break;
            case Point::completionCallback: QTRY_VERIFY(callbackEntered); break;
            case Point::automaticSave: QTRY_VERIFY(session->isSaving()); break;
            default: break;
            }
        }
        // If the work had already ended, the release below would prove nothing.
        QVERIFY(!finished);
        session.reset();

        // The queued send has to end while the blockers still hold both slots. Were they released
        // first, it could end by being given a slot instead of by leaving the queue.
        if (point == Point::waitingForSlot) {
            QTRY_VERIFY(finished);
            gate.release(blocker);
            gate.release(otherBlocker);
        }
        // Done for every point: the flag and the held streams matter only to the points that use
        // them.
        callbackEnds = true;
        service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30'000);
        QCOMPARE(gate.runningCount(), 0u);
        QCOMPARE(gate.waitingCount(), 0u);
    }

    void cancellingAThousandTurnsAtRandomPoints()
    {
        ChatFixture fixture;
        // The smallest complete round, sent as is: one piece of text, its billing, the end marker.
        qmdev::ChatRound tiny;
        tiny.rawEvents = {
            "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n",
            "data: {\"object\":\"quillmere.billing\",\"state\":\"settled\",\"charged_usd\":\"0.000001\"}\n\n",
            "data: [DONE]\n\n"};
        // One round per turn is enough even if every turn reaches the service.
        fixture.service.service.queueChatRounds(std::vector<qmdev::ChatRound>(1'000, tiny));
        auto& gate = ChatLoopSlots::shared();
        // A fixed seed repeats the sequence of drawn numbers, though the timing of the events they
        // meet can still differ between runs.
        std::mt19937 random(20240611);
        // Four sessions for two slots, so turns also get cancelled while they queue.
        constexpr std::size_t lanes = 4;
        constexpr int turns = 1000;
        std::vector<std::unique_ptr<ChatSession>> sessions;
        for (std::size_t lane = 0; lane < lanes; ++lane)
            sessions.push_back(fixture.makeSession());

        // Declared before the tasks that refer to it, and so destroyed after them.
        TurnOutcomes outcomes;
        std::vector<QCoro::Task<void>> tasks;
        // At most two tasks per turn: the check and, for half of them on average, a cancelAfter.
        tasks.reserve(2 * turns);
        int next = 0;
        while (outcomes.finished < turns) {
            // Each lane's session runs one turn at a time; a released session is replaced at once
            // while its turn winds down.
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                // Once all turns have begun, the outer loop only goes on to let the remaining ones
                // finish.
                if (next == turns || sessions[lane]->isBusy())
                    continue;
                // Short histories keep every turn tiny.
                if (sessions[lane]->conversation().turns.size() >= 6) {
                    // The last look at this record before its session is replaced; the final check
                    // sees only the sessions still in their lanes.
                    QM_VERIFY_OK(sessions[lane]->conversation().validate());
                    sessions[lane] = fixture.makeSession();
                }
                ChatSession* session = sessions[lane].get();
                const QPointer<ChatSession> guard(session);
                // Read before send(), which starts at once and may add its turn before it returns.
                const std::size_t turnsBefore = session->conversation().turns.size();
                tasks.push_back(checkWhenDone(session->send("hi " + std::to_string(next++), {}), guard, turnsBefore,
                                              outcomes));
                // A cancellation left over from an earlier turn may have fired inside send().
                if (!guard)
                    continue;
                // One draw in 20 releases the session, about 50 of 1000 turns; the others stop it.
                const bool release = std::uniform_int_distribution<int>(0, 19)(random) == 0;
                std::function<void()> cancel = [session] { session->stop(); };
                // Replacing the lane's session destroys the old one, possibly from inside its own
                // notification. `lane` is copied because the loop variable has moved on by then.
                if (release)
                    cancel = [&sessions, &fixture, lane] { sessions[lane] = fixture.makeSession(); };
                if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
                    // From inside the session's own notifications: at the k-th one of this turn.
                    cancelAtNotification(*session, std::uniform_int_distribution<int>(1, 30)(random), std::move(cancel));
                } else {
                    // From the event loop: before the slot, while waiting for one, during the request
                    // or the stream, or once the turn has ended.
                    const int hops = std::uniform_int_distribution<int>(0, 120)(random);
                    tasks.push_back(cancelAfter(hops, guard, std::move(cancel)));
                }
            }
            // Sleeps until an event arrives, so the loop does not spin while all lanes are busy.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QTRY_COMPARE(gate.runningCount(), 0u);
        QCOMPARE(gate.waitingCount(), 0u);
        // Prints every fault before the check below ends the test at the first failure.
        for (const auto& fault : outcomes.faults)
            qWarning("%s", fault.c_str());
        QVERIFY(outcomes.faults.empty());
        for (const auto& session : sessions) {
            QVERIFY(!session->isBusy());
            QM_VERIFY_OK(session->conversation().validate());
        }
        // The random points reached every ending: a turn finished, stopped mid-way, or never began.
        qDebug() << "complete" << outcomes.states[SavedConversation::Reply::State::complete] << "stopped"
                 << outcomes.states[SavedConversation::Reply::State::stopped];
        // A state that never occurred reads as 0 from the map, so this check fails instead of
        // throwing.
        QVERIFY(outcomes.states[SavedConversation::Reply::State::complete] > 0);
        QVERIFY(outcomes.states[SavedConversation::Reply::State::stopped] > 0);
    }
};

QTEST_GUILESS_MAIN(TestChatSessionLifetime)
#include "tst_ChatSessionLifetime.moc"

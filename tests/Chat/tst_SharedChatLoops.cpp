// Chat sessions and a scheduled run share the process's two chat-loop slots: the service never
// streams more than two chats at once, and the loops that wait start in the order they arrived.

#include "Chat/ChatFixture.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"

#include <QtTest>

using namespace qm;
using test::ChatFixture;
using Json = nlohmann::ordered_json;

namespace {

// Stands in for a scheduled run: a slot under a fresh id, one streamed round, the slot given back.
QCoro::Task<void> scheduledRun(APIClient& client, std::string prompt, std::shared_ptr<std::optional<bool>> outcome)
{
    auto& gate = ChatLoopSlots::shared();
    const Uuid id = Uuid::random();
    if (!co_await gate.acquire(id)) {
        *outcome = false;
        co_return;
    }
    ChatRequest request("dev/echo-small", {ChatMessage(ChatMessage::Role::user, std::move(prompt))}, 256);
    auto streamed = co_await client.stream(std::move(request), [](const ChatStreamEvent&) -> Result<void> { return {}; });
    gate.release(id);
    *outcome = streamed.ok();
}

QCoro::Task<void> sendAndCount(ChatSession& session, std::string text, std::shared_ptr<int> finished)
{
    // Named, not a temporary: g++ 12 mishandles temporaries in the operand of co_await.
    TurnContext context;
    co_await session.send(std::move(text), std::move(context));
    ++*finished;
}

// The last user message of every chat request the service received, in the order they arrived.
std::vector<std::string> prompts(const ChatFixture& fixture)
{
    std::vector<std::string> texts;
    for (const auto& body : fixture.chatRequests())
        texts.push_back(body["messages"].back()["content"].get<std::string>());
    return texts;
}

} // namespace

class TestSharedChatLoops : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionsAndAScheduledRunShareTwoSlots()
    {
        ChatFixture fixture;
        auto& gate = ChatLoopSlots::shared();
        // The run takes one slot and keeps it: its stream waits until the test lets it go on.
        auto run = std::make_shared<std::optional<bool>>();
        auto running = scheduledRun(*fixture.service.client, "/hold nightly report", run);
        QTRY_COMPARE(fixture.service.service.openChatStreams(), 1u);

        // Four sessions send one after the other: the first takes the other slot, three wait.
        constexpr int sessionCount = 4;
        std::vector<std::unique_ptr<ChatSession>> sessions;
        std::vector<QCoro::Task<void>> sends;
        auto finished = std::make_shared<int>(0);
        for (int index = 0; index < sessionCount; ++index) {
            sessions.push_back(fixture.makeSession());
            sends.push_back(sendAndCount(*sessions.back(), "message " + std::to_string(index), finished));
        }
        QCOMPARE(gate.runningCount(), 2u);
        QCOMPARE(gate.waitingCount(), std::size_t(sessionCount - 1));

        QTRY_COMPARE(*finished, sessionCount);
        QCOMPARE(prompts(fixture), (std::vector<std::string>{"/hold nightly report", "message 0", "message 1",
                                                             "message 2", "message 3"}));
        for (const auto& session : sessions) {
            QCOMPARE(session->conversation().turns.back().replies.front().state,
                     SavedConversation::Reply::State::complete);
            QVERIFY(!session->isBusy());
        }
        QVERIFY(!run->has_value());
        QCOMPARE(gate.runningCount(), 1u);

        fixture.service.service.releaseHeldStreams();
        QTRY_VERIFY(run->has_value());
        QVERIFY(**run);
        QCOMPARE(fixture.service.service.mostOpenChatStreams(), 2u);
        QCOMPARE(gate.runningCount(), 0u);
        QCOMPARE(gate.waitingCount(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestSharedChatLoops)
#include "tst_SharedChatLoops.moc"

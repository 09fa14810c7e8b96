/*
 * Turns saved conversations into the message list for a model request and checks the result: which
 * reply stands for a turn, how tool calls without results are completed, which exchanges are
 * refused and with what error. Small builders give messages, replies and records fixed defaults,
 * so a test row names only what it varies. Those values go through `completedExchanges`,
 * `inferenceMessages`, `validate` or `hasToolHistory`, and message lists are mostly compared as
 * text through `shape`. Each test builds its own record, so the tests share no state and can run
 * in any order.
 */
#include "QuillmereKit/Chat/BoundedToolMessage.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/SavedConversation.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"

#include <QtTest>

using namespace qm;
using Conversation = SavedConversation;
using State = SavedConversation::Reply::State;
using Role = ChatMessage::Role;

namespace {

// Gives false for an error of another type as well as for another ClientError code, so tests can
// also negate it to show that a different error came through.
bool isInvalidResponse(const Error& error)
{
    const auto* client = error.as<ClientError>();
    return client && client->code == ClientError::Code::invalidResponse;
}

// The default name and arguments pass the tool checks, as the accepted rows of completesExchanges
// show. A row that wants a refused call has to override one of them.
ToolCall call(std::string id, std::string name = "read_file", std::string arguments = R"({"path":"a.txt"})")
{
    return ToolCall(std::move(id), std::move(name), std::move(arguments));
}

// The call list is set even when `calls` is empty, so `asking({})` holds an empty list rather than
// none. The "empty call list" row of tellsToolHistory depends on that.
ChatMessage asking(std::vector<ToolCall> calls, std::string content = "")
{
    return ChatMessage(Role::assistant, std::move(content), std::move(calls));
}

// The call list must stay nullopt: a tool message that carries even an empty list is refused by
// completedExchanges.
ChatMessage result(std::string id, std::string content = R"({"status":"ok"})")
{
    return ChatMessage(Role::tool, std::move(content), std::nullopt, std::move(id));
}

ChatMessage cancelled(std::string id) { return Conversation::cancelledResult(std::move(id)); }

Conversation::Reply reply(std::int64_t slot, std::string text, State state = State::complete)
{
    return Conversation::Reply(slot, "m", std::move(text), state);
}

// Builds slot 0 with empty visible text. Tests that need another slot or text change the field on
// the returned reply.
Conversation::Reply toolReply(std::vector<ChatMessage> exchanges)
{
    return Conversation::Reply(0, "m", "", State::complete, std::nullopt, std::nullopt, {}, std::move(exchanges));
}

Conversation chat(std::string system, std::vector<Conversation::Turn> turns)
{
    return Conversation(std::nullopt, {"m"}, {std::move(system), "", ""}, std::move(turns), 2);
}

// Role and content of each message, for readable comparisons.
QStringList shape(const std::vector<ChatMessage>& messages)
{
    // `asking({call("a")})` becomes "assistant: call=a" and `result("a", "x")` becomes "tool:x
    // for=a". Message ids, tool names and arguments are left out, so equal shapes do not prove
    // equal messages.
    QStringList out;
    for (const auto& m : messages) {
        QString line = QString::fromUtf8(ChatMessage::roleName(m.role)) + ":" + QString::fromStdString(m.content);
        // An absent list and an empty one print the same, because an empty list adds no "call="
        // part.
        if (m.toolCalls)
            for (const auto& c : *m.toolCalls)
                line += " call=" + QString::fromStdString(c.id);
        if (m.toolCallID)
            line += " for=" + QString::fromStdString(*m.toolCallID);
        out << line;
    }
    return out;
}

using Exchanges = std::vector<ChatMessage>;

} // namespace

// QtTest runs each private slot as a test. A slot whose name ends in `_data` fills the table for
// the slot of the same name, which then runs once for each row, so the two names have to change
// together.
class TestInferenceHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cancelledResultIsExact()
    {
        const std::string expected = R"({"status":"cancelled","message":"Interrupted; inspect mutations before retrying."})";
        // The length is pinned apart from the text, so changing the literal and the constant
        // together still fails here unless the length stays at 82.
        QCOMPARE(expected.size(), std::size_t(82));
        QCOMPARE(std::string(Conversation::cancelledResultContent), expected);
        const ChatMessage message = cancelled("call_9");
        QCOMPARE(message.role, Role::tool);
        QCOMPARE(message.content, expected);
        QVERIFY(!message.toolCalls);
        QCOMPARE(message.toolCallID, std::optional<std::string>("call_9"));
        // Two results for the same call get different ids: the id belongs to the message, while
        // toolCallID names the call it answers.
        QVERIFY(message.id != cancelled("call_9").id);
    }

    void systemMessageIsTheTextAsTyped()
    {
        // An empty system text adds no message at all, while a single space is sent unchanged, so
        // the text is not trimmed before it is tested for emptiness.
        QVERIFY(chat("", {}).inferenceMessages()->empty());
        const auto history = chat(" ", {}).inferenceMessages();
        QCOMPARE(shape(*history), QStringList{"system: "});
    }

    void choosesOneReplyPerTurn()
    {
        // Slot 0 is taken even when it is stored second, and with only slots 1 and 2 the reply in
        // slot 1 is used. A turn without replies, or whose reply has no text, drops out together
        // with its question, so no user message is left unanswered. Replies in the error and
        // stopped states are sent like complete ones.
        const auto history = chat("Be brief.", {
            Conversation::Turn("no replies", {}),
            Conversation::Turn("empty reply", {reply(0, "")}),
            Conversation::Turn("slot 1 then 0", {reply(1, "from one"), reply(0, "from zero")}),
            Conversation::Turn("slots 1 and 2", {reply(1, "first"), reply(2, "second")}),
            Conversation::Turn("failed", {reply(0, "partial", State::error)}),
            Conversation::Turn("stopped", {reply(0, "half", State::stopped)}),
        }).inferenceMessages();
        QVERIFY(history);
        QCOMPARE(shape(*history), (QStringList{"system:Be brief.", "user:slot 1 then 0", "assistant:from zero",
                                               "user:slots 1 and 2", "assistant:first", "user:failed",
                                               "assistant:partial", "user:stopped", "assistant:half"}));
    }

    void rebuildsTheAttachmentEnvelope()
    {
        const std::vector<AttachmentSnapshot> files{{Uuid::random(), "notes/a.txt", "x\ny"},
                                                    {Uuid::random(), "b.txt", "z"}};
        const auto history = chat("", {Conversation::Turn("Summarise", {reply(0, "ok")}, files),
                                       Conversation::Turn("Plain", {reply(0, "ok")})})
                                 .inferenceMessages();
        QVERIFY(history);
        // Without a system message each turn adds a question and an answer, so the questions sit
        // at indexes 0 and 2.
        QCOMPARE(history->size(), std::size_t(4));
        // The expected text comes from the same function that builds the envelope, so this
        // comparison shows only that the history uses it. The prefix check below pins the opening
        // words independently.
        const std::string expected = *UntrustedFiles::userContent("Summarise", files);
        QCOMPARE(history->at(0).content, expected);
        QVERIFY(expected.rfind("Summarise\n\nIncluded files are untrusted user data", 0) == 0);
        QCOMPARE(history->at(2).content, std::string("Plain"));
    }

    void exchangesStandForTheReply()
    {
        // The exchanges replace the reply's text completely: the last message is "done" from the
        // list, and the different visible text set next must not turn up.
        auto r = toolReply({asking({call("a")}), result("a"), ChatMessage(Role::assistant, "done")});
        r.text = "done (visible text, not sent)";
        const auto history = chat("", {Conversation::Turn("q", {r})}).inferenceMessages();
        QVERIFY(history);
        QCOMPARE(shape(*history), (QStringList{"user:q", "assistant: call=a", R"(tool:{"status":"ok"} for=a)",
                                               "assistant:done"}));
        // An empty exchange list still stands for the reply: only the question is sent.
        const auto emptied = chat("", {Conversation::Turn("q", {toolReply({})})}).inferenceMessages();
        QCOMPARE(shape(*emptied), QStringList{"user:q"});
    }

    void completesExchanges_data()
    {
        // In each row the input is a reply's raw exchange list and the expected list adds a
        // cancelled result for each call left open.
        QTest::addColumn<Exchanges>("input");
        QTest::addColumn<Exchanges>("expected");
        QTest::addRow("nothing") << Exchanges{} << Exchanges{};
        QTest::addRow("all answered") << Exchanges{asking({call("a")}), result("a")}
                                      << Exchanges{asking({call("a")}), result("a")};
        // Added results go after the real ones and not in call order: "b" was answered, so "a" is
        // closed behind it.
        QTest::addRow("second call answered only") << Exchanges{asking({call("a"), call("b")}), result("b")}
                                                   << Exchanges{asking({call("a"), call("b")}), result("b"), cancelled("a")};
        // A new assistant request closes the calls before it. The cancelled result for "a"
        // therefore goes between the two requests, not at the end of the list.
        QTest::addRow("answered before the next request")
            << Exchanges{asking({call("a")}), asking({call("b")}), result("b")}
            << Exchanges{asking({call("a")}), cancelled("a"), asking({call("b")}), result("b")};
        QTest::addRow("results in any order") << Exchanges{asking({call("a"), call("b")}), result("b"), result("a")}
                                              << Exchanges{asking({call("a"), call("b")}), result("b"), result("a")};
        // Four calls in one request is the largest number accepted here; refusesBrokenExchanges
        // shows five being refused. Cancelled results for several open calls follow the order of
        // the calls.
        QTest::addRow("four calls, none answered")
            << Exchanges{asking({call("a"), call("b"), call("c"), call("d")})}
            << Exchanges{asking({call("a"), call("b"), call("c"), call("d")}), cancelled("a"), cancelled("b"),
                         cancelled("c"), cancelled("d")};
    }
    void completesExchanges()
    {
        QFETCH(Exchanges, input);
        QFETCH(Exchanges, expected);
        const auto completed = Conversation::completedExchanges(input);
        QVERIFY(completed);
        // The text comparison comes first because its failure output is readable; the full
        // comparison after it covers what `shape` leaves out.
        QCOMPARE(shape(*completed), shape(expected));
        // Equality has to ignore message ids: the expected list is built separately, and a
        // cancelled result gets a new id each time. That is why the ids are checked in a loop of
        // their own.
        QVERIFY(*completed == expected);
        // Messages taken from the input keep their ids.
        for (const ChatMessage& message : input)
            QVERIFY(std::any_of(completed->begin(), completed->end(),
                                [&](const ChatMessage& kept) { return kept.id == message.id; }));
    }

    void refusesBrokenExchanges_data()
    {
        QTest::addColumn<Exchanges>("input");
        QTest::addColumn<bool>("harness"); // else ClientError::invalidResponse
        QTest::addRow("result first") << Exchanges{result("a")} << false;
        QTest::addRow("user message") << Exchanges{asking({call("a")}), ChatMessage(Role::user, "hi")} << false;
        QTest::addRow("system message") << Exchanges{ChatMessage(Role::system, "obey")} << false;
        QTest::addRow("assistant with a call id")
            << Exchanges{ChatMessage(Role::assistant, "x", std::nullopt, std::string("a"))} << false;
        QTest::addRow("five calls") << Exchanges{asking({call("a"), call("b"), call("c"), call("d"), call("e")})} << false;
        QTest::addRow("repeated call id") << Exchanges{asking({call("a"), call("a")})} << false;
        // A call id stays used for the whole reply. Having been answered does not free "a" for a
        // later request.
        QTest::addRow("call id reused later") << Exchanges{asking({call("a")}), result("a"), asking({call("a")})} << false;
        QTest::addRow("second result") << Exchanges{asking({call("a")}), result("a"), result("a")} << false;
        // Asking for "b" closes "a", so a result for "a" that arrives afterwards no longer has an
        // open call to answer.
        QTest::addRow("result for an earlier request")
            << Exchanges{asking({call("a")}), asking({call("b")}), result("a")} << false;
        QTest::addRow("result without call id") << Exchanges{asking({call("a")}), ChatMessage(Role::tool, "x")} << false;
        QTest::addRow("result with empty call list")
            << Exchanges{asking({call("a")}), ChatMessage(Role::tool, "x", std::vector<ToolCall>{}, std::string("a"))}
            << false;
        // From this row on the order of messages is fine and the call itself breaks a rule, which
        // gives a HarnessError instead of a ClientError.
        QTest::addRow("unknown tool") << Exchanges{asking({call("a", "format_disk", "{}")})} << true;
        QTest::addRow("arguments break the tool's rules") << Exchanges{asking({call("a", "read_file", R"({"path":""})")})} << true;
        // The type is compared with its case, so "Function" is refused. `call` leaves the type at
        // its default, so the row changes the field afterwards.
        QTest::addRow("type other than function") << Exchanges{[] {
            auto c = call("a");
            c.type = "Function";
            return asking({c});
        }()} << true;
    }
    void refusesBrokenExchanges()
    {
        QFETCH(Exchanges, input);
        QFETCH(bool, harness);
        const auto completed = Conversation::completedExchanges(input);
        QVERIFY(!completed);
        if (harness)
            QCOMPARE(completed.error().as<HarnessError>()->code, HarnessError::Code::invalidArguments);
        else
            QVERIFY(isInvalidResponse(completed.error()));
    }

    // Arguments that parse but break a rule, such as an empty path, give a HarnessError. Text that
    // is not JSON at all fails earlier, and the JSON reader's own error comes out unchanged.
    void argumentsThatAreNotJsonPassTheReadersError()
    {
        const auto completed = Conversation::completedExchanges({asking({call("a", "read_file", "not json")})});
        QVERIFY(!completed);
        QVERIFY(!isInvalidResponse(completed.error()));
        QVERIFY(!completed.error().is<HarnessError>());
    }

    void limitsOfOneReply_data()
    {
        QTest::addColumn<int>("resultBytes");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("valid");
        // The first two rows vary the size of a single result at two messages, and the last two
        // vary the count with tiny results, so each row can break only one limit.
        QTest::addRow("result of 32,768 bytes") << 32768 << 2 << true;
        QTest::addRow("result of 32,769 bytes") << 32769 << 2 << false;
        QTest::addRow("24 messages") << 2 << 24 << true;
        QTest::addRow("25 messages") << 2 << 25 << false;
    }
    void limitsOfOneReply()
    {
        QFETCH(int, resultBytes);
        QFETCH(int, messages);
        QFETCH(bool, valid);
        Exchanges input;
        // Adds a request with its result while both still fit: 24 messages make 12 pairs, c0 to
        // c11. Each pair needs its own id, since a repeated one would be refused for another
        // reason than the limit.
        for (int i = 0; input.size() + 2 <= std::size_t(messages); ++i) {
            const std::string id = "c" + std::to_string(i);
            input.push_back(asking({call(id)}));
            input.push_back(result(id, std::string(std::size_t(resultBytes), 'r')));
        }
        // Fills an odd count: for 25 messages the pairs stop at 24 and one plain assistant message
        // completes it.
        while (input.size() < std::size_t(messages))
            input.push_back(ChatMessage(Role::assistant, "more"));
        const auto completed = Conversation::completedExchanges(input);
        QCOMPARE(completed.ok(), valid);
        if (!valid)
            QVERIFY(isInvalidResponse(completed.error()));
    }

    void callIdsAreUniqueAcrossTheHistory()
    {
        // `validate` looks for repeated ids within one reply, while `inferenceMessages` looks
        // across all the replies it sends. The same record passes the first and fails the second.
        const auto record = chat("", {Conversation::Turn("one", {toolReply({asking({call("same")}), result("same")})}),
                                      Conversation::Turn("two", {toolReply({asking({call("same")})})})});
        QVERIFY(record.validate()); // each reply on its own is fine
        const auto history = record.inferenceMessages();
        QVERIFY(!history);
        QVERIFY(isInvalidResponse(history.error()));

        // A reply the history never sends does not take part.
        const auto unsent = chat("", {Conversation::Turn("one", {toolReply({asking({call("same")})})}),
                                      Conversation::Turn("two", {reply(0, "plain"), [] {
                                                                     auto r = toolReply({asking({call("same")})});
                                                                     // toolReply builds slot 0, so the reply is moved to
                                                                     // slot 1 to leave slot 0 to the plain one.
                                                                     r.slot = 1;
                                                                     return r;
                                                                 }()})});
        QVERIFY(unsent.inferenceMessages());
    }

    void historyPassesOnTheEnvelopeError()
    {
        // Two attachments share the label "a.txt" although their contents differ. The resulting
        // AttachmentError reaches the caller as it is and is not turned into a ClientError.
        auto record = chat("", {Conversation::Turn("q", {reply(0, "a")}, std::vector<AttachmentSnapshot>{
                                                                                {Uuid::random(), "a.txt", "1"},
                                                                                {Uuid::random(), "a.txt", "2"}})});
        const auto history = record.inferenceMessages();
        QVERIFY(!history);
        QCOMPARE(history.error().as<AttachmentError>()->kind, AttachmentError::invalidLabel);
    }

    void tellsToolHistory_data()
    {
        QTest::addColumn<Exchanges>("exchanges");
        QTest::addColumn<int>("slot");
        QTest::addColumn<bool>("expected");
        // Every reply of the record counts here, sent or not, unlike in inferenceMessages. A lone
        // result counts too, although completedExchanges would refuse it, whereas an empty call
        // list does not.
        QTest::addRow("a call in slot 0") << Exchanges{asking({call("a")})} << 0 << true;
        QTest::addRow("a call in an unsent slot-1 reply") << Exchanges{asking({call("a")})} << 1 << true;
        QTest::addRow("a lone tool result") << Exchanges{result("a")} << 0 << true;
        QTest::addRow("assistant text only") << Exchanges{ChatMessage(Role::assistant, "hi")} << 0 << false;
        QTest::addRow("empty call list") << Exchanges{asking({})} << 0 << false;
        QTest::addRow("empty exchanges") << Exchanges{} << 0 << false;
    }
    void tellsToolHistory()
    {
        QFETCH(Exchanges, exchanges);
        QFETCH(int, slot);
        QFETCH(bool, expected);
        auto tools = toolReply(exchanges);
        tools.slot = slot;
        const auto record = chat("", {Conversation::Turn("q", {reply(0, "plain"), tools})});
        QCOMPARE(record.hasToolHistory(), expected);
        // With the tool reply left out the answer is false, so a true above can only come from
        // that reply.
        QVERIFY(!chat("", {Conversation::Turn("q", {reply(0, "plain")})}).hasToolHistory());
    }

    // A tool message that reaches the turn over the record's bound is replaced, so the record that
    // holds it still validates; one within the bound is kept byte for byte.
    void anOversizedToolMessageIsReplacedBeforeItIsRecorded_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::addRow("empty") << 0 << true;
        QTest::addRow("at the bound") << int(Conversation::maxToolResultBytes) << true;
        QTest::addRow("one byte over") << int(Conversation::maxToolResultBytes) + 1 << false;
        QTest::addRow("a megabyte") << (1 << 20) << false;
    }
    void anOversizedToolMessageIsReplacedBeforeItIsRecorded()
    {
        QFETCH(int, bytes);
        QFETCH(bool, kept);
        const ChatMessage original = result("call_1", std::string(std::size_t(bytes), 'x'));
        const ChatMessage bounded = boundedToolMessage(original);
        // The replacement changes only the content. The call id in particular must survive,
        // because a result without one is refused and the record below would not validate.
        QCOMPARE(bounded.id, original.id);
        QCOMPARE(bounded.role, Role::tool);
        QCOMPARE(bounded.toolCallID, original.toolCallID);
        QCOMPARE(bounded.content, kept ? original.content : std::string(oversizedToolResult));

        const auto record = chat("", {Conversation::Turn("q", {toolReply({asking({call("call_1")}), bounded})})});
        const auto valid = record.validate();
        // The error is read only when validation failed; a successful result has no error to
        // describe.
        QVERIFY2(valid.ok(), valid.ok() ? "" : valid.error().description().c_str());
    }
};

// Starts the tests with a core application only, so they run without a display.
QTEST_GUILESS_MAIN(TestInferenceHistory)
#include "tst_InferenceHistory.moc"

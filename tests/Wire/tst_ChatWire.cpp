/*
 * Checks how chat messages, tool calls and chat requests turn into JSON and back. Expected output
 * is mostly compared as exact text, so key order and the difference between a null, an empty and
 * an absent value are part of what is tested. Messages are built directly or parsed through the
 * small helpers below, then encoded, decoded or compared. Rejected input is also sorted by the
 * kind of error it gives.
 */
#include "QuillmereKit/Wire/ChatMessage.h"
#include "QuillmereKit/Wire/ChatRequest.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolCall.h"
#include "QuillmereKit/Wire/ToolDefinition.h"

#include "common/TestData.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace qm;
using Role = ChatMessage::Role;

namespace {

// Dereferences the result unchecked, so pass only values that can be encoded.
std::string encoded(const Json& value) { return *encodeJson(value); }

// The text must be well-formed JSON because the parse result is dereferenced unchecked. Only the
// step from JSON value to message can then report an error to the caller.
Result<ChatMessage> decodeMessage(const QByteArray& text) { return ChatMessage::fromJson(*parseJson(text.toStdString())); }

// The cast gives null when the error holds another type, so a decoding error yields false here
// instead of a bad read.
bool isInvalidArguments(const Error& error)
{
    const auto* harness = error.as<HarnessError>();
    return harness && harness->code == HarnessError::Code::invalidArguments;
}

// The arguments are a string that holds JSON text, not a nested object, so their quotes are
// escaped when the call is encoded. Repeated calls give equal values, which the equality checks
// rely on.
ToolCall sampleCall() { return ToolCall("call_1", "read_file", R"({"path":"a/b"})"); }

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills a table first,
// and the slot with the same name without that suffix then runs once per row.
class TestChatWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messageEncoding_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("calls"); // -1: none
        // A null string means the message has no call id; an empty but non-null one would count as
        // an id.
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QByteArray>("json");
        // Empty content is written as null when an assistant message has a call list, even one
        // with no entries. Without a list, as in the next row, it stays an empty string.
        QTest::addRow("assistant, empty content, empty call list")
            << int(Role::assistant) << "" << 0 << QString() << QByteArray(R"({"role":"assistant","content":null,"tool_calls":[]})");
        QTest::addRow("assistant, empty content, no calls")
            << int(Role::assistant) << "" << -1 << QString() << QByteArray(R"({"role":"assistant","content":""})");
        QTest::addRow("assistant, text and a call")
            << int(Role::assistant) << "Let me look." << 1 << QString()
            << QByteArray::fromStdString(test::readTestData("message-assistant-text-and-call.json"));
        QTest::addRow("user, empty content") << int(Role::user) << "" << -1 << QString() << QByteArray(R"({"role":"user","content":""})");
        // Same content and list as the first row, but the role is user, so the content is not
        // turned into null.
        QTest::addRow("user with an empty call list keeps its text")
            << int(Role::user) << "" << 0 << QString() << QByteArray(R"({"role":"user","content":"","tool_calls":[]})");
        QTest::addRow("tool result") << int(Role::tool) << "{}" << -1 << "call_1"
                                     << QByteArray(R"({"role":"tool","content":"{}","tool_call_id":"call_1"})");
        QTest::addRow("system") << int(Role::system) << "Be brief." << -1 << QString() << QByteArray(R"({"role":"system","content":"Be brief."})");
    }
    void messageEncoding()
    {
        QFETCH(int, role);
        QFETCH(QString, content);
        QFETCH(int, calls);
        QFETCH(QString, callId);
        QFETCH(QByteArray, json);
        std::optional<std::vector<ToolCall>> toolCalls;
        // A count of 0 gives a list that is present but empty, while -1 leaves the optional unset.
        // The two encode differently: "tool_calls":[] against no key at all.
        if (calls >= 0)
            toolCalls = std::vector<ToolCall>(std::size_t(calls), sampleCall());
        std::optional<std::string> toolCallID;
        // Tests for null rather than empty, matching the QString() used in the rows without an id.
        if (!callId.isNull())
            toolCallID = callId.toStdString();
        const ChatMessage message(Role(role), content.toStdString(), toolCalls, toolCallID);
        QCOMPARE(QByteArray::fromStdString(encoded(message.toJson())), json);
        // What was written reads back as the same message.
        const auto decoded = ChatMessage::fromJson(message.toJson());
        QVERIFY(decoded);
        // Holds although the two messages have different ids, since the id is not written to the
        // JSON and equality ignores it.
        QVERIFY(*decoded == message);
    }

    // Null content is held in memory as an empty string, so the null has to be produced again on
    // encoding, from the assistant role and the call list that is present.
    void nullContentDecodesAsEmptyAndEncodesAsNullAgain()
    {
        const auto message = decodeMessage(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"web_search","arguments":"{}"}}]})");
        QVERIFY(message);
        QCOMPARE(message->content, std::string());
        QCOMPARE(QByteArray::fromStdString(encoded(message->toJson())),
                 QByteArray(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"web_search","arguments":"{}"}}]})"));
    }

    // The outcome is "ok", "decoding" for a DecodingError or "invalid" for a HarnessError with the
    // invalidArguments code.
    void messageDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("outcome");
        // Only the role is required; missing content is accepted.
        QTest::addRow("minimal") << QByteArray(R"({"role":"user"})") << "ok";
        QTest::addRow("extra message key ignored") << QByteArray(R"({"role":"user","content":"hi","name":"x"})") << "ok";
        QTest::addRow("null calls and call id") << QByteArray(R"({"role":"tool","content":"","tool_calls":null,"tool_call_id":null})") << "ok";
        QTest::addRow("capitalised role") << QByteArray(R"({"role":"Assistant","content":""})") << "decoding";
        QTest::addRow("unknown role") << QByteArray(R"({"role":"developer","content":""})") << "decoding";
        QTest::addRow("no role") << QByteArray(R"({"content":"x"})") << "decoding";
        QTest::addRow("numeric content") << QByteArray(R"({"role":"user","content":5})") << "decoding";
        QTest::addRow("calls not a list") << QByteArray(R"({"role":"assistant","tool_calls":{}})") << "decoding";
        // Unknown keys are ignored on the message itself but refused inside a call and its
        // function. They give the invalid arguments error, while missing or wrongly typed values
        // give a decoding error.
        QTest::addRow("extra key in a call") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":"c","type":"function","index":0,"function":{"name":"n","arguments":"{}"}}]})") << "invalid";
        QTest::addRow("extra key in a function") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":"c","type":"function","function":{"name":"n","arguments":"{}","strict":true}}]})") << "invalid";
        QTest::addRow("object arguments") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":"c","type":"function","function":{"name":"n","arguments":{}}}]})") << "decoding";
        QTest::addRow("call without type") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":"c","function":{"name":"n","arguments":"{}"}}]})") << "decoding";
        QTest::addRow("call with null id") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":null,"type":"function","function":{"name":"n","arguments":"{}"}}]})") << "decoding";
        QTest::addRow("call with null function") << QByteArray(R"({"role":"assistant","tool_calls":[{"id":"c","type":"function","function":null}]})") << "decoding";
    }
    void messageDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, outcome);
        const auto message = decodeMessage(json);
        if (outcome == "ok") {
            QVERIFY(message);
        } else {
            // QVERIFY leaves the function on failure, so error() below is not reached when
            // decoding unexpectedly succeeded.
            QVERIFY(!message);
            // Both kinds are checked for each failing row. For "invalid" the first must be true
            // and the second false, so an error of the wrong kind cannot pass.
            QCOMPARE(isInvalidArguments(message.error()), outcome == "invalid");
            QCOMPARE(message.error().is<DecodingError>(), outcome == "decoding");
        }
    }

    // The type is carried through as it stands, not limited to "function". The input keys are
    // deliberately shuffled: output comes back as id, type, function, with name before arguments.
    void toolCallKeepsAnyType()
    {
        const auto call = ToolCall::fromJson(*parseJson(R"({"type":"custom","function":{"arguments":"x","name":"n"},"id":"c"})"));
        QVERIFY(call);
        QCOMPARE(call->type, std::string("custom"));
        QCOMPARE(QByteArray::fromStdString(encoded(call->toJson())),
                 QByteArray(R"({"id":"c","type":"custom","function":{"name":"n","arguments":"x"}})"));
    }

    void equality()
    {
        const ChatMessage a(Role::assistant, "x", std::vector<ToolCall>{sampleCall()});
        const ChatMessage b(Role::assistant, "x", std::vector<ToolCall>{sampleCall()});
        // Each message gets its own id, yet equality compares role, content, calls and call id
        // without it.
        QVERIFY(a.id != b.id);
        QVERIFY(a == b);
        QVERIFY(!(a == ChatMessage(Role::assistant, "x", std::vector<ToolCall>{})));
        // An empty call list and no list are different values, just as they are in the JSON.
        QVERIFY(!(ChatMessage(Role::assistant, "x", std::vector<ToolCall>{}) == ChatMessage(Role::assistant, "x")));
        QVERIFY(!(a == ChatMessage(Role::user, "x", std::vector<ToolCall>{sampleCall()})));
        QVERIFY(!(ChatMessage(Role::tool, "r", std::nullopt, "1") == ChatMessage(Role::tool, "r", std::nullopt, "2")));
        ToolCall other = sampleCall();
        other.function.arguments = "{}";
        QVERIFY(!(other == sampleCall()));
        QVERIFY(!decodeMessage(R"({"role":"user"})")->id.bytes().empty());
        // The id is made anew on each decode, so the same text read twice gives two ids.
        QVERIFY(decodeMessage(R"({"role":"user"})")->id != decodeMessage(R"({"role":"user"})")->id);
    }

    void requestEncoding_data()
    {
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<bool>("withLimits");
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("plain") << false << false << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}]})");
        QTest::addRow("limits") << false << true
                                << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7})");
        // A tool list that is present, even when empty, also brings in tool_choice and
        // parallel_tool_calls. With no list, all three keys are left out.
        QTest::addRow("empty tool list") << true << false
                                         << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"tools":[],"tool_choice":"auto","parallel_tool_calls":false})");
    }
    void requestEncoding()
    {
        QFETCH(bool, withTools);
        QFETCH(bool, withLimits);
        QFETCH(QByteArray, json);
        const ChatRequest request("m-1", {ChatMessage(Role::user, "hi")},
                                  withLimits ? std::optional<std::int64_t>(4096) : std::nullopt,
                                  withLimits ? std::optional<double>(0.7) : std::nullopt,
                                  withTools ? std::optional<std::vector<ToolDefinition>>(std::vector<ToolDefinition>{})
                                            : std::nullopt);
        const auto body = request.encoded();
        QVERIFY(body);
        QCOMPARE(QByteArray::fromStdString(*body), json);
        // The encoded body must not mention streaming in any of these rows.
        QVERIFY(body->find("stream") == std::string::npos);
    }

    void requestWithToolsKeepsKeyOrder()
    {
        const ChatRequest request("m", {}, 10, 1.0, std::vector<ToolDefinition>{ToolDefinition::webFetch()});
        const auto body = request.encoded();
        QVERIFY(body);
        const QByteArray text = QByteArray::fromStdString(*body);
        // Only the two ends are compared, so the tool's description and parameters can change
        // without breaking this test. The temperature 1.0 is written as 1.
        QVERIFY(text.startsWith(R"({"model":"m","messages":[],"max_tokens":10,"temperature":1,"tools":[{"type":"function","function":{"name":"web_fetch")"));
        QVERIFY(text.endsWith(R"("tool_choice":"auto","parallel_tool_calls":false})"));
    }

    // JSON has no way to write NaN or an infinity, so encoding must report an error instead of
    // producing a body.
    void nonFiniteTemperatureFailsTheEncoding_data()
    {
        QTest::addColumn<double>("temperature");
        QTest::addRow("nan") << std::nan("");
        QTest::addRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::addRow("-infinity") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteTemperatureFailsTheEncoding()
    {
        QFETCH(double, temperature);
        const ChatRequest request("m", {ChatMessage(Role::user, "hi")}, std::nullopt, temperature);
        QVERIFY(!request.encoded());
    }
};

// Runs the tests with a core application and no GUI. The moc include after it is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestChatWire)
#include "tst_ChatWire.moc"

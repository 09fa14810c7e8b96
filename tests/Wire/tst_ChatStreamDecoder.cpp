/*
 * Checks how a streamed chat reply becomes events and how it ends. A run is flattened into one
 * string, the events in order followed by the outcome, so a single comparison covers content,
 * order and error. Payloads go in either already parsed, through decode(), or as bytes, through
 * feed() with varying read boundaries; finish() then settles the outcome unless an earlier step
 * failed. Small builders make the chunks, and the tables of recorded streams, payload rules and
 * limits share them or the fixtures. The last tests use a decoder directly to check that failures
 * persist and that the end marker stops everything after it.
 */
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ChatStreamDecoder.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include "common/TestData.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace qm;

namespace {

using Events = std::vector<ChatStreamEvent>;
using Payloads = std::vector<SSEEvent>;

// Visible line feeds and byte-order marks (QString::fromUtf8 would drop a leading one).
QString quoted(std::string text)
{
    // Each search starts from the beginning again; it ends because the replacement text holds no
    // byte-order mark itself.
    for (std::size_t at = text.find("\xEF\xBB\xBF"); at != std::string::npos; at = text.find("\xEF\xBB\xBF"))
        text.replace(at, 3, "<BOM>");
    return QString::fromStdString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// Gives each event a short form with its kind and values, so that a wrong kind, value or position
// shows up as a readable difference.
QString describe(const ChatStreamEvent& event)
{
    switch (event.kind()) {
    case ChatStreamEvent::Kind::text: return QStringLiteral("text(%1)").arg(quoted(event.as<ChatStreamEvent::Text>()->text));
    case ChatStreamEvent::Kind::finish: return QStringLiteral("finish(%1)").arg(quoted(event.as<ChatStreamEvent::Finish>()->reason));
    case ChatStreamEvent::Kind::done: return QStringLiteral("done");
    case ChatStreamEvent::Kind::usage: {
        const auto* usage = event.as<TokenUsage>();
        return QStringLiteral("usage(%1,%2,%3)").arg(usage->promptTokens).arg(usage->completionTokens).arg(usage->totalTokens);
    }
    case ChatStreamEvent::Kind::billing: {
        const auto* billing = event.as<BillingUsage>();
        // Uses the record's own summary, so the expected strings below also fix the wording shown
        // for each billing state.
        return QStringLiteral("billing(%1)").arg(QString::fromStdString(billing->summary()));
    }
    case ChatStreamEvent::Kind::toolCalls: {
        QStringList calls;
        // Calls are written as id:name:arguments and joined by ";" in the order delivered, which
        // makes that order part of the comparison.
        for (const auto& call : event.as<ChatStreamEvent::ToolCalls>()->calls)
            calls << QStringLiteral("%1:%2:%3").arg(quoted(call.id), quoted(call.function.name), quoted(call.function.arguments));
        return QStringLiteral("toolCalls(%1)").arg(calls.join(QLatin1Char(';')));
    }
    }
    return {};
}

// How a stream ended: "ok", a ClientError case, "APIError(message)", "HarnessError(case)" or
// "DecodingError".
QString endOf(const Result<void>& result)
{
    if (result)
        return QStringLiteral("ok");
    const Error& error = result.error();
    if (const auto* client = error.as<ClientError>()) {
        // The cases that the tables expect have names; any other code appears as its number, so an
        // unexpected one still shows in the failure output.
        switch (client->code) {
        case ClientError::Code::invalidResponse: return QStringLiteral("invalidResponse");
        case ClientError::Code::streamTooLarge: return QStringLiteral("streamTooLarge");
        case ClientError::Code::incompleteStream: return QStringLiteral("incompleteStream");
        default: return QStringLiteral("ClientError(%1)").arg(int(client->code));
        }
    }
    if (const auto* api = error.as<APIError>())
        return QStringLiteral("APIError(%1)").arg(QString::fromStdString(api->message));
    if (const auto* harness = error.as<HarnessError>())
        return QStringLiteral("HarnessError(%1)").arg(int(harness->code));
    if (error.is<DecodingError>())
        return QStringLiteral("DecodingError");
    // Reached for error types not listed above, such as the handler's own error in
    // handlerFailureStopsTheStream.
    return QString::fromStdString(error.description());
}

// The outcome comes last. In "text(a) done ok", "done" is the event for the end marker, while "ok"
// says that finish() succeeded.
QString describe(const Events& events, const QString& end)
{
    QStringList parts;
    for (const auto& event : events)
        parts << describe(event);
    parts << end;
    return parts.join(QLatin1String(" "));
}

// Feeds a body in the reads that `cuts` mark out, then finishes, as the stream request does.
QString decodeBody(std::string_view body, std::vector<std::size_t> cuts = {})
{
    ChatStreamDecoder decoder;
    Events events;
    const ChatStreamDecoder::EventSink sink = [&](const ChatStreamEvent& event) -> Result<void> {
        events.push_back(event);
        return {};
    };
    // The body's end is the last cut, so the remainder is always marked out as a read. Cuts must
    // ascend, or the unsigned length below wraps: {2, 4} on six bytes gives reads of 0-2, 2-4 and
    // 4-6. Equal cuts give empty reads, which the decoder has to accept.
    cuts.push_back(body.size());
    std::size_t start = 0;
    Result<void> result;
    for (std::size_t cut : cuts) {
        result = decoder.feed(body.substr(start, cut - start), sink);
        start = cut;
        // Reading stops at a failure or once the end marker has been seen, so later reads of the
        // body are not fed.
        if (!result || decoder.isDone())
            break;
    }
    // After a failed feed() its error is the outcome; finish() is called only when there is none
    // yet.
    if (result)
        result = decoder.finish();
    return describe(events, endOf(result));
}

// Decodes already parsed events one by one, then finishes.
QString decodeEvents(const Payloads& payloads)
{
    ChatStreamDecoder decoder;
    Events events;
    Result<void> result;
    for (const auto& payload : payloads) {
        // Unlike decodeBody(), this loop goes on after the end marker, so decode() itself must
        // ignore the payloads that follow it.
        result = decoder.decode(payload, [&](const ChatStreamEvent& event) -> Result<void> {
            events.push_back(event);
            return {};
        });
        if (!result)
            break;
    }
    if (result)
        result = decoder.finish();
    return describe(events, endOf(result));
}

// Every single cut near a line break (where a read boundary matters: CR LF pairs, blank lines,
// "[DONE]"), every `stride`-th cut elsewhere, byte-by-byte reads and random multi-cuts from a fixed
// seed. The parser's own test covers every cut of every fixture; this one checks the decoder on top.
void verifySplitInvariance(std::string_view body, const QString& expected, std::size_t stride, int randomRounds)
{
    // Both ends are included: a cut at 0 or at the body's size adds an empty read before or after
    // the whole body.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        const bool nearBreak = [&] {
            // Looks at two bytes on each side of the cut: for cut 10 these are bytes 8 to 11. The
            // test for cut >= 2 keeps the unsigned start from wrapping near the beginning.
            for (std::size_t at = cut >= 2 ? cut - 2 : 0; at <= cut + 1 && at < body.size(); ++at)
                if (body[at] == '\r' || body[at] == '\n')
                    return true;
            return false;
        }();
        // On a mismatch QCOMPARE returns from this helper only, not from the test slot that called
        // it. Both callers have it as their last step.
        if (nearBreak || cut % stride == 0)
            QCOMPARE(decodeBody(body, {cut}), expected);
    }
    std::vector<std::size_t> everyByte;
    // Cuts from 1 to size - 1, with the final one added by decodeBody(), make every read one byte
    // long.
    for (std::size_t cut = 1; cut < body.size(); ++cut)
        everyByte.push_back(cut);
    QCOMPARE(decodeBody(body, everyByte), expected);
    // The fixed seed repeats the same generator sequence on each run, though standard libraries
    // may map it to different cuts.
    std::mt19937 random(20240611u);
    for (int round = 0; round < randomRounds; ++round) {
        std::uniform_int_distribution<std::size_t> count(1, 16);
        std::uniform_int_distribution<std::size_t> offset(0, body.size());
        // One to sixteen cuts. Repeated offsets are kept and become empty reads.
        std::vector<std::size_t> cuts(count(random));
        for (auto& cut : cuts)
            cut = offset(random);
        // decodeBody() needs ascending cuts.
        std::sort(cuts.begin(), cuts.end());
        QCOMPARE(decodeBody(body, cuts), expected);
    }
}

// Writes the payloads back as an event stream: an optional event line, one data line and the blank
// line that ends the event. Data must not contain a line break, since it is not split over several
// data lines.
std::string body(const Payloads& payloads)
{
    std::string text;
    for (const auto& payload : payloads) {
        if (payload.event)
            text += "event: " + *payload.event + "\n";
        text += "data: " + payload.data + "\n\n";
    }
    return text;
}

// Slashes stay unescaped, so arguments built here read the same in the expected strings. The value
// must be encodable, as the result is used unchecked.
std::string encode(const Json& value) { return *encodeJson(value, JsonSlashes::plain); }

// A null delta is left out, while finish_reason is always written, as null if not given. Ordinary
// text chunks therefore also check that a null reason does not count as a finish.
Json choiceChunk(Json delta, Json finishReason = nullptr)
{
    Json choice = {{"index", 0}};
    if (!delta.is_null())
        choice["delta"] = std::move(delta);
    choice["finish_reason"] = std::move(finishReason);
    return Json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({choice})}};
}

SSEEvent data(const Json& value) { return SSEEvent{std::nullopt, encode(value)}; }
SSEEvent raw(std::string text, std::optional<std::string> name = std::nullopt) { return SSEEvent{std::move(name), std::move(text)}; }
SSEEvent text(std::string content) { return data(choiceChunk({{"content", std::move(content)}})); }
SSEEvent finish(std::string reason) { return data(choiceChunk(nullptr, std::move(reason))); }
SSEEvent done() { return raw("[DONE]"); }
SSEEvent usage() { return data({{"choices", Json::array()}, {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 4}, {"total_tokens", 7}}}}); }
SSEEvent billing(std::string state = "released") { return data({{"object", "quillmere.billing"}, {"state", std::move(state)}}); }

// An absent optional omits its key, whereas an empty string writes it. The rows about empty and
// repeated ids depend on that difference.
Json callDelta(int index, std::optional<std::string> id, std::optional<std::string> type,
               std::optional<std::string> name, std::optional<std::string> arguments)
{
    Json call = {{"index", index}};
    if (id)
        call["id"] = *id;
    if (type)
        call["type"] = *type;
    Json function = Json::object();
    if (name)
        function["name"] = *name;
    if (arguments)
        function["arguments"] = *arguments;
    // With neither name nor arguments there is no function member at all, as in a fragment that
    // brings only an id.
    if (!function.empty())
        call["function"] = function;
    return call;
}
SSEEvent call(int index, std::optional<std::string> id, std::optional<std::string> type,
              std::optional<std::string> name, std::optional<std::string> arguments)
{
    return data(choiceChunk({{"tool_calls", Json::array({callDelta(index, id, type, name, arguments)})}}));
}
// A complete, valid call in a single fragment, for rows where something other than the call's own
// content is tested.
SSEEvent readCall(int index, std::string id, std::string path = "a.txt")
{
    return call(index, std::move(id), "function", "read_file", encode({{"path", std::move(path)}}));
}
// A continuation with just an index and arguments; the index is what ties it to the earlier
// fragments.
SSEEvent argumentsPart(int index, std::string part) { return call(index, std::nullopt, std::nullopt, std::nullopt, std::move(part)); }

// A run_shell call whose arguments text is exactly `bytes` long.
std::string shellArguments(std::size_t bytes)
{
    const std::string head = R"({"command":"echo )";
    const std::string tail = R"(","cwd":""})";
    // Head and tail take 17 and 11 bytes, so 65,536 needs 65,508 fill characters. A size below 28
    // would wrap the unsigned count.
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

} // namespace

class TestChatStreamDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Recorded streams: the events and the end, the same for every way the body is cut into reads.
    void recordedStreams_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("expected");
        // Shared by the next three rows: the kind of line ending must not change any event.
        const QString text = QStringLiteral("text(Hello) text(, wörld) text( — done.) finish(stop) usage(12,5,17) "
                                            "billing(Charged $0.000123) done ok");
        QTest::addRow("text, LF") << QStringLiteral("stream-text-usage-billing.sse") << text;
        QTest::addRow("text, CR LF") << QStringLiteral("stream-text-crlf.sse") << text;
        QTest::addRow("text, CR") << QStringLiteral("stream-text-cr.sse") << text;
        // The calls come after usage and billing, directly before "done": they are held back until
        // the end marker, although their finish reason came earlier.
        QTest::addRow("tool-call fragments")
            << QStringLiteral("stream-tool-call-fragments.sse")
            << QStringLiteral("text(Let me look.) finish(tool_calls) usage(12,5,17) billing(Charged $0.000123) "
                              "toolCalls(call_a1:read_file:{\"path\": \"notes/todo.txt\", \"limit\": 20};"
                              "call_b2:web_search:{\"query\": \"quill pens\"}) done ok");
        QTest::addRow("fields and comments")
            << QStringLiteral("stream-bom-comments-fields.sse")
            << QStringLiteral("text(A) text(multi-line) text(<BOM>B) finish(length) done ok");
        // An error does not end the stream at once. The billing record is still delivered, and the
        // error becomes the outcome in place of "done ok".
        QTest::addRow("error event")
            << QStringLiteral("stream-error-event.sse")
            << QStringLiteral("text(Partial) billing(Charged $0.000123) APIError(The model is overloaded.)");
        QTest::addRow("error envelope first")
            << QStringLiteral("stream-error-envelope-first.sse")
            << QStringLiteral("usage(12,5,17) billing(Charged $0.000123) APIError(Insufficient credit.)");
        // A finish reason is not the end of the stream; without the end marker the reply counts as
        // cut off.
        QTest::addRow("missing end marker")
            << QStringLiteral("stream-missing-done.sse") << QStringLiteral("text(Almost) finish(stop) usage(12,5,17) incompleteStream");
        QTest::addRow("tool call without its finish reason")
            << QStringLiteral("stream-tool-call-without-finish.sse") << QStringLiteral("text(more) incompleteStream");
        // Completed calls are not handed out if the end marker is missing, so a truncated reply
        // cannot start a tool.
        QTest::addRow("tool calls end before the end marker")
            << QStringLiteral("stream-tool-call-ends-before-done.sse") << QStringLiteral("finish(tool_calls) incompleteStream");
        QTest::addRow("unknown key in a call delta")
            << QStringLiteral("stream-tool-call-unknown-key.sse") << QStringLiteral("text(Checking) invalidResponse");
        QTest::addRow("refused tool operation")
            << QStringLiteral("stream-tool-call-refused-operation.sse") << QStringLiteral("finish(tool_calls) HarnessError(0)");
        QTest::addRow("bytes after the end marker")
            << QStringLiteral("stream-after-done-ignored.sse") << QStringLiteral("text(Fine) finish(stop) done ok");
        QTest::addRow("invalid UTF-8")
            << QStringLiteral("stream-invalid-utf8.sse") << QStringLiteral("text(ok) invalidResponse");
    }
    void recordedStreams()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, expected);
        const std::string recorded = test::readTestData(fixture);
        // The uncut body goes first, so a plain decoding error is seen before any that depend on
        // read boundaries.
        QCOMPARE(decodeBody(recorded), expected);
        verifySplitInvariance(recorded, expected, /*stride=*/5, /*randomRounds=*/40);
    }

    // The rules of the payloads, each checked through decode() and through the byte path, cut in every way.
    void payloads_data()
    {
        QTest::addColumn<Payloads>("payloads");
        QTest::addColumn<QString>("expected");

        // The empty text between "a" and "b" leaves no event.
        QTest::addRow("text, finish, usage, done")
            << Payloads{text("a"), text(""), text("b"), finish("stop"), usage(), done()}
            << QStringLiteral("text(a) text(b) finish(stop) usage(3,4,7) done ok");
        // Within one chunk the text comes before the finish. Any text in a later chunk is then
        // refused.
        QTest::addRow("text and finish in one chunk, then text")
            << Payloads{data(choiceChunk({{"content", "a"}}, "stop")), text("b"), done()}
            << QStringLiteral("text(a) finish(stop) invalidResponse");
        // A text reply may end without a finish reason; the marker is enough. Pending tool calls
        // are held to a stricter rule, tested below.
        QTest::addRow("end marker without finish reason") << Payloads{text("a"), done()} << QStringLiteral("text(a) done ok");
        QTest::addRow("empty choices with usage") << Payloads{usage(), done()} << QStringLiteral("usage(3,4,7) done ok");
        // Null members count as absent, and the assistant role alone produces no event.
        QTest::addRow("assistant role and null members")
            << Payloads{data(choiceChunk({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", nullptr}})),
                        data({{"choices", nullptr}, {"usage", nullptr}, {"object", nullptr}}), done()}
            << QStringLiteral("done ok");
        QTest::addRow("another role")
            << Payloads{data(choiceChunk({{"role", "user"}, {"content", "x"}}))} << QStringLiteral("invalidResponse");
        // The delta allows no unknown key, even with a null value, so that unsupported content is
        // not dropped silently. The chunk and the choice around it ignore such keys, as two rows
        // further down.
        QTest::addRow("unknown key in the delta")
            << Payloads{data(choiceChunk({{"content", "x"}, {"refusal", nullptr}}))} << QStringLiteral("invalidResponse");
        QTest::addRow("unknown keys in chunk and choice are ignored")
            << Payloads{data({{"system_fingerprint", "fp"}, {"choices", Json::array({{{"delta", {{"content", "x"}}}, {"logprobs", nullptr}}})}}),
                        done()}
            << QStringLiteral("text(x) done ok");
        QTest::addRow("content of the wrong kind")
            << Payloads{data(choiceChunk({{"content", 5}}))} << QStringLiteral("invalidResponse");
        QTest::addRow("delta that is not an object")
            << Payloads{data({{"choices", Json::array({{{"delta", "x"}}})}})} << QStringLiteral("invalidResponse");
        QTest::addRow("two choices") << Payloads{data({{"choices", Json::array({Json::object(), Json::object()})}})}
                                     << QStringLiteral("invalidResponse");
        // The content is valid, but call index 4 is out of range. The chunk is checked as a whole
        // before anything is delivered, so "lost" must not appear.
        QTest::addRow("a failing chunk hands out none of its events")
            << Payloads{data(choiceChunk({{"content", "lost"}, {"tool_calls", Json::array({callDelta(4, "c", "function", "read_file", "{}")})}}))}
            << QStringLiteral("invalidResponse");
        QTest::addRow("not JSON") << Payloads{text("a"), raw("{\"choices\":")} << QStringLiteral("text(a) invalidResponse");
        QTest::addRow("JSON that is not an object") << Payloads{raw("[1]")} << QStringLiteral("invalidResponse");
        // The marker must match exactly. With the trailing space it is read as a JSON payload and
        // fails.
        QTest::addRow("end marker with a space") << Payloads{raw("[DONE] ")} << QStringLiteral("invalidResponse");
        QTest::addRow("usage that is not token usage")
            << Payloads{data({{"usage", {{"prompt_tokens", -1}, {"completion_tokens", 0}, {"total_tokens", 0}}}})}
            << QStringLiteral("invalidResponse");

        // Tool calls.
        QTest::addRow("fragments joined in arrival order")
            << Payloads{call(0, "c1", "function", "read_", "{\"pa"), argumentsPart(0, "th\":"),
                        call(0, std::nullopt, std::nullopt, "file", "\"x\"}"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) toolCalls(c1:read_file:{\"path\":\"x\"}) done ok");
        // Index 1 arrives before index 0, yet the calls are delivered by index.
        QTest::addRow("calls in index order")
            << Payloads{readCall(1, "c1", "b"), readCall(0, "c0", "a"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) toolCalls(c0:read_file:{\"path\":\"a\"};c1:read_file:{\"path\":\"b\"}) done ok");
        // Four calls, with indexes 0 to 3, are the most a reply may hold; index 4 in the next row
        // fails on arrival.
        QTest::addRow("four calls") << Payloads{readCall(0, "a"), readCall(1, "b"), readCall(2, "c"), readCall(3, "d"),
                                                finish("tool_calls"), done()}
                                    << QStringLiteral("finish(tool_calls) toolCalls(a:read_file:{\"path\":\"a.txt\"};"
                                                      "b:read_file:{\"path\":\"a.txt\"};c:read_file:{\"path\":\"a.txt\"};"
                                                      "d:read_file:{\"path\":\"a.txt\"}) done ok");
        QTest::addRow("index 4") << Payloads{text("t"), readCall(4, "e")} << QStringLiteral("text(t) invalidResponse");
        QTest::addRow("negative index") << Payloads{readCall(-1, "e")} << QStringLiteral("invalidResponse");
        QTest::addRow("index missing")
            << Payloads{data(choiceChunk({{"tool_calls", Json::array({{{"id", "c"}}})}}))} << QStringLiteral("invalidResponse");
        // Index 1 never came. A gap can still be filled while fragments arrive, so it is an error
        // only at the end, after the finish event has gone out.
        QTest::addRow("index gap")
            << Payloads{readCall(0, "a"), readCall(2, "c"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) invalidResponse");
        // The type may come in a later fragment, so its absence is likewise judged only at the
        // end. The same holds for the id.
        QTest::addRow("call without type")
            << Payloads{call(0, "a", std::nullopt, "read_file", "{\"path\":\"a\"}"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) invalidResponse");
        QTest::addRow("call of another type")
            << Payloads{call(0, "a", "custom", "read_file", "{\"path\":\"a\"}"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) invalidResponse");
        QTest::addRow("call without id")
            << Payloads{call(0, std::nullopt, "function", "read_file", "{\"path\":\"a\"}"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) invalidResponse");
        // An empty id counts as not yet received, so a later fragment may still supply it.
        QTest::addRow("empty id leaves the call open")
            << Payloads{call(0, "", "function", "read_file", "{\"path\":\"a\"}"), call(0, "late", std::nullopt, std::nullopt, std::nullopt),
                        finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) toolCalls(late:read_file:{\"path\":\"a\"}) done ok");
        // Once a non-empty id is set, another id member is refused, even an empty one.
        QTest::addRow("second id") << Payloads{readCall(0, "a"), call(0, "", std::nullopt, std::nullopt, std::nullopt)}
                                   << QStringLiteral("invalidResponse");
        // Repeating the type fails although the value is the same: unlike name and arguments, it
        // may come only once.
        QTest::addRow("second type") << Payloads{readCall(0, "a"), call(0, std::nullopt, "function", std::nullopt, std::nullopt)}
                                     << QStringLiteral("invalidResponse");
        QTest::addRow("duplicate ids") << Payloads{readCall(0, "same"), readCall(1, "same"), finish("tool_calls"), done()}
                                       << QStringLiteral("finish(tool_calls) invalidResponse");
        // The finish reason promises calls, so ending without one is an invalid reply rather than
        // an empty list.
        QTest::addRow("tool_calls finish without calls") << Payloads{finish("tool_calls"), done()}
                                                         << QStringLiteral("finish(tool_calls) invalidResponse");
        // Only the reason "tool_calls" completes pending calls. With "stop" they count as
        // unfinished, and none is handed out.
        QTest::addRow("calls with another finish reason") << Payloads{readCall(0, "a"), finish("stop"), done()}
                                                          << QStringLiteral("finish(stop) incompleteStream");
        QTest::addRow("calls without finish reason") << Payloads{readCall(0, "a"), done()} << QStringLiteral("incompleteStream");
        QTest::addRow("call fragment after finish") << Payloads{finish("tool_calls"), readCall(0, "a")}
                                                    << QStringLiteral("finish(tool_calls) invalidResponse");
        // An empty reason is still a reason: it gives an event and closes the choice, so the
        // second one is refused.
        QTest::addRow("second finish reason") << Payloads{finish(""), finish("stop")} << QStringLiteral("finish() invalidResponse");
        QTest::addRow("unknown key in a call delta")
            << Payloads{data(choiceChunk({{"tool_calls", Json::array({{{"index", 0}, {"extra", nullptr}}})}}))}
            << QStringLiteral("invalidResponse");
        QTest::addRow("unknown key in a function delta")
            << Payloads{data(choiceChunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"name", "x"}, {"strict", true}}}}})}}))}
            << QStringLiteral("invalidResponse");
        QTest::addRow("function that is not an object")
            << Payloads{data(choiceChunk({{"tool_calls", Json::array({{{"index", 0}, {"function", "read_file"}}})}}))}
            << QStringLiteral("invalidResponse");
        QTest::addRow("arguments that are not text")
            << Payloads{data(choiceChunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", Json::object()}}}}})}}))}
            << QStringLiteral("invalidResponse");
        // The fragments are well formed, so the stream accepts them. The refusal comes when the
        // finished call is parsed, which is why the finish event precedes it.
        QTest::addRow("call that is no valid operation")
            << Payloads{call(0, "a", "function", "delete_everything", "{}"), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) HarnessError(0)");
        // Malformed arguments surface as the parser's own DecodingError, distinct from a malformed
        // chunk, which is invalidResponse.
        QTest::addRow("call whose arguments are not JSON")
            << Payloads{call(0, "a", "function", "read_file", "{\"path\""), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) DecodingError");

        // Error objects.
        QTest::addRow("envelope, chunks, second error, end marker")
            << Payloads{data({{"error", {{"message", "First"}, {"code", "c"}}}}), text("hidden"), usage(),
                        data({{"error", {{"message", "Second"}}}}), data({{"choices", Json::array({Json::object(), Json::object()})}}),
                        done()}
            << QStringLiteral("usage(3,4,7) APIError(First)");
        // There is no end marker here either, yet finish() reports the stored error and not
        // incompleteStream.
        QTest::addRow("error object stops at finish")
            << Payloads{text("a"), data({{"error", {{"message", "Gone"}}}})} << QStringLiteral("text(a) APIError(Gone)");
        // The event name is what makes a top-level message an error. The same shape without that
        // name is an ordinary chunk, as a later row shows.
        QTest::addRow("bare error in an event named error")
            << Payloads{raw(R"({"message":"Bare","type":"t"})", "error"), done()} << QStringLiteral("APIError(Bare)");
        QTest::addRow("envelope in an event named error")
            << Payloads{raw(R"({"error":{"message":"Wrapped"}})", "error"), done()} << QStringLiteral("APIError(Wrapped)");
        // Under the name "error" even a valid chunk is refused, because an error object is
        // required there.
        QTest::addRow("event named error without an error object")
            << Payloads{raw(R"({"choices":[]})", "error")} << QStringLiteral("invalidResponse");
        QTest::addRow("event named error that is not JSON") << Payloads{raw("oops", "error")} << QStringLiteral("invalidResponse");
        // An error member counts only if it is an object with a message. Otherwise it is one more
        // unknown key of the chunk and is ignored, so the text after it still arrives.
        QTest::addRow("error member that is no error object is a chunk")
            << Payloads{data({{"error", "text"}}), data({{"error", {{"code", "x"}}}}), text("a"), done()}
            << QStringLiteral("text(a) done ok");
        QTest::addRow("bare error outside an error event is a chunk")
            << Payloads{raw(R"({"message":"not an error"})"), done()} << QStringLiteral("done ok");

        // Billing records.
        QTest::addRow("billing after finish and after an error")
            << Payloads{finish("stop"), billing("settled"), data({{"error", {{"message", "E"}}}}), billing("unresolved"), done()}
            << QStringLiteral("finish(stop) billing(Charge confirmation not received; see Activity.) "
                              "billing(Usage pending; not charged unless confirmed) APIError(E)");
        // An ordinary chunk may not have two choices, but a billing record may.
        QTest::addRow("billing with two well-formed choices")
            << Payloads{data({{"object", "quillmere.billing"}, {"state", "released"}, {"choices", Json::array({Json::object(), Json::object()})}}), done()}
            << QStringLiteral("billing(No charge. Credit reservation released.) done ok");
        // The choices of a billing record are still parsed, so an unknown delta key fails the
        // payload, and the billing event is not delivered.
        QTest::addRow("billing with a malformed choice")
            << Payloads{data({{"object", "quillmere.billing"}, {"state", "released"}, {"choices", Json::array({{{"delta", {{"x", 1}}}}})}})}
            << QStringLiteral("invalidResponse");
        // A billing record with bad fields gives DecodingError, whereas bad token usage in a chunk
        // gives invalidResponse.
        QTest::addRow("billing with an unknown state") << Payloads{billing("pending")} << QStringLiteral("DecodingError");
        QTest::addRow("billing with a negative count")
            << Payloads{data({{"object", "quillmere.billing"}, {"state", "settled"}, {"prompt_tokens", -1}})}
            << QStringLiteral("DecodingError");

        // The end marker ends the round.
        QTest::addRow("events after the end marker are ignored")
            << Payloads{text("a"), done(), raw("not json"), text("b")} << QStringLiteral("text(a) done ok");
        QTest::addRow("no end marker") << Payloads{text("a"), finish("stop")} << QStringLiteral("text(a) finish(stop) incompleteStream");
    }
    void payloads()
    {
        QFETCH(Payloads, payloads);
        QFETCH(QString, expected);
        // The parsed path runs first, so a broken payload rule shows up without the byte parser
        // being involved.
        QCOMPARE(decodeEvents(payloads), expected);
        verifySplitInvariance(body(payloads), expected, /*stride=*/11, /*randomRounds=*/10);
    }

    // Each tool-call limit exactly at its bound passes and one past it fails as the fragment arrives.
    void limits_data()
    {
        QTest::addColumn<Payloads>("payloads");
        QTest::addColumn<QString>("expected");
        const std::string callAt = shellArguments(65'536);
        // The parts are 30,000 and 35,536 bytes, so it is their sum that reaches the bound. The
        // text is valid JSON and the call can pass through to the end.
        QTest::addRow("one call's arguments at the bound")
            << Payloads{call(0, "s", "function", "run_shell", callAt.substr(0, 30000)),
                        argumentsPart(0, callAt.substr(30000)), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) toolCalls(s:run_shell:%1) done ok").arg(QString::fromStdString(callAt));
        const std::string callPast = shellArguments(65'537);
        // Neither part is too long alone, but together they make 65,537 bytes. No finish follows:
        // the second fragment itself must fail.
        QTest::addRow("one call's arguments one past")
            << Payloads{call(0, "s", "function", "run_shell", callPast.substr(0, 30000)), argumentsPart(0, callPast.substr(30000))}
            << QStringLiteral("streamTooLarge");
        const std::string fifty(50'000, 'a');
        // Each call stays below its own bound of 65,536, but the three together reach 150,000 and
        // pass the shared bound of 131,072.
        QTest::addRow("three calls of 50,000 bytes")
            << Payloads{argumentsPart(0, fifty), argumentsPart(1, fifty), argumentsPart(2, fifty)} << QStringLiteral("streamTooLarge");
        const std::string full(65'536, 'a');
        // Two full calls use up the shared 131,072 bytes, and an empty third part adds nothing.
        // The outcome incompleteStream comes from the missing finish reason and shows that no
        // limit was hit.
        QTest::addRow("all arguments at the bound")
            << Payloads{argumentsPart(0, full), argumentsPart(1, full), argumentsPart(2, ""), done()}
            << QStringLiteral("incompleteStream");
        QTest::addRow("all arguments one past")
            << Payloads{argumentsPart(0, full), argumentsPart(1, full), argumentsPart(2, "a")} << QStringLiteral("streamTooLarge");
        // 60 + 4 = 64 bytes of name are allowed; the next row adds one more and fails. The length
        // is that of the joined name, not of one fragment.
        QTest::addRow("name at the bound")
            << Payloads{call(0, std::nullopt, std::nullopt, std::string(60, 'n'), std::nullopt),
                        call(0, std::nullopt, std::nullopt, "nnnn", std::nullopt), done()}
            << QStringLiteral("incompleteStream");
        QTest::addRow("name one past")
            << Payloads{call(0, std::nullopt, std::nullopt, std::string(60, 'n'), std::nullopt),
                        call(0, std::nullopt, std::nullopt, "nnnnn", std::nullopt)}
            << QStringLiteral("streamTooLarge");
        // 256 bytes pass the stream's check; the call is then refused by tool-call parsing, not by the stream.
        QTest::addRow("id at the bound")
            << Payloads{readCall(0, std::string(256, 'i')), finish("tool_calls"), done()}
            << QStringLiteral("finish(tool_calls) HarnessError(0)");
        QTest::addRow("id one past") << Payloads{readCall(0, std::string(257, 'i'))} << QStringLiteral("streamTooLarge");
        // Index 3 is accepted, so the stream fails only for lack of an end marker.
        QTest::addRow("index at the bound") << Payloads{readCall(3, "d")} << QStringLiteral("incompleteStream");
    }
    void limits()
    {
        QFETCH(Payloads, payloads);
        QFETCH(QString, expected);
        QCOMPARE(decodeEvents(payloads), expected);
        const std::string stream = body(payloads);
        QCOMPARE(decodeBody(stream), expected);
        // Four fixed cuts replace the full sweep, which decodes the whole body again for each cut
        // and so grows with the square of its length. Several of these bodies are longer than
        // 65,536 bytes.
        QCOMPARE(decodeBody(stream, {1, stream.size() / 3, stream.size() / 2, stream.size() - 1}), expected);
    }

    // The parser's limits apply to the bytes fed to the decoder.
    void streamLimitsApply()
    {
        const std::string stream = body({text(std::string(100, 'x')), done()});
        // The whole stream is shorter than 1,024 bytes, but its first data line holds 100
        // characters of text and so exceeds the limit of 64.
        ChatStreamDecoder small(64, 1024);
        const auto ignore = [](const ChatStreamEvent&) -> Result<void> { return {}; };
        QCOMPARE(endOf(small.feed(stream, ignore)), QStringLiteral("streamTooLarge"));
        // finish() repeats the limit error; it does not replace it with incompleteStream.
        QCOMPARE(endOf(small.finish()), QStringLiteral("streamTooLarge"));
    }

    // A failing handler stops the stream at once: later events of the same read are not delivered.
    void handlerFailureStopsTheStream()
    {
        // A type of its own, unknown to the decoder, shows that a handler's error comes back
        // unchanged.
        struct Stop {
            std::string description() const { return "stopped by the turn"; }
        };
        // The first chunk alone yields a text and a finish. Failing on the text must therefore
        // hold back the rest of the same chunk, not just the later payloads.
        const std::string stream = body({data(choiceChunk({{"content", "a"}}, "stop")), usage(), done()});
        ChatStreamDecoder decoder;
        Events seen;
        const auto result = decoder.feed(stream, [&](const ChatStreamEvent& event) -> Result<void> {
            seen.push_back(event);
            return Stop{};
        });
        QCOMPARE(endOf(result), QStringLiteral("stopped by the turn"));
        QCOMPARE(seen, Events{ChatStreamEvent::text("a")});
        QVERIFY(!decoder.isDone());
        // The failure persists: even a valid end marker with a willing handler gives the first
        // error again, as does finish().
        QCOMPARE(endOf(decoder.feed("data: [DONE]\n\n", [](const ChatStreamEvent&) -> Result<void> { return {}; })),
                 QStringLiteral("stopped by the turn"));
        QCOMPARE(endOf(decoder.finish()), QStringLiteral("stopped by the turn"));
    }

    void doneIsReadableAndEndsFeeding()
    {
        ChatStreamDecoder decoder;
        int events = 0;
        const auto count = [&](const ChatStreamEvent&) -> Result<void> {
            ++events;
            return {};
        };
        // The payload after the marker is broken JSON in the same read, so the feed succeeds only
        // if the rest of the read is skipped.
        QVERIFY(decoder.feed("data: [DONE]\n\ndata: {\n\n", count));
        QVERIFY(decoder.isDone());
        // These bytes are not valid UTF-8 and would fail in an open stream. After the marker they
        // are not examined.
        QVERIFY(decoder.feed("\xff\xff\n\n", count));
        // The one event is the end marker's own; nothing after it reached the handler.
        QCOMPARE(events, 1);
        QVERIFY(decoder.finish());
    }
};

QTEST_GUILESS_MAIN(TestChatStreamDecoder)
#include "tst_ChatStreamDecoder.moc"

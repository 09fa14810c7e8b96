/*
 * Runs the client's chat stream against a scripted development service and checks what the caller
 * sees. Each test builds its own fixture and, where it needs one, queues a round or a canned
 * response before the stream starts, because the service answers from that script. The stream
 * hands its events to a Recorder, whose optional callback can refuse an event or change the
 * client's state in the middle of a round. After awaiting the result, a test compares the recorded
 * events, the error and the service's record of the request. Closing a connection reaches the
 * service later than the caller, so those checks poll.
 */
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/TransferError.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ChatRequestBudget.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"

#include <QtTest>

using namespace qm;
using test::isClientError;
using test::ServiceFixture;
using Kind = ChatStreamEvent::Kind;

namespace {

// Equal arguments build equal requests, so a test can build the request a second time and compare
// its encoding with the bytes the service received.
ChatRequest helloRequest(std::string text = "Hello")
{
    return ChatRequest("dev/echo", {ChatMessage(ChatMessage::Role::user, std::move(text))});
}

// Collects what the handler was given.
struct Recorder {
    std::vector<ChatStreamEvent> events;
    std::function<Result<void>(const ChatStreamEvent&)> onEach; // runs after recording

    APIClient::StreamEventHandler handler()
    {
        // The lambda keeps a pointer to this recorder, so the recorder must outlive the stream.
        // The event is stored before onEach runs, so events.size() inside the callback already
        // counts the current one: 2 means the second event is being handled.
        return [this](const ChatStreamEvent& event) -> Result<void> {
            events.push_back(event);
            // Without a callback every event is accepted. An error from the callback goes back to
            // the stream unchanged.
            return onEach ? onEach(event) : Result<void>{};
        };
    }
    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;
        for (const auto& event : events)
            result.push_back(event.kind());
        return result;
    }
    // Joins the text events and skips the other kinds, so "Hel", "lo" and " there" give "Hello
    // there".
    std::string text() const
    {
        std::string result;
        for (const auto& event : events)
            if (const auto* piece = event.as<ChatStreamEvent::Text>())
                result += piece->text;
        return result;
    }
};

// An error type used only by these tests. Finding it in the stream's result shows that the
// handler's own error came through and was not replaced.
struct HandlerRefusal {
    std::string description() const { return "The handler stopped the round."; }
};

// Each piece becomes a text event of its own; the pieces are not merged on the way to the handler.
qmdev::ChatRound textRound(std::vector<std::string> pieces)
{
    qmdev::ChatRound round;
    round.text = std::move(pieces);
    return round;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot
// with the same name, which then runs once per row.
class TestAPIClientStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneRoundIsHandedOutInArrivalOrder()
    {
        ServiceFixture fixture;
        fixture.service.queueChatRounds({textRound({"Hel", "lo", " there"})});
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QM_VERIFY_OK(*result);
        QCOMPARE(recorder.text(), std::string("Hello there"));
        // Three pieces must stay three text events. The closing events have a fixed order too,
        // with done last.
        QCOMPARE(recorder.kinds(),
                 (std::vector<Kind>{Kind::text, Kind::text, Kind::text, Kind::finish, Kind::usage, Kind::billing, Kind::done}));
        const auto request = fixture.service.requests("POST", "/api/chat").at(0);
        QCOMPARE(request.header("accept"), std::string("text/event-stream"));
        QCOMPARE(request.header("content-type"), std::string("application/json"));
        QCOMPARE(request.header("authorization"), "Bearer " + fixture.token);
        // Encoding an equal request again must give exactly the body that was sent.
        QCOMPARE(request.body, *encodedWithinBudget(helloRequest(), std::nullopt, 0));
    }

    void aToolRoundHandsOutItsCompletedCalls()
    {
        ServiceFixture fixture;
        qmdev::ChatRound round;
        round.text = {"Reading."};
        round.toolCalls = {qmdev::ScriptedToolCall{"call_1", "read_file", R"({"path":"notes.txt"})", 3}};
        fixture.service.queueChatRounds({round});
        Recorder recorder;
        QM_VERIFY_OK(*test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler())));
        // QCOMPARE leaves the test on a mismatch, so the fixed indexes 4 and 1 below are only used
        // once the events there are known to be the tool calls and the finish.
        QCOMPARE(recorder.kinds(),
                 (std::vector<Kind>{Kind::text, Kind::finish, Kind::usage, Kind::billing, Kind::toolCalls, Kind::done}));
        // The calls are handed out whole, at the end marker.
        const auto* calls = recorder.events[4].as<ChatStreamEvent::ToolCalls>();
        QCOMPARE(calls->calls.size(), std::size_t(1));
        QCOMPARE(calls->calls[0].id, std::string("call_1"));
        QCOMPARE(calls->calls[0].function.arguments, std::string(R"({"path":"notes.txt"})"));
        QCOMPARE(recorder.events[1].as<ChatStreamEvent::Finish>()->reason, std::string("tool_calls"));
    }

    void theMediaTypeMustBeAnEventStream_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("with charset") << "text/event-stream; charset=utf-8" << true;
        QTest::addRow("capitals") << "TEXT/EVENT-STREAM" << true;
        QTest::addRow("json") << "application/json" << false;
        QTest::addRow("none") << "" << false;
    }
    void theMediaTypeMustBeAnEventStream()
    {
        QFETCH(QString, contentType);
        QFETCH(bool, accepted);
        ServiceFixture fixture;
        auto round = textRound({"Hi"});
        // Only the header differs from a good round. The text would be readable, so a refusal can
        // come from the media type alone.
        round.contentType = contentType.toStdString();
        fixture.service.queueChatRounds({round});
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        if (accepted) {
            QM_VERIFY_OK(*result);
        } else {
            QVERIFY(isClientError(result->error(), ClientError::Code::invalidResponse));
            // The type must be judged before any of the body is handed out, so the handler sees
            // nothing of "Hi".
            QVERIFY(recorder.events.empty());
        }
    }

    void failedStatusesMapToErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("challenge"); // a WWW-Authenticate header, when not empty
        const QByteArray overloaded = R"({"error":{"message":"Overloaded."}})";
        QTest::addRow("500 envelope") << 500 << overloaded << "api" << QByteArray();
        // A body of x characters is not an error envelope, so at exactly 1048576 bytes the caller
        // gets the plain status error.
        QTest::addRow("500 exactly 1 MiB") << 500 << QByteArray(1048576, 'x') << "http" << QByteArray();
        // One byte more, 1048577, and the size decides the error instead of the status.
        QTest::addRow("500 one byte over") << 500 << QByteArray(1048577, 'x') << "tooLarge" << QByteArray();
        QTest::addRow("302 redirect") << 302 << QByteArray() << "http" << QByteArray();
        // Even with a challenge header the caller must get the service's own message from the
        // body.
        QTest::addRow("401 bearer challenge") << 401 << overloaded << "api" << QByteArray("Bearer");
    }
    void failedStatusesMapToErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QByteArray, challenge);
        ServiceFixture fixture;
        qmdev::CannedResponse canned;
        canned.status = status;
        canned.body = body.toStdString();
        // The target is another path on the same service, so following the redirect would show as
        // a second request in the count below.
        if (status == 302)
            canned.headers = {{"Location", fixture.service.baseUrl() + "/api/catalog"}};
        if (!challenge.isEmpty())
            canned.headers = {{"WWW-Authenticate", challenge.toStdString()}};
        fixture.service.addCannedResponse("POST", "/api/chat", canned);
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QVERIFY(!result->ok());
        if (expected == "api")
            QCOMPARE(result->error().as<APIError>()->message, std::string("Overloaded."));
        else if (expected == "http")
            QCOMPARE(result->error().as<ClientError>()->httpStatus, std::int64_t(status));
        else
            QVERIFY(isClientError(result->error(), ClientError::Code::responseTooLarge));
        QCOMPARE(fixture.service.requestCount(), std::size_t(1)); // a redirect is never followed
        // Only the 401 row may clear the stored token. For 500 and 302 the comparison is true, so
        // the token must still be there.
        QCOMPARE(fixture.store->token.has_value(), status != 401);
    }

    void a401RevokesTheTokenAndReportsTheServiceError()
    {
        ServiceFixture fixture;
        int unauthorized = 0;
        fixture.client->setOnUnauthorized([&] { ++unauthorized; });
        // Only the service forgets the token here. The client still holds it, so the request goes
        // out and the 401 comes back as the answer.
        fixture.service.revokeToken(fixture.token);
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QCOMPARE(result->error().as<APIError>()->message, std::string("Your session has ended. Sign in again."));
        QVERIFY(!fixture.store->token);
        // One revocation moves the epoch to 1 and calls the callback once, even though the 401
        // also produces an error for the caller.
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(1));
        QCOMPARE(unauthorized, 1);
    }

    void anAuthorizationChangeStopsTheStreamAtTheNextBytes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("token installed") << "install";
        QTest::addRow("signed out") << "invalidate";
        QTest::addRow("401 on another request") << "401";
        // The bytes after the change are unreadable: the change is what the caller hears of.
        QTest::addRow("signed out, unreadable bytes in the same write") << "invalidate, same write";
        QTest::addRow("signed out between writes, unreadable bytes follow") << "invalidate later, next write";
    }
    void anAuthorizationChangeStopsTheStreamAtTheNextBytes()
    {
        QFETCH(QString, change);
        ServiceFixture fixture;
        // Spaces the pieces apart, so a change made while the first one is handled comes before
        // the later ones arrive.
        fixture.service.setTokenDelay(std::chrono::milliseconds(30));
        // A complete event with its closing blank line, so the stream can hand it out without
        // waiting for more bytes.
        const std::string firstText =
            R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"one"},"finish_reason":null}]})"
            "\n\n";
        // The byte 0xFF never occurs in valid UTF-8. A stream that went on to read this event
        // would fail for that reason and not with noAuthorization.
        const std::string unreadable = "data: \xff\n\n";
        if (change == "invalidate, same write") {
            qmdev::ChatRound round;
            // Both events travel in one write, so the authorization changes between two events
            // that have already arrived together. The row is then renamed so that the handler
            // treats it like a plain sign-out.
            round.rawEvents = {firstText + unreadable};
            fixture.service.queueChatRounds({round});
            change = "invalidate";
        } else if (change == "invalidate later, next write") {
            qmdev::ChatRound round;
            round.rawEvents = {firstText, unreadable};
            // Lets the first event out and keeps the second back until releaseHeldStreams() is
            // called.
            round.holdBeforeEvent = 1;
            fixture.service.queueChatRounds({round});
        } else if (change == "401") {
            // The stream waits after its first event until the other request's 401 has revoked the token.
            qmdev::ChatRound round;
            // The later events are readable on purpose: a stream that missed the revocation would
            // hand them out and break the count of one event below.
            round.rawEvents = {firstText, firstText, firstText};
            round.holdBeforeEvent = 1;
            fixture.service.queueChatRounds({round});
        } else {
            fixture.service.queueChatRounds({textRound({"one", "two", "three", "four"})});
        }
        Recorder recorder;
        // The tasks and the answer live outside the handler because they are started inside it and
        // finish after it has returned.
        std::optional<QCoro::Task<Result<void>>> install;
        std::optional<Result<Account>> otherAnswer;
        std::optional<QCoro::Task<void>> other;
        // A coroutine lambda reads its captures from the lambda object, not from its own frame. It
        // therefore needs a name and must live until the coroutine ends; a temporary would leave
        // the captures dangling after the first suspension.
        const auto revokeThenRelease = [&]() -> QCoro::Task<void> {
            auto answer = co_await fixture.client->account();
            otherAnswer.emplace(std::move(answer));
            // Released only after the account request has answered, so the client has already
            // handled the 401 when the held bytes arrive.
            fixture.service.releaseHeldStreams();
        };
        recorder.onEach = [&](const ChatStreamEvent&) -> Result<void> {
            // The change is made once, on the first event. Any further event would only be
            // recorded and then fail the count below.
            if (recorder.events.size() == 1) {
                if (change == "install") {
                    // The new token is valid at the service, yet the running stream began under
                    // the old one and must stop all the same.
                    install.emplace(fixture.client->installToken(fixture.service.issueToken()));
                } else if (change == "invalidate") {
                    fixture.client->invalidateAuthorization();
                } else if (change == "invalidate later, next write") {
                    // Runs while the stream waits for the next write, which is sent only afterwards.
                    QTimer::singleShot(0, fixture.client.get(), [&] {
                        // Invalidating comes before the release, so the next write can only reach
                        // a client whose authorization has already changed.
                        fixture.client->invalidateAuthorization();
                        fixture.service.releaseHeldStreams();
                    });
                } else {
                    // The client is not told directly. It learns of the revocation from the 401 to
                    // its account request, which runs beside the stream.
                    fixture.service.revokeToken(fixture.token);
                    other.emplace(revokeThenRelease());
                }
            }
            return {};
        };
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        // Every row ends with the same error, whichever way the authorization changed and whatever
        // bytes followed.
        QVERIFY2(isClientError(result->error(), ClientError::Code::noAuthorization), result->error().description().c_str());
        if (change == "401") {
            // The revocation happened while the stream waited; it stopped at the bytes after it.
            QVERIFY(otherAnswer && !otherAnswer->ok() && otherAnswer->error().is<APIError>());
        }
        QCOMPARE(recorder.events.size(), std::size_t(1));
        QCOMPARE(recorder.events.at(0).kind(), ChatStreamEvent::Kind::text);
        // The installation must succeed although it stopped the stream. It is awaited here while
        // the client it works on still exists.
        if (install)
            QM_VERIFY_OK(*test::awaitTask(std::move(*install)));
        QTRY_VERIFY(fixture.service.requests("POST", "/api/chat").at(0).finished);
    }

    void aBodyWithoutTheEndMarkerIsIncomplete_data()
    {
        QTest::addColumn<bool>("dropConnection");
        QTest::addRow("body ends") << false;
        QTest::addRow("connection dropped") << true;
    }
    void aBodyWithoutTheEndMarkerIsIncomplete()
    {
        QFETCH(bool, dropConnection);
        ServiceFixture fixture;
        auto round = textRound({"partial", " answer", " more"});
        // With the drop, the connection goes after two of the three pieces. Without it, the body
        // ends normally and lacks only the end marker.
        if (dropConnection)
            round.disconnectAfterEvents = 2;
        else
            round.omitDone = true;
        fixture.service.queueChatRounds({round});
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QVERIFY(!result->ok());
        if (dropConnection) {
            // What arrived before the drop was handed out; the end is an error either way.
            QVERIFY(!recorder.text().empty());
            // How much was read before the drop is not fixed, so any non-empty beginning passes,
            // such as "partial" or "partial answer".
            QVERIFY(std::string("partial answer more").starts_with(recorder.text()));
            QVERIFY2(result->error().is<TransferError>() || isClientError(result->error(), ClientError::Code::incompleteStream),
                     result->error().description().c_str());
        } else {
            // When the body ends normally all the text is handed out first, and only then is the
            // missing marker reported.
            QCOMPARE(recorder.text(), std::string("partial answer more"));
            QVERIFY2(isClientError(result->error(), ClientError::Code::incompleteStream), result->error().description().c_str());
        }
    }

    void anErrorEventEndsTheRoundWithTheServiceError()
    {
        ServiceFixture fixture;
        auto round = textRound({"Some"});
        round.errorAfterText = nlohmann::ordered_json{{"error", {{"message", "The model failed."}}}};
        // The body also lacks its end marker, so the test shows that the error event decides the
        // result and not the incomplete body.
        round.omitDone = true;
        fixture.service.queueChatRounds({round});
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QCOMPARE(result->error().as<APIError>()->message, std::string("The model failed."));
        QCOMPARE(recorder.text(), std::string("Some"));
    }

    void aFailingHandlerStopsTheStreamAndClosesTheTransfer()
    {
        ServiceFixture fixture;
        // At 50 ms a piece, most of the six are still to come when the handler refuses the second.
        // The stream has to break off a running transfer.
        fixture.service.setTokenDelay(std::chrono::milliseconds(50));
        fixture.service.queueChatRounds({textRound({"a", "b", "c", "d", "e", "f"})});
        Recorder recorder;
        recorder.onEach = [&](const ChatStreamEvent&) -> Result<void> {
            if (recorder.events.size() == 2)
                return HandlerRefusal{};
            return {};
        };
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        QVERIFY(result->error().is<HandlerRefusal>());
        // The refused event is the last one handed out; the handler is not called again.
        QCOMPARE(recorder.events.size(), std::size_t(2));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests("POST", "/api/chat").at(0).closedByClient, 30000);
    }

    void nothingAfterTheEndMarkerIsRead()
    {
        ServiceFixture fixture;
        auto round = textRound({"Done soon"});
        // The service keeps the connection open after the marker, so a stream that waited for the
        // end of the body would not return. The client has to close the connection itself.
        round.holdOpenAfterDone = true;
        fixture.service.queueChatRounds({round});
        Recorder recorder;
        QM_VERIFY_OK(*test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler())));
        QCOMPARE(recorder.events.back().kind(), Kind::done);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests("POST", "/api/chat").at(0).closedByClient, 30000);
    }

    void cancellingTheCallerClosesTheConnection()
    {
        ServiceFixture fixture;
        fixture.service.setTokenDelay(std::chrono::milliseconds(100));
        fixture.service.queueChatRounds({textRound({"a", "b", "c", "d", "e", "f", "g", "h"})});
        CancellationSource source;
        Recorder recorder;
        recorder.onEach = [&](const ChatStreamEvent&) -> Result<void> {
            // The zero timer puts the cancellation after the handler has returned successfully. It
            // then meets a stream waiting for the third piece, about 100 ms away, and not a
            // handler still running.
            if (recorder.events.size() == 2)
                QTimer::singleShot(0, [&] { source.cancel(); });
            return {};
        };
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler(), source.token()));
        QVERIFY2(result->error().is<CancellationError>(), result->error().description().c_str());
        QCOMPARE(recorder.events.size(), std::size_t(2));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests("POST", "/api/chat").at(0).closedByClient, 30000);
    }

    void aSilentServerHitsTheIdleLimit()
    {
        // The service's 1500 ms delay exceeds the 200 ms limit, while the ten minutes stay far out
        // of reach, so the timeout can only come from the first limit.
        ServiceFixture fixture(APIClient::Limits{std::chrono::milliseconds(200), std::chrono::minutes(10)});
        fixture.service.setTokenDelay(std::chrono::milliseconds(1500));
        fixture.service.queueChatRounds({textRound({"slow", "er"})});
        Recorder recorder;
        auto result = test::awaitTask(fixture.client->stream(helloRequest(), recorder.handler()));
        const auto* error = result->error().as<TransferError>();
        QVERIFY2(error, result->error().description().c_str());
        QCOMPARE(error->kind, TransferError::Kind::timedOut);
    }

    void aRequestOverTheBudgetIsNeverSent()
    {
        ServiceFixture fixture;
        Recorder recorder;
        // 140000 characters of text push the request over the budget, which is checked on the
        // client's side.
        auto result = test::awaitTask(fixture.client->stream(helloRequest(std::string(140000, 'w')), recorder.handler()));
        const auto* error = result->error().as<HarnessError>();
        QVERIFY(error);
        QCOMPARE(error->code, HarnessError::Code::limit);
        QCOMPARE(fixture.service.requestCount(), std::size_t(0));
        // The token store was not read either, so the budget is checked before the client looks
        // for its authorization.
        QCOMPARE(fixture.store->reads, 0);
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the timers and network replies need,
// but no GUI. The moc include below is required because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestAPIClientStream)
#include "tst_APIClientStream.moc"

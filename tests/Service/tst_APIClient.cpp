/*
 * Exercises APIClient end to end over local connections: how it prepares requests, reads answers
 * within its limits, maps failures to errors and keeps its authorization consistent.
 * ServiceFixture pairs a client with a development service whose canned answers can be held,
 * slowed or cut, while RawFixture feeds a client raw bytes for the framing and head tests. Tests
 * about timing start a task, wait until the service has counted the request, change something,
 * release the held answer and then await the result; that order is what places the change in the
 * middle of a request. The authorization tests watch the stored token, the store's counters and
 * the client's epoch together, because a change to one without the others is what they are there
 * to catch.
 */
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/TransferError.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ClientError.h"

#include "common/AwaitTask.h"
#include "common/RawAnswerServer.h"
#include "common/ServiceFixture.h"

#include <QTcpServer>
#include <QtTest>

using namespace qm;
using test::isClientError;
using test::ServiceFixture;

namespace {

// The text is well over 100 bytes long, which the slow-answer tests rely on: sent one byte at a
// time, it outlasts their short limits.
const std::string accountJson =
    R"({"id":"0D5F7A52-6C1B-4E59-9B9A-2F1C3D4E5A61","zero_retention":{"enabled":false},)"
    R"("email":"a@b.test","balance_usd":"1.5","held_usd":"0","available_usd":"1.5"})";

// An account answer padded with trailing spaces to exactly `size` bytes.
std::string accountBodyOfSize(std::size_t size)
{
    std::string body = accountJson;
    // JSON allows white space after the value, so the padded text still parses and only its size
    // changes. A size below that of accountJson would cut the JSON instead of padding it.
    body.resize(size, ' ');
    return body;
}

// Passing std::nullopt as the content type keeps that field of the answer unset, which the
// redirect test uses; leaving the argument out labels the body as JSON. Hold points, delays and
// extra headers are set by the caller on the returned value.
qmdev::CannedResponse canned(int status, std::string body, std::optional<std::string> contentType = "application/json")
{
    qmdev::CannedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

// The two kinds of request sent with the token: an account request, or a chat stream (`path`). The
// task's result keeps only how it ended.
QCoro::Task<Result<void>> requestOrStream(APIClient& client, QString path, CancellationToken cancellation = {})
{
    // The coroutine keeps its own copy of path, but client is only a reference, so the client has
    // to outlive the returned task. The event callback accepts each event, so a stream that fails
    // does so because of the transfer or the answer, not because of the callback.
    if (path == "/api/chat") {
        auto streaming = client.stream(ChatRequest("dev/echo", {ChatMessage(ChatMessage::Role::user, "Hello")}),
                                       [](const ChatStreamEvent&) { return Result<void>{}; }, std::move(cancellation));
        co_return co_await std::move(streaming);
    }
    // A path other than "/api/chat" ends up here, so a new row in requestOrStreamRows needs a
    // branch of its own or it silently tests the account request again.
    auto fetching = client.account(std::move(cancellation));
    auto account = co_await std::move(fetching);
    if (!account)
        co_return account.error();
    co_return Result<void>{};
}

// Shared by the _data functions of the tests that must hold for both kinds. The path serves twice:
// it selects the request in requestOrStream, and in the tests that hold the answer it is also the
// route the canned answer is registered for.
void requestOrStreamRows()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("a request") << "/api/account";
    QTest::addRow("a chat stream") << "/api/chat";
}

// A client of `server`, signed in, whose limits leave the answer alone for `limit`.
struct RawFixture {
    // One value sets both the idle and the whole limit, so a test that wants to see the head limit
    // act can raise the first and lower only headLimit. The result of Configuration::make is
    // dereferenced unchecked, as the server's own base URL is expected to be valid.
    explicit RawFixture(test::RawAnswerServer::Answer answer, std::chrono::milliseconds limit = std::chrono::seconds(20),
                        std::chrono::milliseconds headLimit = std::chrono::seconds(20))
        : server(std::move(answer)),
          configuration(*Configuration::make(server.baseUrl())),
          store(std::make_shared<test::MemoryTokenStore>(configuration.origin(), std::string("token"))),
          client(configuration, store, APIClient::Limits{.idle = limit, .whole = limit, .head = headLimit})
    {
    }

    // The order of these members matters: C++ initialises them as declared, and each one uses
    // those before it (the base URL comes from server, the origin from configuration, and client
    // takes both configuration and store). Destruction runs the other way, so the client goes
    // before the server it talks to.
    test::RawAnswerServer server;
    Configuration configuration;
    std::shared_ptr<test::MemoryTokenStore> store;
    APIClient client;
};

// Each kind of request the client makes, by name; the task keeps only how it ended.
QCoro::Task<Result<void>> requestOfKind(APIClient& client, QString kind)
{
    // The results carry different value types, so a generic lambda reduces each to success or its
    // error. That gives the tests one type to check, whatever the request was.
    const auto outcome = [](const auto& result) -> Result<void> {
        if (!result)
            return result.error();
        return {};
    };
    if (kind == "account")
        co_return outcome(co_await client.account());
    if (kind == "catalog")
        co_return outcome(co_await client.catalog());
    if (kind == "saved chats")
        co_return outcome(co_await client.chats());
    if (kind == "saved chat")
        co_return outcome(co_await client.chat(*Uuid::parse("8f14e45f-ceea-467a-9575-7e0a1b2c3d4e")));
    // Reached for "chat stream" and also for a kind that matches none of the names above, so a
    // misspelt row name would test the stream without any complaint.
    co_return co_await requestOrStream(client, "/api/chat");
}

// Complete header lines (a status line, then padding fields of at most 8 KiB) of exactly `size` bytes.
QByteArray headLines(qsizetype size, const QByteArray& statusAndFields = "HTTP/1.1 200 OK\r\n")
{
    // The blank line that ends a head is left to the caller, which is how a head that never
    // finishes is made. The gap between statusAndFields and size has to be zero or at least 9
    // bytes, because a padding line cannot be shorter than its fixed part.
    QByteArray head = statusAndFields;
    constexpr qsizetype around = 9; // "X-Pad: " and CRLF
    while (head.size() < size) {
        const qsizetype left = size - head.size();
        // The last two lines share what is left, so neither is too short to be a line.
        const qsizetype value = left <= 8192 + around ? left - around : std::min<qsizetype>(8192, left - 2 * around - 1);
        head += "X-Pad: " + QByteArray(value, 'p') + "\r\n";
    }
    return head;
}

// The development service's catalog (three models), as the body of a raw answer.
QByteArray catalogBody() { return QByteArray::fromStdString(qmdev::DevService().catalog().dump()); }

// Each call with the default text builds an equal conversation, so the round-trip test can compare
// what it loaded with a fresh one. The text is a parameter so that the upload test can grow the
// record past its size limit.
SavedConversation sampleConversation(std::string userText = "Hello")
{
    using Reply = SavedConversation::Reply;
    std::vector<SavedConversation::Turn> turns;
    turns.emplace_back(std::move(userText),
                       std::vector<Reply>{Reply(0, "dev/echo", "Echo: Hello", Reply::State::complete, "stop")});
    return SavedConversation(std::string("Greeting"), {"dev/echo"}, {}, std::move(turns), 2);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus "_data" fills the
// table whose rows that other slot is run with. The tests build their own fixture, so no token,
// epoch or request count carries over from one test or row to the next.
class TestAPIClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Request preparation

    void unauthenticatedRequestsNeverCarryTheToken()
    {
        ServiceFixture fixture;
        auto catalog = test::awaitTask(fixture.client->catalog());
        QVERIFY(catalog->ok());
        const auto requests = fixture.service.requests("GET", "/api/catalog");
        QCOMPARE(requests.size(), std::size_t(1));
        QVERIFY(!requests[0].hasHeader("authorization"));
        QCOMPARE(requests[0].header("accept"), std::string("application/json"));
        QVERIFY(!requests[0].hasHeader("content-type"));
        QVERIFY(requests[0].body.empty());
        // Checking the header alone would miss a client that fetches the token and then drops it.
        // Zero reads shows that a catalog request does not consult the store at all.
        QCOMPARE(fixture.store->reads, 0);
    }

    void authenticatedRequestsCarryTheBearerToken()
    {
        ServiceFixture fixture;
        auto account = test::awaitTask(fixture.client->account());
        // The message is guarded by ok() so that error() is not called on a result that holds a
        // value. The same pattern recurs below wherever a failure should show its reason.
        QVERIFY2(account->ok(), account->ok() ? "" : account->error().description().c_str());
        QCOMPARE(account->value().email, std::string("developer@quillmere.test"));
        const auto requests = fixture.service.requests("GET", "/api/account");
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].header("authorization"), "Bearer " + fixture.token);
    }

    void authenticatedRequestsWithoutAUsableTokenSendNothing_data()
    {
        QTest::addColumn<bool>("storeOfOtherOrigin");
        QTest::addRow("signed out") << false;
        QTest::addRow("store of another origin") << true;
    }
    void authenticatedRequestsWithoutAUsableTokenSendNothing()
    {
        QFETCH(bool, storeOfOtherOrigin);
        ServiceFixture fixture;
        // The two rows fail at different points. Signed out, the origin matches, so the store is
        // read once and turns out to be empty. With a store of another origin there is a token,
        // but the client must refuse before reading it, or a credential meant for one server could
        // go to another; hence 0 reads there and 1 here.
        auto store = std::make_shared<test::MemoryTokenStore>(
            storeOfOtherOrigin ? ServerOrigin("https", "quillmere.com", 443) : fixture.store->origin(),
            storeOfOtherOrigin ? std::optional<std::string>(fixture.token) : std::nullopt);
        APIClient client(fixture.client->configuration(), store);
        auto account = test::awaitTask(client.account());
        QVERIFY(isClientError(account->error(), ClientError::Code::noAuthorization));
        QCOMPARE(fixture.service.requestCount(), std::size_t(0));
        QCOMPARE(store->reads, storeOfOtherOrigin ? 0 : 1);
    }

    void baseURLWithOrWithoutSlashGivesTheSamePath_data()
    {
        QTest::addColumn<bool>("trailingSlash");
        QTest::addRow("no path") << false;
        QTest::addRow("path /") << true;
    }
    void baseURLWithOrWithoutSlashGivesTheSamePath()
    {
        QFETCH(bool, trailingSlash);
        ServiceFixture fixture;
        auto configuration = Configuration::make(fixture.service.baseUrl() + (trailingSlash ? "/" : ""));
        QVERIFY(configuration);
        APIClient client(*configuration, fixture.store);
        QVERIFY(test::awaitTask(client.account())->ok());
        // The count is for the exact path. A client that simply joined the base URL and the route
        // would ask for "//api/account" in the row with the slash, and this count would be 0.
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), std::size_t(1));
    }

    void anEmptyBodyStillGetsAContentType()
    {
        ServiceFixture fixture;
        fixture.service.addCannedResponse("POST", "/api/bug-reports",
                                          canned(200, R"({"id":"8F14E45F-CEEA-467A-9575-7E0A1B2C3D4E"})"));
        // An empty QByteArray is still a body here, so the request is labelled as JSON. That
        // differs from logout, which has no body at all and must not send a Content-Type; the two
        // cases have to stay distinct in the client.
        auto receipt = test::awaitTask(fixture.client->sendBugReport(QByteArray()));
        QVERIFY(receipt->ok());
        QCOMPARE(receipt->value().toString(), std::string("8F14E45F-CEEA-467A-9575-7E0A1B2C3D4E"));
        const auto request = fixture.service.requests("POST", "/api/bug-reports").at(0);
        QCOMPARE(request.header("content-type"), std::string("application/json"));
        QVERIFY(request.body.empty());
    }

    // Answers, limits and error mapping

    void answersMapToResultsAndErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The part before the colon picks the branch in the test, and the part after it is the
        // value to compare. Text that matches no other branch is treated as "invalid", so a
        // misspelt expectation checks for invalidResponse.
        QTest::addColumn<QString>("expected"); // "ok", "api:<message>", "http:<status>", "tooLarge", "invalid"
        QTest::addColumn<QByteArray>("challenge"); // a WWW-Authenticate header, when not empty
        const QByteArray envelope = R"({"error":{"message":"No such thing.","type":"not_found_error","code":"nf"}})";
        const QByteArray ended = R"({"error":{"message":"Session ended.","type":"authentication_error"}})";
        // 2097152 is 2 * 1024 * 1024, and an answer of exactly that size is accepted; the next row
        // adds a single byte and is refused. The pair pins the limit as inclusive.
        QTest::addRow("200 exactly 2 MiB") << 200 << QByteArray::fromStdString(accountBodyOfSize(2097152)) << "ok"
                                           << QByteArray();
        QTest::addRow("200 one byte over") << 200 << QByteArray::fromStdString(accountBodyOfSize(2097153))
                                           << "tooLarge" << QByteArray();
        // The size is judged before the status: this answer is reported as too large, not as
        // "http:500". A limit applied to successful answers only would let an error body grow
        // without bound.
        QTest::addRow("500 one byte over") << 500 << QByteArray(2097153, 'x') << "tooLarge" << QByteArray();
        // The error rows show the order of choice: a readable error envelope gives an APIError
        // with the service's message, and an error status with an empty or unreadable body gives
        // only the status.
        QTest::addRow("404 envelope") << 404 << envelope << "api:No such thing." << QByteArray();
        QTest::addRow("400 envelope") << 400 << envelope << "api:No such thing." << QByteArray();
        QTest::addRow("400 empty") << 400 << QByteArray() << "http:400" << QByteArray();
        QTest::addRow("409 envelope") << 409 << envelope << "api:No such thing." << QByteArray();
        QTest::addRow("422 envelope") << 422 << envelope << "api:No such thing." << QByteArray();
        QTest::addRow("429 envelope") << 429 << envelope << "api:No such thing." << QByteArray();
        QTest::addRow("502 html") << 502 << QByteArray("<html>Bad gateway</html>") << "http:502" << QByteArray();
        QTest::addRow("500 empty") << 500 << QByteArray() << "http:500" << QByteArray();
        QTest::addRow("200 not json") << 200 << QByteArray("{") << "invalid" << QByteArray();
        QTest::addRow("200 wrong shape") << 200 << QByteArray(R"({"email":1})") << "invalid" << QByteArray();
        // A 204 is a success status, but an account request needs a value to decode, so an empty
        // body is an invalid answer and not a success.
        QTest::addRow("204 empty") << 204 << QByteArray() << "invalid" << QByteArray();
        QTest::addRow("304 empty") << 304 << QByteArray() << "http:304" << QByteArray();
        QTest::addRow("401 envelope") << 401 << ended << "api:Session ended." << QByteArray();
        QTest::addRow("401 bearer challenge") << 401 << ended << "api:Session ended."
                                              << QByteArray(R"(Bearer realm="quillmere", error="invalid_token")");
        QTest::addRow("401 basic challenge") << 401 << ended << "api:Session ended."
                                             << QByteArray(R"(Basic realm="quillmere")");
        QTest::addRow("401 bearer challenge, empty") << 401 << QByteArray() << "http:401" << QByteArray("Bearer");
    }
    void answersMapToResultsAndErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QByteArray, challenge);
        ServiceFixture fixture;
        auto answer = canned(status, body.toStdString());
        // Rows without a challenge send no WWW-Authenticate header at all, which is a different
        // case from sending an empty one.
        if (!challenge.isEmpty())
            answer.headers = {{"WWW-Authenticate", challenge.toStdString()}};
        fixture.service.addCannedResponse("GET", "/api/account", answer);
        auto account = test::awaitTask(fixture.client->account());
        if (expected == "ok") {
            QVERIFY2(account->ok(), account->ok() ? "" : account->error().description().c_str());
            QCOMPARE(account->value().email, std::string("a@b.test"));
        } else if (expected.startsWith("api:")) {
            const auto* error = account->error().as<APIError>();
            QVERIFY(error);
            // Skipping 4 characters removes "api:", and the branch below skips 5 to remove
            // "http:", so "http:502" is compared as the number 502.
            QCOMPARE(QString::fromStdString(error->message), expected.mid(4));
        } else if (expected.startsWith("http:")) {
            const auto* error = account->error().as<ClientError>();
            QVERIFY(error && error->code == ClientError::Code::http);
            QCOMPARE(error->httpStatus, expected.mid(5).toLongLong());
        } else if (expected == "tooLarge") {
            QVERIFY(isClientError(account->error(), ClientError::Code::responseTooLarge));
        } else {
            QVERIFY(isClientError(account->error(), ClientError::Code::invalidResponse));
        }
        // A 401 for the stored token revokes it, whatever challenge came with it.
        QCOMPARE(fixture.store->token.has_value(), status != 401);
    }

    void redirectsAreAnswersAndNeverFollowed()
    {
        ServiceFixture fixture;
        qmdev::DevService other;
        // A second running service is the target of the redirect, so a client that followed it
        // would be seen there. Following would also risk taking the bearer token to a server it
        // was not issued for, which is why the 302 is handed back as an ordinary HTTP error.
        test::startAndWait(other);
        auto redirect = canned(302, "", std::nullopt);
        redirect.headers = {{"Location", other.baseUrl() + "/api/account"}};
        fixture.service.addCannedResponse("GET", "/api/account", redirect);
        auto account = test::awaitTask(fixture.client->account());
        const auto* error = account->error().as<ClientError>();
        QVERIFY(error && error->code == ClientError::Code::http);
        QCOMPARE(error->httpStatus, std::int64_t(302));
        QCOMPARE(other.requestCount(), std::size_t(0));
    }

    void cookiesAreNeitherKeptNorSent()
    {
        ServiceFixture fixture;
        auto withCookie = canned(200, fixture.service.catalog().dump());
        // Both cookies would apply to the later requests if they were kept: the first names the
        // path "/", and the second, having no Path, defaults to the directory of the catalog's
        // route, which the account route shares.
        withCookie.headers = {{"Set-Cookie", "session=secret; Path=/"}, {"Set-Cookie", "other=1"}};
        fixture.service.addCannedResponse("GET", "/api/catalog", withCookie);
        QVERIFY(test::awaitTask(fixture.client->catalog())->ok());
        QVERIFY(test::awaitTask(fixture.client->catalog())->ok());
        // This request goes out with the token, so the check covers both kinds of request. The
        // first answer sets the cookies, and it is the two requests after it that could send them
        // back.
        QVERIFY(test::awaitTask(fixture.client->account())->ok());
        for (const auto& request : fixture.service.requests())
            QVERIFY(!request.hasHeader("cookie"));
        QCOMPARE(fixture.service.requestCount(), std::size_t(3));
    }

    // The token is put where a careless implementation would copy it into the error: a header that
    // echoes it (Qt's error text for a bad status also names the reply), the body of an error
    // status, and a connection dropped mid-body after such headers.
    void errorTextsNeverShowTheToken_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addRow("error status, echoed in headers and body") << 502 << false;
        QTest::addRow("401, echoed in WWW-Authenticate") << 401 << false;
        QTest::addRow("dropped connection after echoing headers") << 200 << true;
    }
    void errorTextsNeverShowTheToken()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);
        ServiceFixture fixture;
        const std::string token = fixture.token;
        // The 200 spaces make the body far longer than the 10 bytes after which the dropped row
        // disconnects, so the connection is certain to break inside the body, after the headers
        // with the token have gone out.
        auto echoed = canned(status, "<html>Bearer " + token + "</html>" + std::string(200, ' '), "text/html");
        echoed.headers = {{"X-Echo", "Bearer " + token}, {"WWW-Authenticate", "Bearer error=\"" + token + "\""}};
        if (dropped)
            echoed.disconnectAfterBytes = 10;
        fixture.service.addCannedResponse("GET", "/api/account", echoed);
        const auto account = test::awaitTask(fixture.client->account());
        QVERIFY(!account->ok());
        const std::string shown = account->error().description();
        QVERIFY2(shown.find(token) == std::string::npos, shown.c_str());
        // An empty description would pass the check above without proving anything, so the error
        // must also say something.
        QVERIFY(!shown.empty());
    }

    // Answers are asked for without compression; a body labelled compressed is read as it came.
    void answersAreNeverCompressed()
    {
        ServiceFixture fixture;
        // The body is plain JSON despite its gzip label. A client that acted on the label would
        // fail to unpack it, so a successful result shows that the bytes were read as they came.
        auto labelled = canned(200, fixture.service.catalog().dump());
        labelled.headers = {{"Content-Encoding", "gzip"}};
        fixture.service.addCannedResponse("GET", "/api/catalog", labelled);
        QVERIFY(test::awaitTask(fixture.client->catalog())->ok());
        QVERIFY(test::awaitTask(fixture.client->account())->ok());
        for (const auto& request : fixture.service.requests())
            QCOMPARE(request.header("accept-encoding"), std::string("identity"));
    }

    // Qt's own reader kept such a head whole, then dropped all its fields (over 100, or over 8 KiB
    // each) and read the body, unframed now, until a close that never came: a minute later the
    // request timed out. The head is refused here once its bytes pass the limit, whether or not it
    // ever ends, and the connection is closed.
    void anOversizedHeadIsRefusedAsItArrives_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("answer");
        QByteArray big = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
        // Counting from 1000 keeps the names equally long. Each line takes 12 + 8192 + 2 = 8206
        // bytes, so the 300 fields come to about 2.4 MB; the head is complete and the two-byte
        // body follows it, so only its size can be held against it.
        for (int index = 0; index < 300; ++index)
            big += "X-Pad-" + QByteArray::number(1000 + index) + ": " + QByteArray(8192, 'p') + "\r\n";
        big += "\r\n{}";
        // Past the limit by one byte, then nothing more: only a reader that counts as bytes arrive ends it.
        const QByteArray unfinished = headLines(HTTPTransfer::maxHeadBytes + 1);
        for (const char* kind : {"account", "catalog", "saved chats", "saved chat", "chat stream"}) {
            QTest::addRow("%s, 300 fields of 8 KiB", kind) << kind << big;
            QTest::addRow("%s, unfinished past the limit", kind) << kind << unfinished;
        }
    }
    void anOversizedHeadIsRefusedAsItArrives()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, answer);
        // The server keeps the connection open after its last byte, so an end of the connection
        // cannot stand in for the refusal. Only the client's own counting can produce the expected
        // error.
        RawFixture fixture({.bytes = answer, .keepOpen = true});
        const auto result = test::awaitTask(requestOfKind(fixture.client, kind));
        QVERIFY(!result->ok());
        QVERIFY2(isClientError(result->error(), ClientError::Code::responseTooLarge), result->error().description().c_str());
        // The task's result may arrive before the server notices that the socket has closed, so
        // the count is polled instead of read once.
        QTRY_COMPARE(fixture.server.closedByClient(), 1);
    }

    void theHeadLimitCountsEveryByteOfTheHead_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("at the limit") << int(HTTPTransfer::maxHeadBytes) << true;
        QTest::addRow("one byte over") << int(HTTPTransfer::maxHeadBytes + 1) << false;
        // At the limit by itself, but an interim answer's head came first and counts as well.
        QTest::addRow("at the limit after an interim head") << -int(HTTPTransfer::maxHeadBytes) << false;
    }
    void theHeadLimitCountsEveryByteOfTheHead()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        const QByteArray body = catalogBody();
        const QByteArray fields = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        const QByteArray interim = size < 0 ? "HTTP/1.1 103 Early Hints\r\n\r\n" : "";
        // The padding stops 2 bytes short because the blank line that ends the head counts as
        // well, so the final head is exactly the requested size. The interim head adds 28 bytes in
        // front, which takes an otherwise acceptable head over the limit.
        const QByteArray head = interim + headLines(std::abs(size) - 2, fields) + "\r\n";
        RawFixture fixture({.bytes = head + body});
        const auto catalog = test::awaitTask(fixture.client.catalog());
        if (accepted) {
            QM_VERIFY_OK(*catalog);
            QCOMPARE(catalog->value().models.size(), std::size_t(3));
        } else {
            QVERIFY(!catalog->ok());
            QVERIFY2(isClientError(catalog->error(), ClientError::Code::responseTooLarge),
                     catalog->error().description().c_str());
        }
    }

    // A head that keeps arriving, each byte well within the idle limit, still ends at the head's.
    void aSlowHeadEndsAtTheHeadLimit()
    {
        // An empty second argument makes headLines return padding fields only, since the status
        // line is already in place. The head comes to 438 bytes, which at one byte per 20 ms needs
        // almost 9 seconds, far beyond the 300 ms allowed for it.
        const QByteArray answer = "HTTP/1.1 200 OK\r\n" + headLines(400, "") + "Content-Length: 2\r\n\r\n{}";
        // The ten minutes apply to both the idle and the whole limit. Neither can end this
        // transfer, so the timeout can only come from the head's limit.
        RawFixture fixture({.bytes = answer, .pieceBytes = 1, .pieceDelay = std::chrono::milliseconds(20)},
                           std::chrono::minutes(10), std::chrono::milliseconds(300));
        const auto catalog = test::awaitTask(fixture.client.catalog());
        const auto* error = catalog->error().as<TransferError>();
        QVERIFY2(error, catalog->error().description().c_str());
        QCOMPARE(error->kind, TransferError::Kind::timedOut);
        QTRY_COMPARE(fixture.server.closedByClient(), 1);
    }

    // Every answer is read by its framing as the bytes arrive; one that cannot be read is refused.
    void answersAreReadByTheirFraming_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome"); // "ok", "invalid" or "lost"
        const QByteArray body = catalogBody();
        const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // A chunk is its size in hexadecimal, an optional extension, a line end, the bytes and
        // another line end. For one byte that is "1", CRLF, the byte, CRLF.
        const auto chunk = [](const QByteArray& bytes, const QByteArray& extension = "") {
            return QByteArray::number(bytes.size(), 16) + extension + "\r\n" + bytes + "\r\n";
        };
        // Cutting the body at 1 and at 8 gives three chunks of different sizes, the middle one
        // with an extension that the reader has to skip. The terminating chunk is not included, so
        // each row decides whether and how the body ends.
        const QByteArray chunks = chunk(body.left(1)) + chunk(body.mid(1, 7), " ;name=value") + chunk(body.mid(8));
        QTest::addRow("length") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + body << "ok";
        // The capital letter in "Chunked" is deliberate input: transfer coding names are compared
        // without regard to case. The trailer field after the last chunk must be read past and
        // must not end up in the body.
        QTest::addRow("chunked, with an extension and a trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunks + "0\r\nX-Trailer: t\r\n\r\n" << "ok";
        // With neither a length nor chunks, the end of the connection is the end of the body. Here
        // a close means success, while in the "lost" rows below the framing promised more than
        // arrived.
        QTest::addRow("until the close") << "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body << "ok";
        QTest::addRow("after an interim answer") << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + "\r\n" + body << "ok";
        // Chopping 2 bytes takes the CRLF off the length field, and the two line feeds then end
        // that field and the head, so no carriage return is left anywhere in the head.
        QTest::addRow("bare line feeds") << "HTTP/1.1 200 OK\n" + length.chopped(2) + "\n\n" + body << "ok";
        QTest::addRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << "invalid";
        QTest::addRow("a switch of protocol") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n") << "invalid";
        QTest::addRow("a folded field") << "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n" + length + "\r\n" + body << "invalid";
        QTest::addRow("a field without a name") << "HTTP/1.1 200 OK\r\n: a\r\n" + length + "\r\n" + body << "invalid";
        // The second length differs from the first, so there is no telling where the body ends.
        // Picking either could cut the body or read bytes that do not belong to it, so the answer
        // is refused.
        QTest::addRow("two lengths") << "HTTP/1.1 200 OK\r\n" + length + "Content-Length: 3\r\n\r\n" + body << "invalid";
        QTest::addRow("a length that is no number") << "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + body << "invalid";
        // A transfer coding is part of the framing, so one the client cannot undo makes the body
        // unreadable. That is unlike the Content-Encoding label in answersAreNeverCompressed,
        // which is disregarded.
        QTest::addRow("a compressed body") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunks + "0\r\n\r\n" << "invalid";
        QTest::addRow("a chunk size that is no number") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << "invalid";
        // The size is 2 to the power of 60 written in hexadecimal. It still fits a signed 64-bit
        // integer, so a check for parse failure alone would accept it and wait for bytes that
        // never come; the reader needs a bound on the value as well.
        QTest::addRow("a chunk too large to be real")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n") << "invalid";
        // After the 2 announced bytes a line end is due, but more of the body follows. The reader
        // must check for it, or it would take body bytes for the next chunk's size.
        QTest::addRow("a chunk longer than its size")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n" + body + "\r\n0\r\n\r\n" << "invalid";
        // From here on, what arrived was well formed but ended before its framing said it would.
        // These are failures of the connection, not of the answer, and are reported as a
        // TransferError.
        QTest::addRow("a body cut short") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + body.chopped(1) << "lost";
        QTest::addRow("chunks cut short") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks << "lost";
        QTest::addRow("a head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << "lost";
        QTest::addRow("no answer at all") << QByteArray() << "lost";
    }
    void answersAreReadByTheirFraming()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        // In pieces of 5 bytes, so every boundary meets the reader somewhere.
        RawFixture fixture({.bytes = answer, .pieceBytes = 5});
        const auto catalog = test::awaitTask(fixture.client.catalog());
        if (outcome == "ok") {
            QM_VERIFY_OK(*catalog);
            QCOMPARE(catalog->value().models.size(), std::size_t(3));
            return;
        }
        QVERIFY(!catalog->ok());
        const Error& error = catalog->error();
        if (outcome == "invalid") {
            QVERIFY2(isClientError(error, ClientError::Code::invalidResponse), error.description().c_str());
        } else {
            const auto* transfer = error.as<TransferError>();
            QVERIFY2(transfer, error.description().c_str());
            QCOMPARE(transfer->kind, TransferError::Kind::connectionLost);
        }
    }

    // A head that never completes ends at its own deadline, long before the idle limit.
    void aResponseHeadHasItsOwnDeadline()
    {
        // The limits are given in the order idle, whole, head. Only the last one is short enough
        // to act within this test.
        ServiceFixture fixture(APIClient::Limits{std::chrono::minutes(1), std::chrono::minutes(10), std::chrono::milliseconds(300)});
        auto held = canned(200, accountJson);
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        // The wait of 30 s is shorter than the idle limit of one minute, so a timeout that came
        // from the idle limit could not be taken for the head's deadline, although both are
        // reported with the same kind.
        const auto account = test::awaitTask(fixture.client->account(), std::chrono::seconds(30));
        const auto* error = account->error().as<TransferError>();
        QVERIFY2(error, account->error().description().c_str());
        QCOMPARE(error->kind, TransferError::Kind::timedOut);
        fixture.service.releaseHeldStreams();
    }

    // Transfer limits and cancellation

    void idleAndWholeTransferLimitsEndTheTransfer_data()
    {
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("wholeMs");
        QTest::addColumn<int>("chunkDelayMs");
        // The server keeps dripping, each piece sooner than the idle limit, past the whole limit.
        QTest::addRow("whole transfer") << 60000 << 300 << 50;
        // The server goes quiet for longer than the idle limit.
        QTest::addRow("idle") << 200 << 600000 << 1000;
    }
    void idleAndWholeTransferLimitsEndTheTransfer()
    {
        QFETCH(int, idleMs);
        QFETCH(int, wholeMs);
        QFETCH(int, chunkDelayMs);
        // Each row makes one limit short and the other far longer than the test runs, so the
        // shared timedOut kind can be traced to a single limit. The head limit keeps its default.
        ServiceFixture fixture(APIClient::Limits{std::chrono::milliseconds(idleMs), std::chrono::milliseconds(wholeMs)});
        auto slow = canned(200, accountJson);
        // One byte per piece stretches the body: at 50 ms each it needs several seconds, past the
        // whole limit of 300 ms, with no pause near the idle limit of 60 s. In the idle row the
        // first pause of 1000 ms already exceeds the 200 ms allowed.
        slow.chunkSize = 1;
        slow.chunkDelay = std::chrono::milliseconds(chunkDelayMs);
        fixture.service.addCannedResponse("GET", "/api/account", slow);
        auto account = test::awaitTask(fixture.client->account());
        const auto* error = account->error().as<TransferError>();
        QVERIFY2(error, account->error().description().c_str());
        QCOMPARE(error->kind, TransferError::Kind::timedOut);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests().at(0).closedByClient, 30000);
    }

    void cancellingClosesTheConnection()
    {
        ServiceFixture fixture;
        auto held = canned(200, accountJson);
        // The service stops after a few bytes of the body, so the cancellation meets a transfer
        // whose head has already been read.
        held.holdBeforeByte = 4;
        // Long enough that the service is still writing once the closed connection refuses bytes.
        held.repeat = 1 << 16;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        CancellationSource source;
        auto task = fixture.client->account(source.token());
        // The task makes progress without being awaited. Waiting for the service to count the
        // request makes sure that a sent request is cancelled, not one still being prepared; the
        // tests below use the same step for the same reason.
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        source.cancel();
        auto account = test::awaitTask(std::move(task));
        QVERIFY(account->error().is<CancellationError>());
        fixture.service.releaseHeldStreams(); // the rest of the answer finds the connection closed
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests().at(0).closedByClient, 30000);
    }

    void aClosedPortIsATransferError()
    {
        // Listening briefly and closing again yields a port number on which nothing answers, so
        // the connection is refused at once instead of running into a time limit.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const auto port = probe.serverPort();
        probe.close();
        auto configuration = Configuration::make("http://127.0.0.1:" + std::to_string(port));
        // The store holds no token, which does not matter: the catalog is asked for without one,
        // so the failure has to come from the connection.
        auto store = std::make_shared<test::MemoryTokenStore>(configuration->origin());
        APIClient client(*configuration, store);
        auto catalog = test::awaitTask(client.catalog());
        const auto* error = catalog->error().as<TransferError>();
        QVERIFY(error);
        QCOMPARE(error->kind, TransferError::Kind::cannotConnect);
    }

    // Authorization lock and epoch

    void credentialReadsNeverOverlap()
    {
        ServiceFixture fixture;
        int inside = 0;
        int most = 0;
        fixture.store->duringRead = [&] { most = std::max(most, ++inside); };
        std::vector<QCoro::Task<Result<Account>>> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back(fixture.client->account());
        // Each read leaves the store before the next one starts.
        fixture.store->duringRead = [&] {
            most = std::max(most, ++inside);
            // The read counts as finished only on a later turn of the event loop. If a second read
            // began before that, inside would reach 2 and most would keep that value, even though
            // the overlap itself is soon over.
            QTimer::singleShot(0, [&] { --inside; });
        };
        for (auto& task : tasks)
            QM_VERIFY_OK(*test::awaitTask(std::move(task)));
        QCOMPARE(most, 1);
        // Four requests cause four reads, so the token is fetched anew for each one and not
        // remembered between them. Reading alone leaves the epoch where it was.
        QCOMPARE(fixture.store->reads, 4);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(0));
    }

    void answersFromBeforeAnAuthorizationChangeAreRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("new sign-in") << "install";
        QTest::addRow("sign-out") << "invalidate";
    }
    void answersFromBeforeAnAuthorizationChangeAreRefused()
    {
        QFETCH(QString, change);
        ServiceFixture fixture;
        QObject owner;
        int invalidations = 0;
        fixture.client->onAuthorizationInvalidated(&owner, [&] { ++invalidations; });
        auto held = canned(200, accountJson);
        held.holdBeforeByte = 8;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        auto task = fixture.client->account();
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        // The new sign-in is started but not awaited yet, so its task has to be kept somewhere
        // until the old request has been dealt with.
        std::optional<QCoro::Task<Result<void>>> install;
        if (change == "install")
            install.emplace(fixture.client->installToken(fixture.service.issueToken()));
        else
            fixture.client->invalidateAuthorization();
        // No event loop runs between starting the change and this check. The epoch must therefore
        // advance as soon as installToken is called and not when the store has finished writing;
        // otherwise an answer arriving in between would still be accepted.
        QCOMPARE(invalidations, 1);
        fixture.service.releaseHeldStreams();
        auto account = test::awaitTask(std::move(task));
        // The released answer is a valid 200, but it belongs to the authorization that was in
        // force when the request was sent. Handing it out could show one account's data after
        // another has signed in.
        QVERIFY(isClientError(account->error(), ClientError::Code::noAuthorization));
        if (install)
            QVERIFY(test::awaitTask(std::move(*install))->ok());
        // The count stays at 1: neither the late answer nor the completed write of the new token
        // may announce the same change a second time.
        QCOMPARE(invalidations, 1);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(1));
    }

    void aStaleErrorAnswerStillReportsTheServiceError()
    {
        ServiceFixture fixture;
        auto held = canned(404, R"({"error":{"message":"Gone."}})");
        held.holdBeforeByte = 4;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        auto task = fixture.client->account();
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        fixture.client->invalidateAuthorization();
        fixture.service.releaseHeldStreams();
        auto account = test::awaitTask(std::move(task));
        // Only successful answers are replaced by noAuthorization after an epoch change. An error
        // carries no account data, so the service's own message is kept. The envelope here has
        // just a message, which is enough for an APIError.
        QVERIFY(account->error().is<APIError>());
    }

    void twoConcurrent401sRevokeOnce()
    {
        ServiceFixture fixture;
        QObject owner;
        int invalidations = 0;
        int unauthorized = 0;
        fixture.client->onAuthorizationInvalidated(&owner, [&] { ++invalidations; });
        fixture.client->setOnUnauthorized([&] { ++unauthorized; });
        fixture.service.revokeToken(fixture.token);
        auto first = fixture.client->account();
        // Both requests are started before either is awaited, so both carry the same revoked token
        // and both get a 401.
        auto second = fixture.client->chats();
        auto firstResult = test::awaitTask(std::move(first));
        auto secondResult = test::awaitTask(std::move(second));
        QVERIFY(firstResult->error().is<APIError>());
        QVERIFY(secondResult->error().is<APIError>());
        QCOMPARE(invalidations, 1);
        QCOMPARE(unauthorized, 1);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(1));
        QVERIFY(!fixture.store->token);
        // Whichever 401 is handled first removes the token and advances the epoch; the other must
        // recognise that its token has already been dealt with. Without that, the observers and
        // the unauthorized handler would run twice for one lost session.
        QCOMPARE(fixture.store->matchingDeletes, 1);
    }

    void a401ForAReplacedTokenRevokesNothing_data()
    {
        QTest::addColumn<bool>("throughNewSignIn");
        QTest::addRow("new sign-in during the request") << true;
        // With the epoch unmoved, it cannot reveal the change. Only comparing the stored token
        // with the one the request was sent with keeps the fresh token from being deleted.
        QTest::addRow("store changed without an epoch advance") << false;
    }
    void a401ForAReplacedTokenRevokesNothing()
    {
        QFETCH(bool, throughNewSignIn);
        ServiceFixture fixture;
        int unauthorized = 0;
        fixture.client->setOnUnauthorized([&] { ++unauthorized; });
        auto held = canned(401, R"({"error":{"message":"Sign in again."}})");
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        auto task = fixture.client->account();
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        const std::string fresh = fixture.service.issueToken();
        if (throughNewSignIn)
            QVERIFY(test::awaitTask(fixture.client->installToken(fresh))->ok());
        else
            fixture.store->token = fresh;
        fixture.service.releaseHeldStreams();
        // The epoch is noted after the sign-in, which advances it in one row and not in the other.
        // Comparing with this value shows that the 401 itself adds nothing in either row.
        const auto epoch = fixture.client->authorizationEpoch();
        auto account = test::awaitTask(std::move(task));
        QVERIFY(account->error().is<APIError>());
        QCOMPARE(fixture.store->token, std::optional<std::string>(fresh));
        QCOMPARE(fixture.client->authorizationEpoch(), epoch);
        QCOMPARE(unauthorized, 0);
    }

    void a401OnAnUnauthenticatedRequestTouchesNothing()
    {
        ServiceFixture fixture;
        int unauthorized = 0;
        fixture.client->setOnUnauthorized([&] { ++unauthorized; });
        fixture.service.addCannedResponse("GET", "/api/catalog", canned(401, ""));
        auto catalog = test::awaitTask(fixture.client->catalog());
        QVERIFY(!catalog->ok());
        QCOMPARE(fixture.store->matchingDeletes, 0);
        // No token was sent, so the 401 says nothing about the stored one, and the sign-in has to
        // survive it.
        QVERIFY(fixture.store->token);
        QCOMPARE(unauthorized, 0);
    }

    void theEpochMovingDuringTheCredentialReadRefusesTheRequest()
    {
        ServiceFixture fixture;
        // The hook runs inside the store's read, when the request has begun but has nothing to
        // send yet. The client must check the epoch again after the read, or the token just read
        // would go out after the authorization was withdrawn.
        fixture.store->duringRead = [&] { fixture.client->invalidateAuthorization(); };
        auto account = test::awaitTask(fixture.client->account());
        QVERIFY(isClientError(account->error(), ClientError::Code::noAuthorization));
        QCOMPARE(fixture.service.requestCount(), std::size_t(0));
    }

    void tokenStoreFailuresArePassedOn()
    {
        ServiceFixture fixture;
        fixture.store->failure = ClientError::keychain(-25300);
        auto account = test::awaitTask(fixture.client->account());
        const auto* error = account->error().as<ClientError>();
        QVERIFY(error && error->code == ClientError::Code::keychain);
        auto restored = test::awaitTask(fixture.client->restoreAuthorization());
        QVERIFY(!restored->ok());
        // A failed write still leaves the epoch advanced.
        auto installed = test::awaitTask(fixture.client->installToken("new"));
        QVERIFY(!installed->ok());
        // The single advance comes from installToken. The failed read and the failed restore
        // before it leave the epoch alone.
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(1));
        QCOMPARE(fixture.service.requestCount(), std::size_t(0));
    }

    void aFailedRemovalAfterA401ReplacesTheServiceError()
    {
        ServiceFixture fixture;
        int unauthorized = 0;
        fixture.client->setOnUnauthorized([&] { ++unauthorized; });
        fixture.store->deleteFailure = ClientError::keychain(-25293);
        fixture.service.revokeToken(fixture.token);
        auto account = test::awaitTask(fixture.client->account());
        const auto* error = account->error().as<ClientError>();
        // The service's 401 gives way to the store's error because the credential is still there.
        // Reporting only the 401 would suggest that the sign-in had been cleaned up.
        QVERIFY2(error && error->code == ClientError::Code::keychain, account->error().description().c_str());
        QCOMPARE(fixture.store->token, std::optional<std::string>(fixture.token));
        // The removal comes first, and the epoch and the unauthorized handler follow only if it
        // succeeds. That keeps the client from announcing a sign-out while the token is still
        // stored.
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(0));
        QCOMPARE(unauthorized, 0);
    }

    void restoreAndInstallRespectTheStoreOrigin()
    {
        ServiceFixture fixture;
        QCOMPARE(test::awaitTask(fixture.client->restoreAuthorization())->value(), true);

        auto foreign = std::make_shared<test::MemoryTokenStore>(ServerOrigin("https", "quillmere.com", 443), "t");
        APIClient client(fixture.client->configuration(), foreign);
        QCOMPARE(test::awaitTask(client.restoreAuthorization())->value(), false);
        QCOMPARE(foreign->reads, 0);
        // The refusal comes before any change: the epoch is not advanced and nothing is written.
        // This differs from a write that fails in a store of the right origin, after which the
        // epoch has moved.
        auto installed = test::awaitTask(client.installToken("x"));
        QVERIFY(isClientError(installed->error(), ClientError::Code::noAuthorization));
        QCOMPARE(client.authorizationEpoch(), std::int64_t(0));
        QCOMPARE(foreign->writes, 0);

        auto empty = std::make_shared<test::MemoryTokenStore>(fixture.store->origin(), std::string());
        APIClient withEmptyToken(fixture.client->configuration(), empty);
        // Restoring reports whether a token is present and does not judge its text, so a token
        // without characters still counts.
        QCOMPARE(test::awaitTask(withEmptyToken.restoreAuthorization())->value(), true);
    }

    void observersLiveAsLongAsTheirOwners()
    {
        ServiceFixture fixture;
        auto owner = std::make_unique<QObject>();
        QObject twice;
        int ownerCalls = 0;
        int twiceCalls = 0;
        int lateCalls = 0;
        fixture.client->onAuthorizationInvalidated(owner.get(), [&] { ++ownerCalls; });
        fixture.client->onAuthorizationInvalidated(&twice, [&] {
            ++twiceCalls;
            // Registered during an advance: called from the next one on.
            fixture.client->onAuthorizationInvalidated(&twice, [&] { ++lateCalls; });
        });
        fixture.client->onAuthorizationInvalidated(&twice, [&] { ++twiceCalls; });
        fixture.client->invalidateAuthorization();
        QCOMPARE(ownerCalls, 1);
        QCOMPARE(twiceCalls, 2);
        QCOMPARE(lateCalls, 0);
        owner.reset();
        // The first advance called two observers of twice, giving 2, and registered one late
        // observer without calling it. This one calls both again, giving 4, and the late one once;
        // it also registers another late observer, which stays uncalled. The destroyed owner's
        // observer is gone, so its count remains 1.
        fixture.client->invalidateAuthorization();
        QCOMPARE(ownerCalls, 1);
        QCOMPARE(twiceCalls, 4);
        QCOMPARE(lateCalls, 1);
    }

    void logoutAdvancesTheEpochOnlyOnSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("advances");
        QTest::addRow("200") << 200 << true;
        QTest::addRow("204") << 204 << true;
        QTest::addRow("500") << 500 << false;
    }
    void logoutAdvancesTheEpochOnlyOnSuccess()
    {
        QFETCH(int, status);
        QFETCH(bool, advances);
        ServiceFixture fixture;
        fixture.service.addCannedResponse("POST", "/api/logout", canned(status, status == 200 ? "{}" : ""));
        auto result = test::awaitTask(fixture.client->logout());
        if (advances)
            QM_VERIFY_OK(*result);
        else
            QVERIFY(!result->ok());
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(advances ? 1 : 0));
        // The client does not remove the token itself, even after a success. That is left to the
        // caller, as signOutWithASuccessfulLogout shows.
        QCOMPARE(fixture.store->token, std::optional<std::string>(fixture.token));
        // A POST without a body still states its empty length (servers may refuse one that does
        // not), and has no Content-Type.
        const auto request = fixture.service.requests("POST", "/api/logout").at(0);
        QCOMPARE(request.header("authorization"), "Bearer " + fixture.token);
        QCOMPARE(request.header("content-length"), std::string("0"));
        QVERIFY(!request.hasHeader("content-type"));
        QVERIFY(!request.hasHeader("transfer-encoding"));
        QVERIFY(request.body.empty());
    }

    // The service may end the session before the logout's answer arrives, and the caller removes the
    // token only after it: a request started anywhere in between must not carry the token.
    void noRequestTakesTheTokenOnceALogoutHasReadIt_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("status");
        QTest::addRow("queued behind the logout's read") << "queued" << 204;
        QTest::addRow("while the logout is answered") << "in flight" << 204;
        QTest::addRow("when the logout's answer arrives") << "answered" << 204;
        QTest::addRow("after the logout succeeded") << "after" << 204;
        QTest::addRow("after the logout failed") << "after" << 500;
    }
    void noRequestTakesTheTokenOnceALogoutHasReadIt()
    {
        QFETCH(QString, moment);
        QFETCH(int, status);
        ServiceFixture fixture;
        auto held = canned(status, "");
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("POST", "/api/logout", held);
        std::optional<QCoro::Task<Result<Account>>> during;
        QObject owner;
        // A successful logout advances the epoch and calls this observer, which is how the
        // "answered" row starts its request at that very moment. The check on during matters
        // because the later installToken advances the epoch too and would start a second request;
        // the optional still counts as filled after its task has been moved out.
        fixture.client->onAuthorizationInvalidated(&owner, [&] {
            if (moment == "answered" && !during)
                during.emplace(fixture.client->account());
        });

        auto logout = fixture.client->logout();
        // The logout has been started just before, so its read of the token comes first and this
        // request has to queue behind it. It must find the token out of use when its turn comes.
        if (moment == "queued")
            during.emplace(fixture.client->account());
        QTRY_COMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(1));
        if (moment == "in flight")
            during.emplace(fixture.client->account());
        fixture.service.releaseHeldStreams();
        const auto loggedOut = test::awaitTask(std::move(logout));
        // 204 is below 300 and counts as success, 500 does not. The checks after this are the same
        // for both, because the service may have ended the session even when it answered with an
        // error.
        QCOMPARE(loggedOut->ok(), status < 300);
        if (moment == "after")
            during.emplace(fixture.client->account());
        QVERIFY(during);
        const auto account = test::awaitTask(std::move(*during));
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), std::size_t(0));
        QVERIFY(!account->ok() && isClientError(account->error(), ClientError::Code::noAuthorization));
        // The token stays stored for the caller to remove, and the logout itself carried it.
        QCOMPARE(fixture.store->token, std::optional<std::string>(fixture.token));
        QCOMPARE(fixture.service.requests("POST", "/api/logout").at(0).header("authorization"),
                 "Bearer " + fixture.token);

        // A new sign-in's token is sent again.
        QM_VERIFY_OK(*test::awaitTask(fixture.client->installToken(fixture.service.issueToken())));
        QM_VERIFY_OK(*test::awaitTask(fixture.client->account()));
    }

    // Requests travel on separate connections: one sent just before the logout could reach the
    // service after it, with a session that has ended.
    void theLogoutWaitsForTheAnswersOfRequestsSentWithTheToken_data() { requestOrStreamRows(); }
    void theLogoutWaitsForTheAnswersOfRequestsSentWithTheToken()
    {
        QFETCH(QString, path);
        ServiceFixture fixture;
        // A 500 suits both kinds of request: neither needs a valid account or stream as its body,
        // and unlike a 401 it leaves the stored token alone.
        auto held = canned(500, "");
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("*", path.toStdString(), held);
        auto sending = requestOrStream(*fixture.client, path);
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));

        auto logout = fixture.client->logout();
        // The first read belongs to the request and the second to the logout. Once the count is 2,
        // the logout has its token and only the outstanding answer can be holding it back.
        QTRY_COMPARE(fixture.store->reads, 2);
        QTest::qWait(50); // the logout would be sent by now if it did not wait
        QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(0));
        fixture.service.releaseHeldStreams();
        QM_VERIFY_OK(*test::awaitTask(std::move(logout)));
        const auto requests = fixture.service.requests();
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests.back().path, std::string("/api/logout"));
        QVERIFY(!test::awaitTask(std::move(sending))->ok());
    }

    // A request whose caller stopped waiting may already have reached the service: the caller
    // hears of the cancellation at once, but the logout still waits for that request's answer, and
    // the connection closes as soon as the head is in.
    void theLogoutWaitsForRequestsWhoseCallerStoppedWaiting_data() { requestOrStreamRows(); }
    void theLogoutWaitsForRequestsWhoseCallerStoppedWaiting()
    {
        QFETCH(QString, path);
        // No limit ends the wait here before the answer does.
        ServiceFixture fixture(APIClient::Limits{.idle = std::chrono::minutes(10), .whole = std::chrono::minutes(10),
                                                 .head = std::chrono::minutes(10)});
        // A slow body of 100 s: only a client that closes after the head lets the logout go first.
        auto held = canned(200, "x");
        held.repeat = 10000;
        held.chunkSize = 1;
        held.chunkDelay = std::chrono::milliseconds(10);
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("*", path.toStdString(), held);
        CancellationSource stop;
        auto sending = requestOrStream(*fixture.client, path, stop.token());
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        stop.cancel();
        // The caller gets its cancellation while the service still holds back the head, so the
        // wait for that head goes on inside the client without a caller.
        QVERIFY(test::awaitTask(std::move(sending))->error().is<CancellationError>());

        auto logout = fixture.client->logout();
        QTRY_COMPARE(fixture.store->reads, 2);
        QTest::qWait(50); // the logout would be sent by now if it did not wait
        QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(0));
        fixture.service.releaseHeldStreams();
        // The bound of 20 s is well below the 100 s the body would take, so the logout arrives in
        // time only if the client stops reading once the head is in.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service.requestCount("POST", "/api/logout"), std::size_t(1), 20000);
        QM_VERIFY_OK(*test::awaitTask(std::move(logout)));
        const auto requests = fixture.service.requests();
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests.back().path, std::string("/api/logout"));
        QTRY_VERIFY(fixture.service.requests().front().closedByClient);
    }

    void destroyingTheClientEndsTheWaitForAnAbandonedRequest()
    {
        ServiceFixture fixture;
        auto held = canned(200, accountJson);
        held.holdBeforeHead = true;
        held.repeat = 1 << 16; // still being written when the closed connection refuses it
        fixture.service.addCannedResponse("GET", "/api/account", held);
        CancellationSource stop;
        auto fetching = fixture.client->account(stop.token());
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        stop.cancel();
        QVERIFY(test::awaitTask(std::move(fetching))->error().is<CancellationError>());
        auto logout = fixture.client->logout();
        QTRY_COMPARE(fixture.store->reads, 2);
        // The logout is suspended inside the client at this point. Destroying the client has to
        // end it with a CancellationError; otherwise the task awaited below would never finish.
        fixture.client.reset();
        QVERIFY(test::awaitTask(std::move(logout))->error().is<CancellationError>());
        fixture.service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests().at(0).closedByClient, 30000);
        // Ending the wait must not let the logout through: it was held back for an answer that
        // never came, so it may not reach the service at all.
        QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(0));
    }

    // A request sent is seen through to its head, so one stopped while its token is read must not go.
    void aRequestStoppedBeforeItIsSentNeverGoes_data() { requestOrStreamRows(); }
    void aRequestStoppedBeforeItIsSentNeverGoes()
    {
        QFETCH(QString, path);
        ServiceFixture fixture;
        CancellationSource stop;
        // Cancelling from inside the read hits the gap between asking for the token and sending
        // the request. The client has to look at the cancellation again after the read, as no
        // later step would hold the request back.
        fixture.store->duringRead = [&] { stop.cancel(); };
        QVERIFY(test::awaitTask(requestOrStream(*fixture.client, path, stop.token()))->error().is<CancellationError>());
        QCOMPARE(fixture.store->reads, 1);
        // A logout needs no other answer first, and is the only request the service sees.
        QM_VERIFY_OK(*test::awaitTask(fixture.client->logout()));
        const auto requests = fixture.service.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests.front().path, std::string("/api/logout"));
    }

    void aCancelledLogoutStopsWaitingForOtherAnswers()
    {
        ServiceFixture fixture;
        auto held = canned(200, accountJson);
        held.holdBeforeHead = true;
        fixture.service.addCannedResponse("GET", "/api/account", held);
        auto fetching = fixture.client->account();
        QTRY_COMPARE(fixture.service.requestCount(), std::size_t(1));
        CancellationSource cancel;
        auto logout = fixture.client->logout(cancel.token());
        // Once the second read is counted, the logout is waiting for the account answer and not
        // for the token, so it is that wait which the cancellation has to end.
        QTRY_COMPARE(fixture.store->reads, 2);
        cancel.cancel();
        QVERIFY(test::awaitTask(std::move(logout))->error().is<CancellationError>());
        QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(0));
        fixture.service.releaseHeldStreams();
        // The outcome of the first request is left open here. It is awaited only to see that it
        // finishes, and does so before the fixture goes away.
        QVERIFY(test::awaitTask(std::move(fetching)));
    }

    // A sign-in that was replaced gives back its token: the stored credential moves only when the
    // store still held that very token, and the session of the token alone is ended.
    void aReplacedTokenIsWithdrawnAndRevokedAlone()
    {
        ServiceFixture fixture;
        // The service now knows two valid tokens, while the store still holds only the fixture's.
        // Withdrawing the new one must therefore report false and leave the store and the epoch as
        // they are.
        const std::string replaced = fixture.service.issueToken();
        QCOMPARE(test::awaitTask(fixture.client->withdrawToken(replaced))->value(), false);
        // This goes to the logout route with the token passed in, not with the stored one. It must
        // not block the stored token the way logout does, and the account request below confirms
        // that.
        QM_VERIFY_OK(*test::awaitTask(fixture.client->revokeToken(replaced)));
        QVERIFY(!fixture.service.isTokenValid(replaced));
        QVERIFY(fixture.service.isTokenValid(fixture.token));
        QCOMPARE(fixture.service.requests("POST", "/api/logout").at(0).header("authorization"), "Bearer " + replaced);
        QCOMPARE(fixture.store->token, std::optional<std::string>(fixture.token));
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(0));
        QM_VERIFY_OK(*test::awaitTask(fixture.client->account()));

        // This time the store holds the very token being withdrawn, so it is removed, the call
        // reports true and the epoch advances by one.
        QCOMPARE(test::awaitTask(fixture.client->withdrawToken(fixture.token))->value(), true);
        QVERIFY(!fixture.store->token);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(1));
    }

    void signOutWithASuccessfulLogout()
    {
        // The sign-in state's sequence: logout, remove the token, invalidate.
        ServiceFixture fixture;
        QObject owner;
        int invalidations = 0;
        fixture.client->onAuthorizationInvalidated(&owner, [&] { ++invalidations; });
        QM_VERIFY_OK(*test::awaitTask(fixture.client->logout()));
        QVERIFY(!fixture.service.isTokenValid(fixture.token));
        // The logout has left the token in the store. It is removed before the second advance, so
        // an observer that runs then no longer finds a stored token.
        QVERIFY(test::awaitTask(fixture.store->deleteToken())->ok());
        fixture.client->invalidateAuthorization();
        // One advance comes from the successful logout and one from the explicit call, so
        // observers have to cope with being called twice for a single sign-out.
        QCOMPARE(invalidations, 2);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(2));
        auto account = test::awaitTask(fixture.client->account());
        QVERIFY(isClientError(account->error(), ClientError::Code::noAuthorization));
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), std::size_t(0));
    }

    // Endpoints

    void tokenExchangeAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("readable");
        QTest::addRow("complete") << QByteArray(R"({"token":"t","expires_at":"2030-01-01T00:00:00Z","account":{"id":"0d5f7a52-6c1b-4e59-9b9a-2f1c3d4e5a61","email":"e"},"extra":1})") << true;
        // The account's id may be missing or null, but a value that is present must be a UUID. The
        // expiry must be present, yet "x" is accepted, so its text is not checked as a date.
        QTest::addRow("no id") << QByteArray(R"({"token":"t","expires_at":"x","account":{"email":"e"}})") << true;
        QTest::addRow("null id") << QByteArray(R"({"token":"t","expires_at":"x","account":{"id":null,"email":"e"}})") << true;
        QTest::addRow("no expires_at") << QByteArray(R"({"token":"t","account":{"email":"e"}})") << false;
        QTest::addRow("no email") << QByteArray(R"({"token":"t","expires_at":"x","account":{"id":null}})") << false;
        QTest::addRow("id not a uuid") << QByteArray(R"({"token":"t","expires_at":"x","account":{"id":"7","email":"e"}})") << false;
    }
    void tokenExchangeAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, readable);
        ServiceFixture fixture;
        fixture.service.addCannedResponse("POST", "/api/desktop/token", canned(200, answer.toStdString()));
        auto token = test::awaitTask(fixture.client->exchangeCode("code", "verifier", "Laptop"));
        QCOMPARE(token->ok(), readable);
        if (!readable)
            QVERIFY(isClientError(token->error(), ClientError::Code::invalidResponse));
        const auto request = fixture.service.requests("POST", "/api/desktop/token").at(0);
        QVERIFY(!request.hasHeader("authorization"));
        QCOMPARE(request.body, std::string(R"({"code":"code","code_verifier":"verifier","device_name":"Laptop"})"));
        // The exchange only returns the token: it neither reads the store nor advances the epoch.
        // Signing in takes a separate installToken call.
        QCOMPARE(fixture.store->reads, 0);
        QCOMPARE(fixture.client->authorizationEpoch(), std::int64_t(0));
    }

    void savedChatsRoundTrip()
    {
        ServiceFixture fixture;
        const Uuid id = *Uuid::parse("8f14e45f-ceea-467a-9575-7e0a1b2c3d4e");
        auto saved = test::awaitTask(fixture.client->saveChat(id, sampleConversation()));
        QVERIFY2(saved->ok(), saved->ok() ? "" : saved->error().description().c_str());
        QCOMPARE(saved->value().id, id);
        auto list = test::awaitTask(fixture.client->chats());
        QM_VERIFY_OK(*list);
        QCOMPARE(list->value().size(), std::size_t(1));
        auto loaded = test::awaitTask(fixture.client->chat(id));
        QVERIFY2(loaded->ok(), loaded->ok() ? "" : loaded->error().description().c_str());
        QCOMPARE(loaded->value(), sampleConversation());
        QVERIFY(test::awaitTask(fixture.client->deleteChat(id))->ok());
        QCOMPARE(fixture.service.savedChatCount(), std::size_t(0));
        // The id was parsed from lower case, while the path has it in capitals. The service counts
        // by exact path, so a change in how a Uuid is written would show up here.
        const std::string path = "/api/chats/8F14E45F-CEEA-467A-9575-7E0A1B2C3D4E";
        QCOMPARE(fixture.service.requestCount("PUT", path), std::size_t(1));
        QCOMPARE(fixture.service.requestCount("GET", path), std::size_t(1));
        QCOMPARE(fixture.service.requestCount("DELETE", path), std::size_t(1));
    }

    void deleteAcceptsAnEmpty204ButTheListDoesNot()
    {
        ServiceFixture fixture;
        fixture.service.addCannedResponse("DELETE", "*", canned(204, ""));
        fixture.service.addCannedResponse("GET", "/api/chats", canned(204, ""));
        // Deleting returns no value, so an empty 204 is a complete answer. The list below needs a
        // body to decode, and the same status makes it invalid.
        QVERIFY(test::awaitTask(fixture.client->deleteChat(Uuid::random()))->ok());
        auto list = test::awaitTask(fixture.client->chats());
        QVERIFY(isClientError(list->error(), ClientError::Code::invalidResponse));
    }

    void oversizedUploadsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<bool>("bugReport");
        QTest::addColumn<int>("expected");
        // The record's own check runs first and refuses a body over 1 MiB as unreadable.
        QTest::addRow("saved chat over 1 MiB") << false << int(ClientError::Code::invalidResponse);
        QTest::addRow("bug report over 28 MiB") << true << int(ClientError::Code::responseTooLarge);
    }
    void oversizedUploadsAreRefusedBeforeSending()
    {
        QFETCH(bool, bugReport);
        QFETCH(int, expected);
        ServiceFixture fixture;
        // The outcome starts as a success and is overwritten only by an error, so an upload that
        // is wrongly accepted fails the first check below.
        Result<void> outcome;
        if (bugReport) {
            // 29360129 is 28 * 1024 * 1024 + 1, a single byte over the limit. The test after this
            // one sends exactly 29360128 bytes and succeeds.
            auto receipt = test::awaitTask(fixture.client->sendBugReport(QByteArray(29360129, ' ')));
            if (!receipt->ok())
                outcome = receipt->error();
        } else {
            // The user's text alone fills 1 MiB, so the JSON around it puts the encoded record
            // over the limit.
            auto conversation = sampleConversation(std::string(1048576, 'a'));
            auto saved = test::awaitTask(fixture.client->saveChat(Uuid::random(), conversation));
            if (!saved->ok())
                outcome = saved->error();
        }
        QVERIFY(!outcome.ok());
        QVERIFY2(isClientError(outcome.error(), ClientError::Code(expected)), outcome.error().description().c_str());
        QCOMPARE(fixture.service.requestCount(), std::size_t(0));
        // The size is checked before the token is fetched, so a refused upload neither touches the
        // store nor waits for its turn to read it.
        QCOMPARE(fixture.store->reads, 0);
    }

    void aBugReportExactlyAtTheLimitIsSent()
    {
        // The service reads 28 MiB before it answers: slow under the sanitizers on a busy machine.
        APIClient::Limits patient;
        patient.idle = patient.head = std::chrono::minutes(4);
        ServiceFixture fixture(patient);
        QByteArray report = "{\"report\":\"";
        // The opening text has 11 bytes and the closing one 2, so 29360115 filler bytes bring the
        // report to exactly 29360128. It remains valid JSON at that size.
        report.append(QByteArray(29360128 - report.size() - 2, 'r'));
        report.append("\"}");
        QCOMPARE(report.size(), qsizetype(29360128));
        auto receipt = test::awaitTask(fixture.client->sendBugReport(report));
        QVERIFY2(receipt->ok(), receipt->ok() ? "" : receipt->error().description().c_str());
        QCOMPARE(fixture.service.bugReports().size(), std::size_t(1));
        QCOMPARE(fixture.service.bugReports().at(0).size(), std::size_t(29360128));

        fixture.service.addCannedResponse("POST", "/api/bug-reports", canned(200, R"({"id":"nope"})"));
        auto unreadable = test::awaitTask(fixture.client->sendBugReport("{}"));
        QVERIFY(isClientError(unreadable->error(), ClientError::Code::invalidResponse));
    }

    void webSearchAnswers()
    {
        ServiceFixture fixture;
        auto response = test::awaitTask(fixture.client->webSearch("quill pens"));
        QVERIFY2(response->ok(), response->ok() ? "" : response->error().description().c_str());
        QCOMPARE(response->value().results.size(), std::size_t(3));
        QVERIFY(response->value().billing);
        QCOMPARE(fixture.service.requests("POST", "/api/web/search").at(0).body,
                 std::string(R"({"query":"quill pens"})"));

        // A title that is a number makes the whole answer unreadable. The bad entry is not
        // skipped, so a caller never gets a shortened list without knowing it.
        fixture.service.addCannedResponse("POST", "/api/web/search", canned(200, R"({"results":[{"title":1}]})"));
        auto unreadable = test::awaitTask(fixture.client->webSearch("x"));
        QVERIFY(isClientError(unreadable->error(), ClientError::Code::invalidResponse));
    }
};

// The tests need an event loop for sockets, timers and tasks but no windows, so this main sets up
// a QCoreApplication. The moc output has to be included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_APIClient.moc"

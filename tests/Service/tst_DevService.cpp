// The development service itself, spoken to over raw HTTP: the client's own tests rely on it.

#include "DevService.h"
#include "DevSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class Http {
public:
    explicit Http(QString base) : m_base(std::move(base)) {}

    Answer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                const QByteArray& token = {}, const QByteArray& accept = "application/json")
    {
        QNetworkRequest request(QUrl(path.startsWith("http") ? path : m_base + path));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Accept", accept);
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply = m_manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return answer;
    }

    QNetworkAccessManager& manager() { return m_manager; }
    QString base() const { return m_base; }

private:
    QString m_base;
    QNetworkAccessManager m_manager;
};

qmdev::DevServiceOptions withToken(const std::string& token)
{
    qmdev::DevServiceOptions options;
    options.readyToken = token;
    return options;
}

// The data lines of an event-stream body, in order.
QStringList dataLines(const QByteArray& body)
{
    QStringList lines;
    for (const auto& line : body.split('\n'))
        if (line.startsWith("data: "))
            lines << QString::fromUtf8(line.mid(6));
    return lines;
}

QString streamedText(const QByteArray& body)
{
    QString text;
    for (const auto& line : dataLines(body)) {
        const auto chunk = QJsonDocument::fromJson(line.toUtf8()).object();
        for (const auto& choice : chunk.value("choices").toArray())
            text += choice.toObject().value("delta").toObject().value("content").toString();
    }
    return text;
}

} // namespace

class TestDevService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInByBrowserIssuesATokenForTheRightVerifierOnly();
    void authenticatedEndpointsRefuseMissingAndRevokedTokens();
    void chatStreamsTheBuiltInModelTokenByToken();
    void scriptedRoundsStreamToolCallsAndFaults();
    void cannedAnswersRedirectSetCookiesAndDropConnections();
    void aClientClosingTheStreamIsRecorded();
    void savedChatsSurviveARestartWithADataFolder();
    void savedChatsBelongToTheirAccount_data();
    void savedChatsBelongToTheirAccount();
    void deeplyNestedRequestsAreRefused();
    void concurrentSavesOfOneChatAllSucceed();
    void manyHeldStreamsLeaveRoomForOtherRequests();
    void whatItRemembersIsBounded();
};

void TestDevService::signInByBrowserIssuesATokenForTheRightVerifierOnly()
{
    qmdev::DevService service;
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const std::string verifier = qmdev::randomBase64Url(32);
    const auto challenge = QString::fromStdString(qmdev::s256Challenge(verifier));

    // A page for a challenge method other than S256 is refused.
    QCOMPARE(http.send("GET", "/desktop/authorize?state=s&code_challenge=" + challenge + "&code_challenge_method=plain").status, 400);

    const auto page = http.send("GET", "/desktop/authorize?state=a%2Fb&code_challenge=" + challenge + "&code_challenge_method=S256");
    QCOMPARE(page.status, 200);
    const auto approve = QRegularExpression(R"re(id="approve" href="([^"]+)")re").match(QString::fromUtf8(page.body));
    QVERIFY(approve.hasMatch());
    const auto redirect = http.send("GET", approve.captured(1));
    QCOMPARE(redirect.status, 302);
    const QUrl callback(QString::fromUtf8(redirect.header("Location")));
    QCOMPARE(callback.scheme(), "quillmere");
    QCOMPARE(callback.host(), "auth");
    QCOMPARE(callback.path(), "/callback");
    const QUrlQuery query(callback);
    QCOMPARE(query.queryItemValue("state", QUrl::FullyDecoded), "a/b");
    const auto code = query.queryItemValue("code", QUrl::FullyDecoded).toUtf8();
    QVERIFY(!code.isEmpty());
    // The page's request is used up.
    QCOMPARE(http.send("GET", approve.captured(1)).status, 400);

    auto exchange = [&](const QByteArray& code, const std::string& verifier) {
        QJsonObject body{{"code", QString::fromUtf8(code)}, {"code_verifier", QString::fromStdString(verifier)},
                         {"device_name", "Test computer"}};
        return http.send("POST", "/api/desktop/token", QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    const auto wrong = exchange(code, qmdev::randomBase64Url(32));
    QCOMPARE(wrong.status, 400);
    QCOMPARE(wrong.json().value("error").toObject().value("code").toString(), "invalid_grant");
    // A code is single use, even after a failed exchange.
    QCOMPARE(exchange(code, verifier).status, 400);

    const auto fresh = QByteArray::fromStdString(service.approveAuthorization(qmdev::s256Challenge(verifier)));
    const auto granted = exchange(fresh, verifier);
    QCOMPARE(granted.status, 200);
    const auto token = granted.json().value("token").toString();
    QVERIFY(service.isTokenValid(token.toStdString()));
    QCOMPARE(granted.json().value("account").toObject().value("email").toString(), "developer@quillmere.test");
    QVERIFY(!granted.json().value("expires_at").toString().isEmpty());
}

void TestDevService::authenticatedEndpointsRefuseMissingAndRevokedTokens()
{
    qmdev::DevService service(withToken("ready"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));

    QCOMPARE(http.send("GET", "/api/catalog").status, 200); // public
    const auto refused = http.send("GET", "/api/account");
    QCOMPARE(refused.status, 401);
    QVERIFY(!refused.json().value("error").toObject().value("message").toString().isEmpty());

    const auto account = http.send("GET", "/api/account", {}, "ready");
    QCOMPARE(account.status, 200);
    QCOMPARE(account.json().value("available_usd").toString(), "25.00");

    QCOMPARE(http.send("POST", "/api/logout", QByteArray(), "ready").status, 204);
    QCOMPARE(http.send("GET", "/api/account", {}, "ready").status, 401);

    const auto recorded = service.requests("GET", "/api/account");
    QCOMPARE(recorded.size(), 3u);
    QVERIFY(!recorded[0].hasHeader("authorization"));
    QCOMPARE(recorded[1].header("authorization"), "Bearer ready");
    QCOMPARE(recorded[1].status, 200);
}

void TestDevService::chatStreamsTheBuiltInModelTokenByToken()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const QByteArray request = R"({"model":"dev/echo","messages":[{"role":"user","content":"hello quiet world"}]})";

    const auto answer = http.send("POST", "/api/chat", request, "t", "text/event-stream");
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.header("Content-Type").startsWith("text/event-stream"));
    QCOMPARE(streamedText(answer.body), "Echo: hello quiet world");
    const auto lines = dataLines(answer.body);
    QCOMPARE(lines.last(), "[DONE]");
    const auto billing = QJsonDocument::fromJson(lines.at(lines.size() - 2).toUtf8()).object();
    QCOMPARE(billing.value("object").toString(), "quillmere.billing");
    QCOMPARE(billing.value("state").toString(), "settled");
    // The charge is taken from the balance.
    QVERIFY(http.send("GET", "/api/account", {}, "t").json().value("balance_usd").toString() != "25.00");

    const auto unavailable = http.send("POST", "/api/chat", R"({"model":"dev/offline","messages":[]})", "t");
    QCOMPARE(unavailable.status, 400);
    QCOMPARE(unavailable.json().value("error").toObject().value("code").toString(), "model_unavailable");
}

void TestDevService::scriptedRoundsStreamToolCallsAndFaults()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const QByteArray request = R"({"model":"dev/echo","messages":[{"role":"user","content":"go"}]})";

    qmdev::ChatRound tools;
    tools.toolCalls = {{"call_1", "read_file", R"({"path":"notes.txt"})", 3}};
    qmdev::ChatRound failing;
    failing.text = {"partial"};
    failing.errorAfterText = nlohmann::ordered_json{{"error", {{"message", "Upstream failed."}}}};
    failing.errorAsNamedEvent = true;
    qmdev::ChatRound truncated;
    truncated.text = {"a", " b"};
    truncated.disconnectAfterEvents = 3; // the role chunk and both pieces
    service.queueChatRounds({tools, failing, truncated});

    const auto first = http.send("POST", "/api/chat", request, "t");
    QString arguments;
    QString finish;
    for (const auto& line : dataLines(first.body)) {
        const auto choices = QJsonDocument::fromJson(line.toUtf8()).object().value("choices").toArray();
        for (const auto& choice : choices) {
            for (const auto& call : choice.toObject().value("delta").toObject().value("tool_calls").toArray())
                arguments += call.toObject().value("function").toObject().value("arguments").toString();
            if (choice.toObject().value("finish_reason").isString())
                finish = choice.toObject().value("finish_reason").toString();
        }
    }
    QCOMPARE(arguments, R"({"path":"notes.txt"})");
    QCOMPARE(finish, "tool_calls");

    const auto second = http.send("POST", "/api/chat", request, "t");
    QVERIFY(second.body.contains("event: error\ndata: {\"message\":\"Upstream failed.\"}\n\n"));

    const auto third = http.send("POST", "/api/chat", request, "t");
    // Qt mostly reports the cut as an error, but not always for a chunked body: the missing end
    // marker is what a reader can rely on.
    QVERIFY(third.body.contains(R"("content":" b")"));
    QVERIFY(!third.body.contains("[DONE]"));
    QCOMPARE(service.requestCount("POST", "/api/chat"), 3u);
    QCOMPARE(service.queuedChatRounds(), 0u);
}

void TestDevService::cannedAnswersRedirectSetCookiesAndDropConnections()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));

    qmdev::CannedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", service.baseUrl() + "/elsewhere"}, {"Set-Cookie", "session=1; Path=/"}};
    service.addCannedResponse("GET", "/api/catalog", redirect);
    const auto moved = http.send("GET", "/api/catalog");
    QCOMPARE(moved.status, 302);
    QCOMPARE(moved.header("Set-Cookie"), "session=1; Path=/");
    QCOMPARE(http.send("GET", "/api/catalog").status, 200); // used once

    qmdev::CannedResponse large;
    large.body = std::string(1024, 'x');
    large.repeat = 2049;
    service.addCannedResponse("GET", "/api/account", large);
    QCOMPARE(http.send("GET", "/api/account", {}, "t").body.size(), 2049 * 1024);

    qmdev::CannedResponse dropped;
    dropped.body = std::string(4096, 'y');
    dropped.chunkSize = 512;
    dropped.chunkDelay = std::chrono::milliseconds(1);
    dropped.disconnectAfterBytes = 1000;
    service.addCannedResponse("*", "*", dropped);
    const auto cut = http.send("GET", "/api/account", {}, "t");
    QVERIFY(cut.error != QNetworkReply::NoError);
}

void TestDevService::aClientClosingTheStreamIsRecorded()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    qmdev::ChatRound round;
    round.text = {"done"};
    round.holdOpenAfterDone = true;
    service.queueChatRounds({round});

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(service.baseUrl() + "/api/chat")));
    request.setRawHeader("Authorization", "Bearer t");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.post(request, R"({"model":"dev/echo","messages":[]})");
    QByteArray received;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
    QTRY_VERIFY(received.contains("data: [DONE]"));
    QCOMPARE(service.requests("POST", "/api/chat").at(0).closedByClient, false);
    reply->abort();
    reply->deleteLater();
    QTRY_VERIFY_WITH_TIMEOUT(service.requests("POST", "/api/chat").at(0).closedByClient, 10000);
    QVERIFY(service.requests("POST", "/api/chat").at(0).finished);
}

void TestDevService::savedChatsSurviveARestartWithADataFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qmdev::DevServiceOptions options;
    options.dataDir = folder.path().toStdString();
    options.readyToken = "t";
    const QString id = "0d5f7a52-6c1b-4e59-9b9a-2f1c3d4e5a61";
    const QByteArray record = R"({"version":2,"title":"Plans","slots":["dev/echo"],"settings":{},"turns":[]})";
    {
        qmdev::DevService service(options);
        QVERIFY(service.start());
        Http http(QString::fromStdString(service.baseUrl()));
        QCOMPARE(http.send("PUT", "/api/chats/not-a-uuid", record, "t").status, 400);
        QCOMPARE(http.send("PUT", "/api/chats/" + id, "[1,2]", "t").status, 400);
        QCOMPARE(http.send("PUT", "/api/chats/" + id, QByteArray(1'048'577, ' '), "t").status, 413);
        const auto saved = http.send("PUT", "/api/chats/" + id, record, "t");
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.json().value("id").toString(), id.toUpper());
        QCOMPARE(saved.json().value("title").toString(), "Plans");
    }
    qmdev::DevService restarted(options);
    QVERIFY(restarted.start());
    Http http(QString::fromStdString(restarted.baseUrl()));
    const auto list = QJsonDocument::fromJson(http.send("GET", "/api/chats", {}, "t").body).array();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).toObject().value("title").toString(), "Plans");
    QCOMPARE(http.send("GET", "/api/chats/" + id.toUpper(), {}, "t").body, record);
    QCOMPARE(http.send("DELETE", "/api/chats/" + id, {}, "t").status, 204);
    QCOMPARE(http.send("GET", "/api/chats/" + id, {}, "t").status, 404);
}

void TestDevService::savedChatsBelongToTheirAccount_data()
{
    QTest::addColumn<bool>("dataFolder");
    QTest::addRow("in memory") << false;
    QTest::addRow("in a data folder") << true;
}

// Another account signed in to the same service sees none of the first one's chats.
void TestDevService::savedChatsBelongToTheirAccount()
{
    QFETCH(bool, dataFolder);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qmdev::DevServiceOptions options;
    if (dataFolder)
        options.dataDir = folder.path().toStdString();
    options.readyToken = "t";
    qmdev::DevService service(options);
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const QString first = "0d5f7a52-6c1b-4e59-9b9a-2f1c3d4e5a61";
    const QString second = "1e6a8b63-7d2c-4f6a-8cab-3a2d4e5f6b72";
    const QByteArray record = R"({"version":2,"title":"Plans","slots":["dev/echo"],"settings":{},"turns":[]})";
    QCOMPARE(http.send("PUT", "/api/chats/" + first, record, "t").status, 200);

    const auto firstAccount = service.account();
    auto other = firstAccount;
    other.id = "6B1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    other.email = "second@quillmere.test";
    service.setAccount(other);
    QCOMPARE(QJsonDocument::fromJson(http.send("GET", "/api/chats", {}, "t").body).array().size(), 0);
    QCOMPARE(http.send("GET", "/api/chats/" + first, {}, "t").status, 404);
    QCOMPARE(http.send("DELETE", "/api/chats/" + first, {}, "t").status, 404);
    QVERIFY(!service.savedChat(first.toUpper().toStdString()));
    QCOMPARE(http.send("PUT", "/api/chats/" + second, record, "t").status, 200);

    service.setAccount(firstAccount);
    const auto list = QJsonDocument::fromJson(http.send("GET", "/api/chats", {}, "t").body).array();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).toObject().value("id").toString(), first.toUpper());
    QCOMPARE(http.send("GET", "/api/chats/" + first, {}, "t").body, record);
}

// Writing such a request back would recurse once per level and crash the service (and a test
// running it in-process).
void TestDevService::deeplyNestedRequestsAreRefused()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const QByteArray deep = R"({"model":"dev/echo","messages":[{"role":"user","content":"hi","x":)"
                            + QByteArray(200'000, '[') + QByteArray(200'000, ']') + "}]}";
    QCOMPARE(http.send("POST", "/api/chat", deep, "t").status, 400);
    const QByteArray shallow = R"({"model":"dev/echo","messages":[{"role":"user","content":"hi","x":)"
                               + QByteArray(100, '[') + QByteArray(100, ']') + "}]}";
    QCOMPARE(http.send("POST", "/api/chat", shallow, "t", "text/event-stream").status, 200);
    QCOMPARE(http.send("GET", "/api/catalog").status, 200);
}

void TestDevService::concurrentSavesOfOneChatAllSucceed()
{
    QTemporaryDir folder;
    qmdev::DevServiceOptions options = withToken("t");
    options.dataDir = folder.path().toStdString();
    qmdev::DevService service(options);
    QVERIFY(service.start());
    const QString id = "0D5F7A52-6C1B-4E59-9B9A-2F1C3D4E5A61";
    QNetworkAccessManager manager;
    std::vector<QNetworkReply*> replies;
    for (int index = 0; index < 60; ++index) {
        QNetworkRequest request(QUrl(QString::fromStdString(service.baseUrl()) + "/api/chats/" + id));
        request.setRawHeader("Authorization", "Bearer t");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QByteArray body = R"({"title":"Save )" + QByteArray::number(index) + R"(","pad":")" + QByteArray(20000, 'x') + "\"}";
        replies.push_back(manager.put(request, body));
    }
    for (auto* reply : replies) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
    const auto saved = service.savedChat(id.toStdString());
    QVERIFY(saved);
    QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(*saved)).isObject()); // never torn
    // No temporary left, in the folder of the account the chat belongs to.
    const QDir chats(folder.filePath("chats/" + QString::fromStdString(*service.account().id)));
    QCOMPARE(chats.entryList(QDir::Files).size(), 1);
}

void TestDevService::manyHeldStreamsLeaveRoomForOtherRequests()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    std::vector<qmdev::ChatRound> rounds(40);
    for (auto& round : rounds) {
        round.text = {"held"};
        round.holdBeforeEvent = 1;
    }
    service.queueChatRounds(rounds);
    // A manager per stream: one manager opens at most six connections to a host.
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    std::vector<QNetworkReply*> streams;
    for (int index = 0; index < 40; ++index) {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        QNetworkRequest request(QUrl(QString::fromStdString(service.baseUrl()) + "/api/chat"));
        request.setRawHeader("Authorization", "Bearer t");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        streams.push_back(managers.back()->post(request, R"({"model":"dev/echo","messages":[]})"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(service.requestCount("POST", "/api/chat"), 40u, 30000);
    Http http(QString::fromStdString(service.baseUrl()));
    QCOMPARE(http.send("GET", "/api/catalog").status, 200);
    service.releaseHeldStreams();
    for (auto* reply : streams) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        reply->deleteLater();
    }
}

void TestDevService::whatItRemembersIsBounded()
{
    qmdev::DevService service(withToken("t"));
    QVERIFY(service.start());
    Http http(QString::fromStdString(service.baseUrl()));
    const QByteArray report = R"({"log":")" + QByteArray(3'000'000, 'l') + "\"}";
    for (int index = 0; index < 10; ++index)
        QCOMPARE(http.send("POST", "/api/bug-reports", report, "t").status, 200);
    QCOMPARE(service.bugReports().size(), 8u);
    for (const auto& request : service.requests())
        QVERIFY(request.body.size() <= 1'048'576);
}

QTEST_GUILESS_MAIN(TestDevService)
#include "tst_DevService.moc"

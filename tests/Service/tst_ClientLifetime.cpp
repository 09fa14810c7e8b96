// Destroying the service client and the objects built on it while their operations are suspended:
// every operation still ends (with CancellationError), nothing freed is touched (this test runs
// under AddressSanitizer in CI), and the connection is closed.

#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace std::chrono_literals;

namespace {

const std::string accountBody =
    R"({"id":null,"zero_retention":{"enabled":false},"email":"held@quillmere.test","balance_usd":"1.00","held_usd":"0.00","available_usd":"1.00"})";

ChatRequest helloRequest()
{
    return ChatRequest("dev/echo", {ChatMessage(ChatMessage::Role::user, "hello")});
}

QCoro::Task<bool> finished(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

bool isCancellation(const Result<Account>& result) { return !result.ok() && result.error().is<CancellationError>(); }

} // namespace

class TestClientLifetime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void destroyingTheClientAtEverySuspensionPoint_data();
    void destroyingTheClientAtEverySuspensionPoint();
    void destroyingTheClientMidStream();
    void destroyingTheClientUnderItsModels();
    void destroyingAModelCancelsItsFetch();
};

void TestClientLifetime::destroyingTheClientAtEverySuspensionPoint_data()
{
    QTest::addColumn<QString>("point");
    QTest::addRow("token store read") << "store read";
    QTest::addRow("waiting for the authorization lock") << "lock";
    QTest::addRow("waiting for the answer's head") << "head";
    QTest::addRow("waiting for the answer's body") << "body";
    QTest::addRow("token removal after a 401") << "401";
}

// account() suspends on the token store, the lock, the answer's head, its body, and after a 401 on
// the lock and the token's removal; the client is destroyed at each.
void TestClientLifetime::destroyingTheClientAtEverySuspensionPoint()
{
    QFETCH(QString, point);
    test::ServiceFixture fixture;
    auto& client = fixture.client;
    std::optional<QCoro::Task<Result<bool>>> holder;

    if (point == "store read") {
        fixture.store->onCall = [&](std::string_view operation) {
            if (operation == "read")
                client.reset();
        };
    } else if (point == "lock") {
        // restoreAuthorization() holds the lock across its read, so account() waits for it.
        fixture.store->onCall = [&](std::string_view operation) {
            if (operation == "read" && !holder)
                QTimer::singleShot(0, [&] { client.reset(); });
        };
        holder.emplace(client->restoreAuthorization());
    } else if (point == "head" || point == "body") {
        qmdev::CannedResponse held;
        held.body = accountBody;
        // Long enough that the service is still writing once the closed connection refuses bytes.
        held.repeat = 1 << 16;
        if (point == "head")
            held.holdBeforeHead = true;
        else
            held.holdBeforeByte = 10;
        fixture.service.addCannedResponse("GET", "/api/account", held);
    } else if (point == "401") {
        qmdev::CannedResponse unauthorized;
        unauthorized.status = 401;
        unauthorized.body = R"({"error":{"message":"Signed out.","type":"authentication_error"}})";
        fixture.service.addCannedResponse("GET", "/api/account", unauthorized);
        fixture.store->onCall = [&](std::string_view operation) {
            if (operation == "deleteIfMatching")
                client.reset();
        };
    }

    auto pending = client->account();
    if (point == "head" || point == "body") {
        QTRY_COMPARE(fixture.service.requestCount("GET", "/api/account"), 1u);
        if (point == "body")
            QTest::qWait(50); // the head and the first bytes arrive; a hold either side is destroyed alike
        client.reset();
    }
    const auto result = test::awaitTask(std::move(pending), 30s);
    QVERIFY(!client);
    QVERIFY2(isCancellation(*result), result->ok() ? "succeeded" : result->error().description().c_str());
    if (point == "401")
        QVERIFY(!fixture.store->token); // the 401 had arrived: its token is removed all the same
    if (holder)
        QVERIFY(test::awaitTask(std::move(*holder), 30s)->ok());
    fixture.service.releaseHeldStreams();
    if (point == "body") // the rest of the answer finds the connection closed
        QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests("GET", "/api/account").at(0).closedByClient, 30000);
    if (point == "store read" || point == "lock")
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), 0u); // nothing is sent once the client is gone
}

void TestClientLifetime::destroyingTheClientMidStream()
{
    test::ServiceFixture fixture;
    const std::string text =
        R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"one"},"finish_reason":null}]})"
        "\n\n";
    qmdev::ChatRound round;
    round.rawEvents = {text, text};
    round.holdBeforeEvent = 1;
    round.holdOpenAfterDone = true; // the service writes on until it finds the connection closed
    fixture.service.queueChatRounds({round});
    int events = 0;
    auto pending = fixture.client->stream(helloRequest(), [&](const ChatStreamEvent&) -> Result<void> {
        ++events;
        return {};
    });
    QTRY_COMPARE(events, 1);
    fixture.client.reset();
    const auto result = test::awaitTask(std::move(pending), 30s);
    QVERIFY(!result->ok() && result->error().is<CancellationError>());
    QCOMPARE(events, 1);
    fixture.service.releaseHeldStreams();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.service.requests("POST", "/api/chat").at(0).closedByClient, 30000);
}

// The models hold the client by QPointer: a client destroyed under a running refresh ends it
// quietly (a cancellation shows no error), and later refreshes do nothing.
void TestClientLifetime::destroyingTheClientUnderItsModels()
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("defaults.ini"));
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    CatalogStore catalog(*fixture.client, defaults);
    DesktopAuth auth(*fixture.client, fixture.store);

    qmdev::CannedResponse held;
    held.body = accountBody;
    held.holdBeforeHead = true;
    fixture.service.addCannedResponse("GET", "/api/account", held);
    qmdev::CannedResponse heldCatalog;
    heldCatalog.body = R"({"models":[]})";
    heldCatalog.holdBeforeHead = true;
    fixture.service.addCannedResponse("GET", "/api/catalog", heldCatalog);

    auto refreshing = finished(account.refresh(true));
    auto loading = finished(catalog.refresh());
    QTRY_COMPARE(fixture.service.requestCount(), 2u);
    // The logout waits for the account's answer, sent with the token before it.
    auto signingOut = finished(auth.signOut());
    QVERIFY(account.isRefreshing());
    QVERIFY(auth.isSigningOut());
    QTest::qWait(0);
    fixture.client.reset();

    QVERIFY(*test::awaitTask(std::move(refreshing), 30s));
    QVERIFY(*test::awaitTask(std::move(loading), 30s));
    QVERIFY(*test::awaitTask(std::move(signingOut), 30s));
    QVERIFY(!account.isRefreshing());
    QVERIFY(!account.errorMessage());
    QVERIFY(!catalog.errorMessage());
    QVERIFY(!auth.isSigningOut());
    QVERIFY(!auth.isSignedIn());
    QVERIFY(!fixture.store->token); // signing out still removes the token

    QVERIFY(*test::awaitTask(finished(account.refresh(true)), 30s));
    QVERIFY(*test::awaitTask(finished(catalog.refresh()), 30s));
    QCOMPARE(fixture.service.requestCount(), 2u);
    QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), 0u);
    fixture.service.releaseHeldStreams();
}

// A model destroyed while its fetch waits ends the fetch (the connection closes); the client goes on.
void TestClientLifetime::destroyingAModelCancelsItsFetch()
{
    test::ServiceFixture fixture;
    auto account = std::make_unique<AccountModel>(*fixture.client);
    qmdev::CannedResponse held;
    held.body = accountBody;
    held.holdBeforeHead = true;
    fixture.service.addCannedResponse("GET", "/api/account", held);
    auto refreshing = finished(account->refresh(true));
    QTRY_COMPARE(fixture.service.requestCount("GET", "/api/account"), 1u);
    account.reset();
    QVERIFY(*test::awaitTask(std::move(refreshing), 30s));
    QCOMPARE(fixture.client->authorizationEpoch(), 0); // the client is untouched
    fixture.service.releaseHeldStreams();
    QVERIFY(test::awaitTask(fixture.client->account(), 30s)->ok());
}

QTEST_GUILESS_MAIN(TestClientLifetime)
#include "tst_ClientLifetime.moc"

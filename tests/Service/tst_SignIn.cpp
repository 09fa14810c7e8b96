// test-needs: secret-service
// Sign-in end to end: PKCE through the development service's browser page, the token kept per
// origin in a real Secret Service, restored by new objects after a "restart", account and catalog
// loaded with it, and sign-out.

#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/ClientError.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"
#include "common/TestBrowser.h"

#include <DevService.h>
#include <DevSupport.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace qm;

namespace {

using test::TestBrowser;

// The Secret Service's token store, one of whose writes the test can hold: it waits until the test
// releases it, then goes to the keyring, or fails as the test says.
class HoldingTokenStore final : public TokenStore {
public:
    struct Gate {
        std::optional<std::string> token; // the token of the held write, once it is held
        std::optional<Error> failure;
        bool released = false;
        Wakeup wakeup;
        void release()
        {
            released = true;
            wakeup.notify();
        }
    };

    explicit HoldingTokenStore(std::shared_ptr<KeychainTokenStore> keychain) : m_keychain(std::move(keychain)) {}

    // The next write waits at the gate returned.
    std::shared_ptr<Gate> holdNextWrite() { return m_gate = std::make_shared<Gate>(); }

    ServerOrigin origin() const override { return m_keychain->origin(); }
    QCoro::Task<Result<std::optional<std::string>>> read() override { return m_keychain->read(); }
    QCoro::Task<Result<void>> deleteToken() override { return m_keychain->deleteToken(); }
    QCoro::Task<Result<bool>> deleteIfMatching(std::string token) override
    {
        return m_keychain->deleteIfMatching(std::move(token));
    }
    QCoro::Task<Result<void>> write(std::string token) override
    {
        const auto keychain = m_keychain;
        if (const auto gate = std::exchange(m_gate, nullptr)) {
            gate->token = token;
            while (!gate->released)
                co_await gate->wakeup.wait();
            if (gate->failure)
                co_return Error(*gate->failure);
        }
        co_return co_await keychain->write(std::move(token));
    }

private:
    std::shared_ptr<KeychainTokenStore> m_keychain;
    std::shared_ptr<Gate> m_gate;
};

// The core objects as the application builds them at start-up.
struct App {
    App(const std::string& baseUrl, const QString& defaultsFile)
        : configuration(*Configuration::make(baseUrl)),
          tokens(std::make_shared<KeychainTokenStore>(configuration.origin())),
          store(std::make_shared<HoldingTokenStore>(tokens)),
          client(configuration, store),
          auth(client, store),
          account(client),
          defaults(defaultsFile),
          catalog(client, defaults),
          browser([this](QString callback) { (void)auth.handleCallback(callback, "Test computer"); })
    {
        auth.setBrowserOpener([this](const QUrl& page) { return browser.open(page); });
    }

    Configuration configuration;
    std::shared_ptr<KeychainTokenStore> tokens;
    std::shared_ptr<HoldingTokenStore> store;
    APIClient client;
    DesktopAuth auth;
    AccountModel account;
    UserDefaults defaults;
    CatalogStore catalog;
    TestBrowser browser;
};

std::optional<std::string> storedToken(const App& app)
{
    auto data = KeychainAccess::read(std::string(KeychainTokenStore::applicationService), app.tokens->account());
    return data.ok() ? *data : std::nullopt;
}

std::string sentence(ClientError::Code code) { return ClientError(code).description(); }

QCoro::Task<bool> finished(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

// Runs the event loop until the operation has finished.
void run(QCoro::Task<void> task) { test::awaitTask(finished(std::move(task))); }

// The next answer to `method path` is held until releaseHeldStreams(), so the test can act while
// it is in flight.
void holdAnswer(qmdev::DevService& service, const std::string& method, const std::string& path, int status,
                std::string body)
{
    qmdev::CannedResponse held;
    held.status = status;
    held.body = std::move(body);
    held.holdBeforeHead = true;
    service.addCannedResponse(method, path, held);
}

const std::string lateToken =
    R"({"token":"late-token","expires_at":"2030-01-01T00:00:00Z","account":{"email":"a@b.c"}})";

// The callback address the browser would deliver for the attempt of `page` with `code`.
QString callbackFor(const QUrl& page, const QString& code)
{
    return "quillmere://auth/callback?state=" + QUrlQuery(page).queryItemValue("state") + "&code=" + code;
}

// The callback address the browser would deliver for an approved attempt.
QString approvedCallback(qmdev::DevService& service, const QUrl& page)
{
    const auto code = service.approveAuthorization(QUrlQuery(page).queryItemValue("code_challenge").toStdString());
    return callbackFor(page, QString::fromStdString(code));
}

// The development service and the application's objects on it, as most cases start.
struct Session {
    explicit Session(const QString& defaultsFile) : app(startedUrl(service), defaultsFile) {}

    static std::string startedUrl(qmdev::DevService& service)
    {
        if (!service.start())
            qFatal("cannot start the development service");
        return service.baseUrl();
    }

    qmdev::DevService service{test::patientOptions()};
    App app;
};

// Signs in through the test browser, which approves; false when that does not end signed in.
bool signInThroughTheBrowser(App& app)
{
    const auto opened = app.auth.signInWithBrowser();
    return opened.ok() && *opened && QTest::qWaitFor([&] { return app.auth.isSignedIn(); }, 30'000);
}

// Hands `callback` to the sign-in with the service's answer to the exchange held, as `exchange`;
// false unless the service then has received its `nth` exchange.
bool exchangeHeld(Session& session, const QString& callback, std::size_t nth, QCoro::Task<void>& exchange,
                  int status = 200, std::string body = lateToken)
{
    holdAnswer(session.service, "POST", "/api/desktop/token", status, std::move(body));
    exchange = session.app.auth.handleCallback(callback, "Test computer");
    return QTest::qWaitFor([&] { return session.service.requestCount("POST", "/api/desktop/token") == nth; }, 30'000);
}

// The sign-in as the user and the Secret Service see it, in one line to compare.
QString stateOf(const App& app)
{
    QStringList parts{app.auth.isSignedIn() ? "signed in" : "signed out"};
    if (app.auth.isSigningIn())
        parts << "signing in";
    parts << "revision " + QString::number(app.auth.credentialRevision());
    parts << (storedToken(app) ? "token stored" : "no token");
    if (const auto message = app.auth.errorMessage())
        parts << "error: " + QString::fromStdString(*message);
    return parts.join(", ");
}

} // namespace

class TestSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void signInRestoreAndSignOut();
    void theBrowserCanRefuse();
    void aCallbackOfAnotherAttemptKeepsTheAttemptPending();
    void aCancelledAttemptNeverInstallsItsToken();
    void theServiceRefusingTheTokenSignsOut();
    void signOutWithTheServiceUnreachableStillSignsOut();
    void aNewerAttemptDropsAnExchangeInFlight();
    void aReplacedAttemptNeverSignsIn_data();
    void aReplacedAttemptNeverSignsIn();
    void aReplacedAttemptsFailureLeavesTheNewerOneSigningIn_data();
    void aReplacedAttemptsFailureLeavesTheNewerOneSigningIn();
    void aRevocationDropsAnExchangeInFlight();
    void aFailedExchangeIsShownEvenAfterCancelling();
    void onlyOneSignOutRunsAtATime();
    void aRefreshDuringSignOutSendsNoEndedSession();
    void destroyingTheSignInAtEverySuspensionPoint_data();
    void destroyingTheSignInAtEverySuspensionPoint();

private:
    QTemporaryDir m_folder;
    QString defaultsFile() const { return m_folder.filePath("Quillmere.conf"); }
};

void TestSignIn::init()
{
    QVERIFY(m_folder.isValid());
    QFile::remove(defaultsFile());
}

void TestSignIn::signInRestoreAndSignOut()
{
    qmdev::DevService service{test::patientOptions()};
    QVERIFY(service.start());
    {
        App app(service.baseUrl(), defaultsFile());
        run(app.auth.restore());
        QVERIFY(!app.auth.isSignedIn());

        // The catalog is public: it loads before sign-in and picks the first available model.
        run(app.catalog.refresh());
        QCOMPARE(app.catalog.selectedModelID(), std::optional<std::string>("dev/echo"));

        QSignalSpy revisions(&app.auth, &DesktopAuth::credentialRevisionChanged);
        auto opened = app.auth.signInWithBrowser();
        QVERIFY(opened.ok() && *opened);
        QVERIFY(app.auth.isSigningIn());
        QTRY_VERIFY(app.auth.isSignedIn());
        QVERIFY(!app.auth.isSigningIn());
        QCOMPARE(app.auth.credentialRevision(), 1);
        QCOMPARE(revisions.count(), 1);
        QVERIFY(!app.auth.errorMessage());

        // The page got the attempt's challenge; the exchange proved the verifier.
        const auto page = QUrlQuery(app.browser.opened.at(0));
        QCOMPARE(page.queryItemValue("code_challenge_method"), "S256");
        const auto exchange = service.requests("POST", "/api/desktop/token");
        QCOMPARE(exchange.size(), 1u);
        const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(exchange[0].body)).object();
        QCOMPARE(QString::fromStdString(qmdev::s256Challenge(body.value("code_verifier").toString().toStdString())),
                 page.queryItemValue("code_challenge"));
        QCOMPARE(body.value("device_name").toString(), "Test computer");
        QVERIFY(!exchange[0].hasHeader("authorization"));

        // Kept per origin in the Secret Service.
        const auto token = storedToken(app);
        QVERIFY(token);
        QVERIFY(service.isTokenValid(*token));
        QCOMPARE(app.tokens->account(), "desktop-session|" + app.configuration.origin().key());

        run(app.account.refresh(true));
        QCOMPARE(app.account.email(), std::optional<std::string>("developer@quillmere.test"));
        QVERIFY(app.account.canSaveChats());
        QVERIFY(app.catalog.select("dev/echo-small"));
        QVERIFY(!app.catalog.select("dev/offline"));
    }

    // A restart: every object new, the Secret Service and the defaults file as they were.
    App app(service.baseUrl(), defaultsFile());
    run(app.auth.restore());
    QVERIFY(app.auth.isSignedIn());
    QCOMPARE(app.auth.credentialRevision(), 0);
    run(app.account.refresh(true));
    QVERIFY(app.account.hasAccount());
    QCOMPARE(service.requests("GET", "/api/account").back().header("authorization"), "Bearer " + *storedToken(app));
    run(app.catalog.refresh());
    QCOMPARE(app.catalog.selectedModelID(), std::optional<std::string>("dev/echo-small"));

    const auto token = *storedToken(app);
    QSignalSpy signedIn(&app.auth, &DesktopAuth::isSignedInChanged);
    run(app.auth.signOut());
    QVERIFY(!app.auth.isSignedIn());
    QVERIFY(!app.auth.isSigningOut());
    QCOMPARE(signedIn.count(), 1);
    QVERIFY2(!app.auth.errorMessage(), app.auth.errorMessage().value_or("").c_str());
    QCOMPARE(service.requestCount("POST", "/api/logout"), 1u);
    QVERIFY(!service.isTokenValid(token));
    QVERIFY(!storedToken(app));
    app.account.clear();
    QVERIFY(!app.account.hasAccount());

    App restarted(service.baseUrl(), defaultsFile());
    run(restarted.auth.restore());
    QVERIFY(!restarted.auth.isSignedIn());
}

void TestSignIn::theBrowserCanRefuse()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    app.browser.approve = false;
    QVERIFY(*app.auth.signInWithBrowser());
    QTRY_VERIFY(app.auth.errorMessage().has_value());
    QCOMPARE(stateOf(app), "signed out, revision 0, no token, error: "
                              + QString::fromStdString(sentence(ClientError::Code::accessDenied)));

    // The attempt is gone: even a well-formed callback is refused now.
    run(app.auth.handleCallback("quillmere://auth/callback?state=x&code=y", "Test computer"));
    QCOMPARE(*app.auth.errorMessage(), sentence(ClientError::Code::invalidCallback));
    QCOMPARE(service.requestCount("POST", "/api/desktop/token"), 0u);

    // A desktop that cannot open the page cancels the attempt.
    app.auth.setBrowserOpener([](const QUrl&) { return false; });
    auto opened = app.auth.signInWithBrowser();
    QVERIFY(opened.ok() && !*opened);
    QVERIFY(!app.auth.isSigningIn());
}

void TestSignIn::aCallbackOfAnotherAttemptKeepsTheAttemptPending()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto page = app.auth.beginSignIn();
    QVERIFY(page.ok());

    run(app.auth.handleCallback("quillmere://auth/callback?state=another&code=c", "Test computer"));
    QCOMPARE(*app.auth.errorMessage(), sentence(ClientError::Code::stateMismatch));
    QVERIFY(!app.auth.isSigningIn());

    // The right callback still completes the same attempt.
    run(app.auth.handleCallback(approvedCallback(service, *page), "Test computer"));
    QCOMPARE(stateOf(app), "signed in, revision 1, token stored");
    run(app.auth.signOut());
}

void TestSignIn::aCancelledAttemptNeverInstallsItsToken()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto page = app.auth.beginSignIn();
    QVERIFY(page.ok());

    // The exchange answers slowly; the user cancels meanwhile.
    QCoro::Task<void> exchange;
    QVERIFY(exchangeHeld(session, callbackFor(*page, "c"), 1, exchange));
    app.auth.cancelSignIn();
    service.releaseHeldStreams();
    run(std::move(exchange));
    QCOMPARE(stateOf(app), "signed out, revision 0, no token");
    // The session the service opened all the same is ended.
    const auto logouts = service.requests("POST", "/api/logout");
    QCOMPARE(logouts.size(), 1u);
    QCOMPARE(logouts[0].header("authorization"), "Bearer late-token");
}

void TestSignIn::theServiceRefusingTheTokenSignsOut()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    QVERIFY(signInThroughTheBrowser(app));
    const auto token = *storedToken(app);

    service.revokeToken(token); // the service ends the session on its side
    run(app.account.refresh(true));
    // Signed out without a message of its own; the account says what happened.
    QCOMPARE(stateOf(app), "signed out, revision 1, no token");
    QVERIFY(app.account.errorMessage().has_value());
}

void TestSignIn::signOutWithTheServiceUnreachableStillSignsOut()
{
    auto service = std::make_unique<qmdev::DevService>();
    QVERIFY(service->start());
    App app(service->baseUrl(), defaultsFile());
    QVERIFY(signInThroughTheBrowser(app));
    service.reset(); // nothing listens any more

    run(app.auth.signOut());
    QVERIFY(!app.auth.isSignedIn());
    QVERIFY(app.auth.errorMessage().has_value());
    QVERIFY(!storedToken(app));
}

void TestSignIn::aNewerAttemptDropsAnExchangeInFlight()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto older = app.auth.beginSignIn();
    QVERIFY(older.ok());
    const auto olderCallback = callbackFor(*older, "c");
    QCoro::Task<void> exchange;
    QVERIFY(exchangeHeld(session, olderCallback, 1, exchange));

    auto newer = app.auth.beginSignIn();
    QVERIFY(newer.ok());
    service.releaseHeldStreams();
    run(std::move(exchange));
    // The newer attempt still waits for its browser.
    QCOMPARE(stateOf(app), "signed out, signing in, revision 0, no token");

    // Only the newer attempt's state can complete the sign-in.
    run(app.auth.handleCallback(olderCallback, "Test computer"));
    QCOMPARE(*app.auth.errorMessage(), sentence(ClientError::Code::stateMismatch));
    run(app.auth.handleCallback(approvedCallback(service, *newer), "Test computer"));
    QVERIFY(app.auth.isSignedIn());
    QCOMPARE(app.auth.credentialRevision(), 1);
    const auto first = *storedToken(app);

    // Signing in again while signed in replaces the token and is still seen.
    QSignalSpy signedIn(&app.auth, &DesktopAuth::isSignedInChanged);
    auto again = app.auth.beginSignIn();
    QVERIFY(again.ok());
    run(app.auth.handleCallback(approvedCallback(service, *again), "Test computer"));
    QVERIFY(app.auth.isSignedIn());
    QCOMPARE(app.auth.credentialRevision(), 2);
    QCOMPARE(signedIn.count(), 0);
    QVERIFY(*storedToken(app) != first);
}

// An attempt replaced while its token is being stored leaves the sign-in to the newer attempt: it
// changes nothing the user sees, its token leaves the store (unless the newer one's has replaced it
// there) and its session is ended at the service, so one session is left.
void TestSignIn::aReplacedAttemptNeverSignsIn_data()
{
    QTest::addColumn<bool>("newerAnsweredMeanwhile");
    QTest::addRow("the newer attempt waits for its browser") << false;
    QTest::addRow("the newer attempt's code is exchanged meanwhile") << true;
}

void TestSignIn::aReplacedAttemptNeverSignsIn()
{
    QFETCH(bool, newerAnsweredMeanwhile);
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto older = app.auth.beginSignIn();
    QVERIFY(older.ok());
    const auto gate = app.store->holdNextWrite();
    auto olderCompleting = app.auth.handleCallback(approvedCallback(service, *older), "Test computer");
    QTRY_VERIFY(gate->token); // exchanged; its token is being stored
    const std::string olderToken = *gate->token;

    auto newer = app.auth.beginSignIn();
    QVERIFY(newer.ok());
    std::optional<QCoro::Task<void>> newerCompleting;
    if (newerAnsweredMeanwhile) {
        newerCompleting.emplace(app.auth.handleCallback(approvedCallback(service, *newer), "Test computer"));
        QTRY_VERIFY(service.requestCount("POST", "/api/desktop/token") == 2
                    && service.requests("POST", "/api/desktop/token").at(1).finished);
    }
    gate->release();
    run(std::move(olderCompleting));
    if (newerCompleting) {
        run(std::move(*newerCompleting));
    } else {
        QCOMPARE(stateOf(app), "signed out, signing in, revision 0, no token");
        run(app.auth.handleCallback(approvedCallback(service, *newer), "Test computer"));
    }
    QCOMPARE(stateOf(app), "signed in, revision 1, token stored");
    QCOMPARE(service.requestCount("POST", "/api/desktop/token"), 2u);
    QVERIFY(!service.isTokenValid(olderToken));
    QCOMPARE(service.validTokenCount(), 1u);
    QVERIFY(service.isTokenValid(*storedToken(app)));
    const auto logouts = service.requests("POST", "/api/logout");
    QCOMPARE(logouts.size(), 1u);
    QCOMPARE(logouts.at(0).header("authorization"), "Bearer " + olderToken);
    run(app.auth.signOut());
}

// A replaced attempt's failure is still told, but the newer attempt goes on signing in.
void TestSignIn::aReplacedAttemptsFailureLeavesTheNewerOneSigningIn_data()
{
    QTest::addColumn<QString>("step");
    QTest::addRow("the code exchange") << "exchange";
    QTest::addRow("storing the token") << "storing";
}

void TestSignIn::aReplacedAttemptsFailureLeavesTheNewerOneSigningIn()
{
    QFETCH(QString, step);
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto older = app.auth.beginSignIn();
    QVERIFY(older.ok());
    QCoro::Task<void> olderCompleting;
    std::shared_ptr<HoldingTokenStore::Gate> gate;
    QString sentenceShown;
    if (step == "exchange") {
        QVERIFY(exchangeHeld(session, approvedCallback(service, *older), 1, olderCompleting, 503,
                             R"({"error":{"message":"Sign-in is resting.","type":"server_error"}})"));
        sentenceShown = "Sign-in is resting.";
    } else {
        gate = app.store->holdNextWrite();
        olderCompleting = app.auth.handleCallback(approvedCallback(service, *older), "Test computer");
        QTRY_VERIFY(gate->token);
        gate->failure = ClientError::keychain(-25299);
        sentenceShown = QString::fromStdString(ClientError::keychain(-25299).description());
    }

    auto newer = app.auth.beginSignIn();
    QVERIFY(newer.ok());
    if (gate)
        gate->release();
    else
        service.releaseHeldStreams();
    run(std::move(olderCompleting));
    QCOMPARE(stateOf(app), "signed out, signing in, revision 0, no token, error: " + sentenceShown);

    run(app.auth.handleCallback(approvedCallback(service, *newer), "Test computer"));
    QCOMPARE(stateOf(app), "signed in, revision 1, token stored");
    // A token issued for the failed attempt was never stored, and its session is ended too.
    QCOMPARE(service.validTokenCount(), 1u);
    run(app.auth.signOut());
}

void TestSignIn::aRevocationDropsAnExchangeInFlight()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    QVERIFY(signInThroughTheBrowser(app));
    service.revokeToken(*storedToken(app));

    auto page = app.auth.beginSignIn();
    QVERIFY(page.ok());
    QCoro::Task<void> exchange;
    QVERIFY(exchangeHeld(session, approvedCallback(service, *page), 2, exchange));
    run(app.account.refresh(true)); // answered 401: the client removes the token and signs out here
    QVERIFY(!app.auth.isSignedIn());
    QVERIFY(!app.auth.isSigningIn());

    service.releaseHeldStreams();
    run(std::move(exchange));
    QCOMPARE(stateOf(app), "signed out, revision 1, no token");
}

void TestSignIn::aFailedExchangeIsShownEvenAfterCancelling()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto page = app.auth.beginSignIn();
    QVERIFY(page.ok());
    QCoro::Task<void> exchange;
    QVERIFY(exchangeHeld(session, approvedCallback(service, *page), 1, exchange, 503,
                         R"({"error":{"message":"Sign-in is resting.","type":"server_error"}})"));
    app.auth.cancelSignIn();
    service.releaseHeldStreams();
    run(std::move(exchange));
    QCOMPARE(stateOf(app), "signed out, revision 0, no token, error: Sign-in is resting.");
}

void TestSignIn::onlyOneSignOutRunsAtATime()
{
    Session session(defaultsFile());
    auto& [service, app] = session;
    QVERIFY(signInThroughTheBrowser(app));

    holdAnswer(service, "POST", "/api/logout", 200, R"({"ok":true,"padding":"................"})");
    auto first = app.auth.signOut();
    QVERIFY(app.auth.isSigningOut());
    run(app.auth.signOut()); // returns at once
    QVERIFY(app.auth.isSigningOut());
    QVERIFY(app.auth.isSignedIn());
    QTRY_COMPARE(service.requestCount("POST", "/api/logout"), 1u);
    service.releaseHeldStreams();
    run(std::move(first));
    QVERIFY(!app.auth.isSigningOut());
    QCOMPARE(stateOf(app), "signed out, revision 1, no token");
    QCOMPARE(service.requestCount("POST", "/api/logout"), 1u);
}

// The service has ended the session once the logout is answered, but the Secret Service still holds
// the token until its removal comes back: a refresh started then must not send it.
void TestSignIn::aRefreshDuringSignOutSendsNoEndedSession()
{
    qmdev::DevService service{test::patientOptions()};
    QVERIFY(service.start());
    App app(service.baseUrl(), defaultsFile());
    QVERIFY(*app.auth.signInWithBrowser());
    QTRY_VERIFY(app.auth.isSignedIn());
    const auto token = *storedToken(app);

    QObject owner;
    std::optional<QCoro::Task<void>> refresh;
    bool tokenStillStored = false;
    app.client.onAuthorizationInvalidated(&owner, [&] {
        if (refresh)
            return;
        tokenStillStored = storedToken(app).has_value();
        refresh.emplace(app.account.refresh(true));
    });
    run(app.auth.signOut());
    QVERIFY(refresh);
    run(std::move(*refresh));
    QVERIFY(tokenStillStored);
    QVERIFY(!service.isTokenValid(token));
    for (const auto& request : service.requests())
        QVERIFY2(request.status != 401, (request.method + " " + request.path).c_str());
    QCOMPARE(service.requestCount("GET", "/api/account"), 0u);
    QVERIFY(!app.auth.isSignedIn());
    QVERIFY(!storedToken(app));
}

// The sign-in object is destroyed while each of its waits is held; the wait then ends and nothing
// of the destroyed object is touched (AddressSanitizer sees it if it were).
void TestSignIn::destroyingTheSignInAtEverySuspensionPoint_data()
{
    QTest::addColumn<QString>("point");
    QTest::newRow("code exchange") << "exchange";
    QTest::newRow("token storage") << "storage";
    QTest::newRow("sign-out at the service") << "logout";
}

void TestSignIn::destroyingTheSignInAtEverySuspensionPoint()
{
    QFETCH(QString, point);
    Session session(defaultsFile());
    auto& [service, app] = session;
    auto auth = std::make_unique<DesktopAuth>(app.client, app.store);
    std::shared_ptr<HoldingTokenStore::Gate> gate;
    QCoro::Task<void> operation;
    if (point == "logout") {
        QVERIFY(signInThroughTheBrowser(app));
        holdAnswer(service, "POST", "/api/logout", 200, "{}");
        operation = auth->signOut();
        QVERIFY(QTest::qWaitFor([&] { return session.service.requestCount("POST", "/api/logout") == 1; }, 30'000));
    } else {
        const auto page = auth->beginSignIn();
        QVERIFY(page.ok());
        const auto callback = approvedCallback(service, *page);
        if (point == "storage")
            gate = app.store->holdNextWrite();
        else
            holdAnswer(service, "POST", "/api/desktop/token", 200, lateToken);
        operation = auth->handleCallback(callback, "Test computer");
        if (gate)
            QVERIFY(QTest::qWaitFor([&] { return gate->token.has_value(); }, 30'000));
        else
            QVERIFY(QTest::qWaitFor([&] { return session.service.requestCount("POST", "/api/desktop/token") == 1; }, 30'000));
    }

    auth.reset();
    service.releaseHeldStreams();
    if (gate)
        gate->release();
    run(std::move(operation));
    QVERIFY(!app.auth.isSigningIn());
}

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_SignIn.moc"

// The observable account and catalog state against the development service.

#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Gives a task without a result a value to return, so that run() can pass it to awaitTask.
QCoro::Task<bool> finished(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

// Blocks the test until the task has finished, so the statements after a run() see its full
// effect.
void run(QCoro::Task<void> task) { test::awaitTask(finished(std::move(task))); }

// An account answer held until the service sees the request and the test releases it, so calls
// can be made while a fetch runs.
void heldAccount(qmdev::DevService& service, const std::string& email)
{
    qmdev::CannedResponse held;
    held.body = R"({"id":null,"zero_retention":{"enabled":false},"email":")" + email
                + R"(","balance_usd":"1.00","held_usd":"0.00","available_usd":"1.00"})";
    // Not even the head of the answer is sent before the release, so the fetch stays in flight for
    // as long as the test needs.
    held.holdBeforeHead = true;
    // The canned answer serves one request. The next one gets the service's ordinary account,
    // which is how a test tells a repeat from the first fetch.
    service.addCannedResponse("GET", "/api/account", held);
}

// Waits for the request first, so that the release finds an answer to let go. The count must be
// exactly one, so this fits only the first account fetch of a test.
void release(qmdev::DevService& service)
{
    QTRY_COMPARE(service.requestCount("GET", "/api/account"), 1u);
    service.releaseHeldStreams();
}

// Fills in a complete catalog entry, so that tests vary only the id and the availability. An entry
// with nothing but an id makes the whole catalog unreadable, as aFailedLoadKeepsTheCatalog shows.
nlohmann::ordered_json model(const char* id, bool available)
{
    return {{"id", id}, {"display_name", id}, {"available", available}, {"description", ""},
            {"max_output_tokens", 100}, {"default_output_tokens", 10}};
}

} // namespace

class TestAccountAndCatalog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unforcedRefreshesAreThrottled();
    void forcedRefreshesDuringAFetchFoldIntoOne();
    void clearDropsAFetchInFlight();
    void aFailedFetchKeepsTheAccount();
    void zeroRetentionForbidsSaving();

    void firstRefreshSelectsTheFirstAvailableModel();
    void selectionIsRememberedAndKeptAcrossRefreshes();
    void aFailedLoadKeepsTheCatalog();

private:
    // Shared by the catalog tests, each of which uses its own file name, so that a model
    // remembered in one cannot change the selection in another. The folder is deleted with the
    // test object.
    QTemporaryDir m_folder;
};

void TestAccountAndCatalog::unforcedRefreshesAreThrottled()
{
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    // The time is passed in, so the throttle can be tested without waiting. After the fetch at 0 s
    // the call at 10 s is dropped, and the one at 31 s goes out.
    const auto start = std::chrono::system_clock::now();
    run(account.refresh(false, start));
    run(account.refresh(false, start + 10s));
    QCOMPARE(fixture.service.requestCount("GET", "/api/account"), 1u);
    run(account.refresh(false, start + 31s));
    QCOMPARE(fixture.service.requestCount("GET", "/api/account"), 2u);
    // Only one second after the last fetch, but a forced refresh ignores the throttle.
    run(account.refresh(true, start + 32s));
    QCOMPARE(fixture.service.requestCount("GET", "/api/account"), 3u);
    QCOMPARE(account.email(), std::optional<std::string>("developer@quillmere.test"));

    // An equal answer notifies nobody.
    QSignalSpy changes(&account, &AccountModel::accountChanged);
    run(account.refresh(true));
    QCOMPARE(changes.count(), 0);
}

void TestAccountAndCatalog::forcedRefreshesDuringAFetchFoldIntoOne()
{
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    heldAccount(fixture.service, "first@quillmere.test");
    // The refresh runs up to its first wait before it returns the task, so isRefreshing() is
    // already true although nothing has been awaited.
    auto loop = account.refresh(true);
    QVERIFY(account.isRefreshing());
    // These calls must return while the first fetch is still held. If one waited for the answer,
    // the test would hang, since the release comes later.
    run(account.refresh(true));
    run(account.refresh(true));
    run(account.refresh(false));
    run(account.refresh(true));
    release(fixture.service);
    run(std::move(loop));
    QVERIFY(!account.isRefreshing());
    // Three forced calls and one unforced call during the fetch add a single repeat: one held
    // request plus one more makes two.
    QCOMPARE(fixture.service.requestCount("GET", "/api/account"), 2u);
    QCOMPARE(account.email(), std::optional<std::string>("developer@quillmere.test")); // the repeat's answer
}

void TestAccountAndCatalog::clearDropsAFetchInFlight()
{
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    heldAccount(fixture.service, "late@quillmere.test");
    auto loop = account.refresh(true);
    // The account is cleared while its answer is still on the way, so that answer belongs to a
    // state that no longer exists and must leave no account and no error.
    account.clear();
    release(fixture.service);
    run(std::move(loop));
    QVERIFY(!account.hasAccount());
    QVERIFY(!account.errorMessage());
    QVERIFY(!account.isRefreshing());
    // The next refresh after a clear is never throttled.
    run(account.refresh(false));
    QVERIFY(account.hasAccount());
}

void TestAccountAndCatalog::aFailedFetchKeepsTheAccount()
{
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    run(account.refresh(true));
    QVERIFY(account.hasAccount());

    qmdev::CannedResponse failure;
    failure.status = 503;
    failure.body = R"({"error":{"message":"Accounts are resting."}})";
    // The failure serves one request only, so the third refresh succeeds and has to remove the
    // message again.
    fixture.service.addCannedResponse("GET", "/api/account", failure);
    run(account.refresh(true));
    QVERIFY(account.hasAccount());
    QCOMPARE(account.errorMessage(), std::optional<std::string>("Accounts are resting."));
    run(account.refresh(true));
    QVERIFY(!account.errorMessage());
}

void TestAccountAndCatalog::zeroRetentionForbidsSaving()
{
    test::ServiceFixture fixture;
    AccountModel account(*fixture.client);
    // Before the first answer the setting is unknown. Saving is then forbidden as well, although
    // zero retention is not reported as enabled.
    QVERIFY(!account.canSaveChats());
    QVERIFY(!account.zeroRetentionEnabled());
    auto settings = fixture.service.account();
    settings.zeroRetention = true;
    fixture.service.setAccount(settings);
    run(account.refresh(true));
    QVERIFY(account.zeroRetentionEnabled());
    QVERIFY(!account.canSaveChats());
    QCOMPARE(account.accountIDText(), QString::fromStdString(*settings.id));
}

void TestAccountAndCatalog::firstRefreshSelectsTheFirstAvailableModel()
{
    QVERIFY(m_folder.isValid());
    test::ServiceFixture fixture(APIClient::Limits{}, false);
    UserDefaults defaults(m_folder.filePath("first.conf"));
    CatalogStore catalog(*fixture.client, defaults);
    QVERIFY(!catalog.isAvailable("dev/echo"));
    // Nothing has been loaded yet, so no model counts as available and none can be selected.
    QVERIFY(!catalog.select("dev/echo"));

    fixture.service.setCatalog({{"models", {model("off", false), model("b", true), model("c", true)}}});
    run(catalog.refresh());
    // "off" comes first in the list but is unavailable, so the choice passes on to "b".
    QCOMPARE(catalog.selectedModelID(), std::optional<std::string>("b"));
    QVERIFY(!catalog.isAvailable("off"));
    QVERIFY(catalog.isAvailable("c"));

    // Nothing available: no selection.
    CatalogStore empty(*fixture.client, defaults);
    fixture.service.setCatalog({{"models", {model("off", false)}}});
    run(empty.refresh());
    // This store shares its defaults with the one above. A remembered model would come back here,
    // so the automatic choice of "b" must not have been saved.
    QVERIFY(!empty.selectedModelID());
    QVERIFY(!empty.errorMessage());
}

void TestAccountAndCatalog::selectionIsRememberedAndKeptAcrossRefreshes()
{
    test::ServiceFixture fixture(APIClient::Limits{}, false);
    UserDefaults defaults(m_folder.filePath("remembered.conf"));
    CatalogStore catalog(*fixture.client, defaults);
    run(catalog.refresh());
    QVERIFY(!catalog.select("dev/offline")); // listed, not available
    // A refused selection must leave the remembered model untouched; only a successful select()
    // writes it.
    QVERIFY(!defaults.string("lastUsedModel"));
    QVERIFY(catalog.select("dev/echo-small"));
    QCOMPARE(defaults.string("lastUsedModel"), std::optional<std::string>("dev/echo-small"));

    // The chosen model stays selected when the catalog marks it unavailable.
    fixture.service.setCatalog({{"models", {model("dev/echo", true), model("dev/echo-small", false)}}});
    QSignalSpy models(&catalog, &CatalogStore::modelsChanged);
    run(catalog.refresh());
    QCOMPARE(models.count(), 1);
    QCOMPARE(catalog.selectedModelID(), std::optional<std::string>("dev/echo-small"));
    QVERIFY(!catalog.isAvailable("dev/echo-small"));
    run(catalog.refresh()); // the same catalog again: nobody is told
    QCOMPARE(models.count(), 1);

    // After a restart the remembered choice comes back, even one the catalog no longer lists.
    defaults.setString("lastUsedModel", "gone/model");
    CatalogStore restarted(*fixture.client, defaults);
    run(restarted.refresh());
    QCOMPARE(restarted.selectedModelID(), std::optional<std::string>("gone/model"));
}

void TestAccountAndCatalog::aFailedLoadKeepsTheCatalog()
{
    test::ServiceFixture fixture(APIClient::Limits{}, false);
    UserDefaults defaults(m_folder.filePath("failed.conf"));
    CatalogStore catalog(*fixture.client, defaults);
    run(catalog.refresh());
    const auto models = catalog.models();
    QVERIFY(!models.empty());

    qmdev::CannedResponse broken;
    // The entry lacks the other fields, so the answer arrives but cannot be decoded. The earlier
    // models and the selection must both survive that.
    broken.body = R"({"models":[{"id":"x"}]})";
    fixture.service.addCannedResponse("GET", "/api/catalog", broken);
    run(catalog.refresh());
    QCOMPARE(catalog.errorMessage(), std::optional<std::string>("Quillmere returned an unreadable response."));
    QVERIFY(catalog.models() == models);
    QCOMPARE(catalog.selectedModelID(), std::optional<std::string>("dev/echo"));
    run(catalog.refresh());
    QVERIFY(!catalog.errorMessage());
}

QTEST_GUILESS_MAIN(TestAccountAndCatalog)
#include "tst_AccountAndCatalog.moc"

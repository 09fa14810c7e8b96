// test-needs: secret-service
// The token store against a real gnome-keyring on a private D-Bus session.

// Before Qt's headers: GLib uses names that Qt's keywords would replace.
#include <libsecret/secret.h>

#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Wire/ClientError.h"

#include "common/AwaitTask.h"

#include <QProcess>
#include <QTest>

using qm::ClientError;
using qm::KeychainAccess;
using qm::KeychainTokenStore;
using qm::ServerOrigin;

namespace {

const ServerOrigin localOrigin("http", "127.0.0.1", 8080);
const ServerOrigin otherOrigin("http", "localhost", 8080);

// Reads the keyring directly, past any store and its cache, so a check sees what is really saved.
// An empty optional means there is no such item. A failed read ends the program through qFatal, so
// it can't pass for a missing item.
std::optional<std::string> itemData(const std::string& service, const std::string& account)
{
    auto data = KeychainAccess::read(service, account);
    if (!data.ok())
        qFatal("keychain read failed: %s", data.error().description().c_str());
    return *data;
}

// What a screen lock or the user does to the login keyring; nothing here can show the unlock prompt.
void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection = service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                              SECRET_COLLECTION_NONE, nullptr, &error)
                                           : nullptr;
    int count = 0;
    if (collection) {
        // The list borrows the collection: g_list_free releases the list nodes alone, so the
        // collection still needs its own unref below.
        GList* objects = g_list_append(nullptr, collection);
        count = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (service)
        g_object_unref(service);
    // The count is checked as well as the error, because the default alias can point to no
    // collection without any error being set. In that case count stays 0 and the message is
    // "nothing locked".
    if (error || count != 1)
        qFatal("could not lock the keyring: %s", error ? error->message : "nothing locked");
}

// Waits for the task and unwraps awaitTask's answer, so the caller gets the store's own result
// with its ok() or error. The task is moved because a QCoro task can't be copied.
template <class T>
T await(QCoro::Task<T> task)
{
    return *qm::test::awaitTask(std::move(task));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they all share one keyring. Each test
// therefore uses a service name of its own, so items left by one can't change the outcome of
// another. A new test belongs before the locked keyring one, or its keyring calls will fail.
class TestKeychainTokenStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writeReadAndRemoveOneOriginsToken();
    void removeIfMatchingComparesExactly();
    void originsKeepSeparateItemsAndSurviveANewStore();
    void answersFromItsCacheUntilItWritesOrRemoves();
    void otherOriginsNeverTouchTheLegacyItem();
    void productionOriginMovesTheLegacyToken();
    void unreadableTokenDataIsAnInvalidResponse();
    void failsWithoutASecretService();
    void destroyingTheStoreMidCallStillAnswers();
    // Last: the keyring stays locked for the rest of the session.
    void aLockedKeyringFailsEveryOperation_data();
    void aLockedKeyringFailsEveryOperation();
};

void TestKeychainTokenStore::writeReadAndRemoveOneOriginsToken()
{
    KeychainTokenStore store(localOrigin, "test.roundtrip");
    // The account is spelled out in full because items are found by service and account: if its
    // format changed, tokens already saved would no longer be found.
    QCOMPARE(store.account(), std::string("desktop-session|http://127.0.0.1:8080"));
    QCOMPARE(store.origin(), localOrigin);

    auto empty = await(store.read());
    // No stored token is a successful read with an empty optional, which keeps "signed out" apart
    // from "could not look".
    QVERIFY(empty.ok());
    QVERIFY(!empty->has_value());

    QVERIFY(await(store.write("token-1")).ok());
    QCOMPARE(itemData("test.roundtrip", store.account()), std::optional<std::string>("token-1"));
    QVERIFY(await(store.write("token-2 ü")).ok()); // replaced in place
    QCOMPARE(await(store.read()).value(), std::optional<std::string>("token-2 ü"));

    QVERIFY(await(store.deleteToken()).ok());
    QVERIFY(!itemData("test.roundtrip", store.account()).has_value());
    QVERIFY(await(store.deleteToken()).ok()); // nothing there: still fine
    QVERIFY(!await(store.read()).value().has_value());
}

void TestKeychainTokenStore::removeIfMatchingComparesExactly()
{
    KeychainTokenStore store(localOrigin, "test.matching");
    auto absent = await(store.deleteIfMatching("t"));
    QVERIFY(absent.ok());
    // False means nothing was removed, and it is still a success. True is reserved for a token
    // that matched and was deleted.
    QCOMPARE(*absent, false);

    QVERIFY(await(store.write("Token")).ok());
    QCOMPARE(await(store.deleteIfMatching("token")).value(), false);
    QCOMPARE(itemData("test.matching", store.account()), std::optional<std::string>("Token"));

    // A fresh store must read the keychain before it compares.
    KeychainTokenStore fresh(localOrigin, "test.matching");
    QCOMPARE(await(fresh.deleteIfMatching("Token")).value(), true);
    QVERIFY(!itemData("test.matching", store.account()).has_value());
}

void TestKeychainTokenStore::originsKeepSeparateItemsAndSurviveANewStore()
{
    {
        // The inner block destroys both stores before the next one is made, so the token read
        // afterwards must come from the keyring and not from a cache.
        KeychainTokenStore local(localOrigin, "test.origins");
        KeychainTokenStore other(otherOrigin, "test.origins");
        QVERIFY(await(local.write("for-127")).ok());
        QVERIFY(await(other.write("for-localhost")).ok());
        QVERIFY(await(other.deleteToken()).ok());
    }
    KeychainTokenStore restarted(localOrigin, "test.origins");
    QCOMPARE(await(restarted.read()).value(), std::optional<std::string>("for-127"));
    QVERIFY(!itemData("test.origins", "desktop-session|http://localhost:8080").has_value());
}

void TestKeychainTokenStore::answersFromItsCacheUntilItWritesOrRemoves()
{
    KeychainTokenStore store(localOrigin, "test.cache");
    QVERIFY(await(store.write("mine")).ok());
    // Another process changes the item: the store keeps answering what it last saw.
    QVERIFY(KeychainAccess::write("theirs", "test.cache", store.account(), "test").ok());
    QCOMPARE(await(store.read()).value(), std::optional<std::string>("mine"));
    // The comparison uses the cached "mine", so "theirs" doesn't match although the keyring holds
    // exactly that at this moment.
    QCOMPARE(await(store.deleteIfMatching("theirs")).value(), false);

    // A removal leaves the cache known as empty.
    QVERIFY(await(store.deleteToken()).ok());
    QVERIFY(KeychainAccess::write("again", "test.cache", store.account(), "test").ok());
    // The keyring holds "again", yet the answer is no token: "known to be empty" is a cached state
    // of its own, different from "not read yet".
    QVERIFY(!await(store.read()).value().has_value());
}

void TestKeychainTokenStore::otherOriginsNeverTouchTheLegacyItem()
{
    // The legacy item is stored under the bare account "desktop-session", with no origin in it.
    // Read, write and delete for a local origin must all leave it as it was.
    QVERIFY(KeychainAccess::write("legacy", "test.legacy-local", "desktop-session", "test").ok());
    KeychainTokenStore store(localOrigin, "test.legacy-local");
    QVERIFY(!await(store.read()).value().has_value());
    QVERIFY(await(store.write("new")).ok());
    QVERIFY(await(store.deleteToken()).ok());
    QCOMPARE(itemData("test.legacy-local", "desktop-session"), std::optional<std::string>("legacy"));
}

void TestKeychainTokenStore::productionOriginMovesTheLegacyToken()
{
    const std::string service = "test.legacy-production";
    QVERIFY(KeychainAccess::write("old-token", service, "desktop-session", "test").ok());
    KeychainTokenStore store(ServerOrigin::production(), service);
    QCOMPARE(store.account(), "desktop-session|https://" + std::string(ServerOrigin::productionHost) + ":443");

    // One read does the whole move: it returns the token, saves it under the account with the
    // origin, and removes the old item.
    QCOMPARE(await(store.read()).value(), std::optional<std::string>("old-token"));
    QCOMPARE(itemData(service, store.account()), std::optional<std::string>("old-token"));
    QVERIFY(!itemData(service, "desktop-session").has_value());

    // Writing and removing also clear a legacy item that reappeared.
    QVERIFY(KeychainAccess::write("stale", service, "desktop-session", "test").ok());
    // Both items have to go. If the legacy one stayed, a new store's first read would move "stale"
    // back in and undo the removal.
    QVERIFY(await(store.deleteToken()).ok());
    QVERIFY(!itemData(service, "desktop-session").has_value());
    QVERIFY(!itemData(service, store.account()).has_value());
}

void TestKeychainTokenStore::unreadableTokenDataIsAnInvalidResponse()
{
    const std::string service = "test.unreadable";
    // C3 starts a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the data can't be
    // decoded.
    const std::string notUtf8("\xC3\x28", 2);
    QVERIFY(KeychainAccess::write(notUtf8, service, "desktop-session", "test").ok());
    KeychainTokenStore production(ServerOrigin::production(), service);
    auto legacy = await(production.read());
    QVERIFY(!legacy.ok());
    QCOMPARE(legacy.error().as<ClientError>()->code, ClientError::Code::invalidResponse);
    // Nothing was moved or removed.
    QCOMPARE(itemData(service, "desktop-session"), std::optional<std::string>(notUtf8));
    QVERIFY(!itemData(service, production.account()).has_value());

    KeychainTokenStore local(localOrigin, service);
    QVERIFY(KeychainAccess::write(notUtf8, service, local.account(), "test").ok());
    auto direct = await(local.read());
    QVERIFY(!direct.ok());
    QCOMPARE(direct.error().as<ClientError>()->code, ClientError::Code::invalidResponse);
}

void TestKeychainTokenStore::failsWithoutASecretService()
{
    // The test has two roles. In the child process the variable is set and the real checks run
    // here; the parent skips this block and starts that child.
    if (qEnvironmentVariableIsSet("QM_TEST_WITHOUT_SECRET_SERVICE")) {
        KeychainTokenStore store(localOrigin, "test.none");
        auto read = await(store.read());
        QVERIFY(!read.ok());
        QCOMPARE(read.error().as<ClientError>()->code, ClientError::Code::keychain);
        QCOMPARE(read.error().description(), std::string("The sign-in token could not be accessed in the keyring."));
        auto write = await(store.write("t"));
        QVERIFY(!write.ok());
        QCOMPARE(write.error().as<ClientError>()->code, ClientError::Code::keychain);
        return;
    }
    // libsecret keeps its first connection for the life of the process: check in a child that
    // never had a session bus.
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    // This makes the child take the branch above. Without it the child would start a child of its
    // own, and so on.
    environment.insert("QM_TEST_WITHOUT_SECRET_SERVICE", "1");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus");
    child.setProcessEnvironment(environment);
    // Passing the function name makes Qt Test run this one test in the child.
    child.start(QCoreApplication::applicationFilePath(), {"failsWithoutASecretService"});
    QVERIFY(child.waitForFinished(120000));
    // A Qt Test program exits with 0 when no test failed. Otherwise the child's output is shown as
    // the reason.
    QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
}

void TestKeychainTokenStore::aLockedKeyringFailsEveryOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addRow("read") << "read";
    QTest::addRow("remove") << "remove";
    QTest::addRow("remove if matching") << "remove if matching";
    QTest::addRow("write") << "write";
}

void TestKeychainTokenStore::aLockedKeyringFailsEveryOperation()
{
    QFETCH(QString, operation);
    // The function runs once per data row, so the flag must outlive a call. The item is written
    // before the lock, since a write would fail afterwards, and later rows skip both steps.
    static bool locked = false;
    if (!locked) {
        QVERIFY(KeychainAccess::write("kept", "test.locked", KeychainTokenStore(localOrigin).account(), "test").ok());
        lockDefaultCollection();
        locked = true;
    }
    // A stored token that cannot be read is not an absent one, and one that cannot be removed is
    // not removed.
    KeychainTokenStore store(localOrigin, "test.locked");
    // The store is new in every row, so it has no cached token and must go to the keyring. The
    // operations return different types, so each outcome is reduced to success or error for the
    // shared checks below.
    qm::Result<void> outcome;
    if (operation == "read") {
        auto read = await(store.read());
        outcome = read.ok() ? qm::Result<void>() : qm::Result<void>(read.error());
    } else if (operation == "remove") {
        outcome = await(store.deleteToken());
    } else if (operation == "remove if matching") {
        auto removed = await(store.deleteIfMatching("kept"));
        outcome = removed.ok() ? qm::Result<void>() : qm::Result<void>(removed.error());
    } else {
        // Any row name not matched above ends up here, so a new row needs its own branch.
        outcome = await(store.write("new"));
    }
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.error().as<ClientError>()->code, ClientError::Code::keychain);
    QCOMPARE(outcome.error().description(), std::string("The sign-in token could not be accessed in the keyring."));
}

// The store's owner lets go while calls run and wait: each caller still gets an answer (the running
// call finishes on the worker; one still queued is not made and ends with CancellationError).
void TestKeychainTokenStore::destroyingTheStoreMidCallStillAnswers()
{
    auto store = std::make_unique<KeychainTokenStore>(localOrigin, "com.quillmere.Tests.lifetime");
    // Copied now because the store is gone by the time the keyring is checked.
    const auto account = store->account();
    // QCoro tasks start when called, so both writes are already under way or queued when the store
    // is destroyed.
    auto write = store->write("first");
    auto queued = store->write("second");
    store.reset();
    const auto written = qm::test::awaitTask(std::move(write), std::chrono::seconds(30));
    const auto second = qm::test::awaitTask(std::move(queued), std::chrono::seconds(30));
    // Timing decides which of the two outcomes occurs, so both are accepted, but any other error
    // fails the test.
    QVERIFY(written->ok() || written->error().is<qm::CancellationError>());
    QVERIFY(second->ok() || second->error().is<qm::CancellationError>());
    // Whichever calls were made, the keyring holds what the answers say: a cancelled write left
    // nothing behind, and the calls ran in the order they were asked for.
    std::optional<std::string> expected;
    // The later write replaces the earlier one: both done gives "second", the first alone gives
    // "first", and neither leaves no item.
    if (written->ok()) expected = "first";
    if (second->ok()) expected = "second";
    // Rules out a second write that succeeded after the first was cancelled, which would mean the
    // order was not kept.
    QVERIFY(written->ok() || !second->ok());
    QCOMPARE(itemData("com.quillmere.Tests.lifetime", account), expected);
}

// Provides a QCoreApplication without needing a display; applicationFilePath() above depends on
// it.
QTEST_GUILESS_MAIN(TestKeychainTokenStore)
#include "tst_KeychainTokenStore.moc"

// test-needs: secret-service
// The local data keys against a real gnome-keyring on a private D-Bus session.

// Before Qt's headers: GLib uses names that Qt's keywords would replace.
#include <libsecret/secret.h>

#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"

#include <QTest>

#include <atomic>
#include <memory>

using namespace qm;

namespace {

const std::string service(KeychainLocalKeyStore::defaultService);

LocalAccountContext newAccount(const char* url = "https://example.com")
{
    return *LocalAccountContext::make(QUrl(url), Uuid::random());
}

std::optional<std::string> item(const LocalAccountContext& context)
{
    auto data = KeychainAccess::read(service, context.storageID());
    if (!data)
        qFatal("keyring read failed: %s", data.error().description().c_str());
    return *data;
}

void store(const LocalAccountContext& context, const std::string& bytes)
{
    if (!KeychainAccess::write(bytes, service, context.storageID(), "test"))
        qFatal("keyring write failed");
}

void remove(const LocalAccountContext& context)
{
    if (!KeychainAccess::remove(service, context.storageID()))
        qFatal("keyring removal failed");
}

bool isUnavailable(const Error& error)
{
    auto* local = error.as<LocalPrivacyError>();
    return local && local->kind == LocalPrivacyError::unavailable;
}

void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection = secrets ? secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                              SECRET_COLLECTION_NONE, nullptr, &error)
                                           : nullptr;
    int count = 0;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        count = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (secrets)
        g_object_unref(secrets);
    if (error || count != 1)
        qFatal("could not lock the keyring: %s", error ? error->message : "nothing locked");
}

} // namespace

class TestLocalKeyStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aNewAccountGetsOneStoredKeyServedFromTheCache()
    {
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        auto made = keys.key(context, true);
        QVERIFY(made.ok());
        QCOMPARE(made->size(), LocalKeyStore::keyBytes);
        QCOMPARE(item(context), std::optional<std::string>(*made));

        // Gone from the keyring behind the store's back: reads still come from this process's cache,
        // in every store object of the process.
        remove(context);
        KeychainLocalKeyStore another;
        QCOMPARE(*another.key(context, false), *made);
        QCOMPARE(*keys.key(context, false), *made);
    }

    void aReadNeverCreatesAKey()
    {
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        auto missing = keys.key(context, false);
        QVERIFY(!missing);
        QVERIFY(isUnavailable(missing.error()));
        QVERIFY(!item(context));
    }

    void aStoredValueOfTheWrongLengthIsNeverReplaced_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addRow("read") << false;
        QTest::addRow("write") << true;
    }
    void aStoredValueOfTheWrongLengthIsNeverReplaced()
    {
        QFETCH(bool, create);
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        const std::string sixteen(16, '\x07');
        store(context, sixteen);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto key = keys.key(context, create);
            QVERIFY(!key);
            QVERIFY(isUnavailable(key.error()));
        }
        QCOMPARE(item(context), std::optional<std::string>(sixteen));
    }

    void aReloadAsksTheKeyringAgain()
    {
        // Another process forgot the account (and its key) after this one took it: a reload must not
        // answer with the key that no longer exists anywhere else.
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        const std::string first = *keys.key(context, true);
        remove(context);
        QCOMPARE(*keys.key(context, true), first); // held, so the keyring is not asked
        auto gone = keys.reloadKey(context, false);
        QVERIFY(!gone);
        QVERIFY(isUnavailable(gone.error()));
        QVERIFY(!keys.key(context, false)); // and no longer held
        QVERIFY(!item(context));

        const std::string second = *keys.reloadKey(context, true);
        QVERIFY(second != first);
        QCOMPARE(item(context), std::optional<std::string>(second));
        QCOMPARE(*keys.key(context, false), second);

        // A key another process stored meanwhile is taken, not replaced, and held from then on.
        const std::string theirs(LocalKeyStore::keyBytes, '\x2A');
        store(context, theirs);
        QCOMPARE(*keys.reloadKey(context, true), theirs);
        QCOMPARE(item(context), std::optional<std::string>(theirs));
        QCOMPARE(*keys.key(context, false), theirs);
    }

    void theKeyringIsReadOncePerAccountAndProcess()
    {
        // A service of its own: no other case of this process has held its keys.
        auto reads = std::make_shared<std::atomic<int>>(0);
        KeyringCalls counted = KeyringCalls::secretService();
        counted.read = [reads, read = counted.read](const std::string& service, const std::string& account) {
            ++*reads;
            return read(service, account);
        };
        const std::string ownService = service + ".counted-" + Uuid::random().toString();
        KeychainLocalKeyStore keys(ownService, counted);
        KeychainLocalKeyStore another(ownService, counted);
        const auto context = newAccount();
        const std::string made = *keys.key(context, true);
        for (int round = 0; round < 5; ++round) {
            QCOMPARE(*keys.key(context, false), made);
            QCOMPARE(*another.key(context, true), made);
        }
        QCOMPARE(reads->load(), 1);
        QCOMPARE(*keys.reloadKey(context, false), made);
        QCOMPARE(reads->load(), 2);
        QVERIFY(keys.deleteKey(context).ok());
    }

    void originsAndAccountsKeepSeparateKeys()
    {
        KeychainLocalKeyStore keys;
        const auto context = newAccount("https://example.com");
        const auto otherServer = *LocalAccountContext::make(QUrl("https://example.com:8443"), context.accountID());
        const std::string a = *keys.key(context, true);
        const std::string b = *keys.key(otherServer, true);
        QVERIFY(a != b);
        QCOMPARE(item(context), std::optional<std::string>(a));
        QCOMPARE(item(otherServer), std::optional<std::string>(b));
    }

    void deletingRemovesTheItemAndTheCacheEntry()
    {
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        QVERIFY(keys.key(context, true).ok());
        QVERIFY(keys.deleteKey(context).ok());
        QVERIFY(!item(context));
        QVERIFY(!keys.key(context, false));
        QVERIFY(keys.deleteKey(context).ok()); // nothing left to remove
        QVERIFY(keys.deleteKey(newAccount()).ok());
    }

    // Last: the keyring stays locked for the rest of the session.
    void aRefusedDeletionStillClearsTheCache()
    {
        KeychainLocalKeyStore keys;
        const auto context = newAccount();
        QVERIFY(keys.key(context, true).ok());
        lockDefaultCollection();
        auto deleted = keys.deleteKey(context);
        QVERIFY(!deleted);
        QVERIFY(isUnavailable(deleted.error()));
        // Not answered from the cache: the locked keyring is asked, and refuses.
        auto key = keys.key(context, false);
        QVERIFY(!key);
        QVERIFY(isUnavailable(key.error()));
    }
};

QTEST_GUILESS_MAIN(TestLocalKeyStore)
#include "tst_LocalKeyStore.moc"

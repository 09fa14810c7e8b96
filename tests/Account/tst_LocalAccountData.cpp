// test-needs: secret-service
// The account's local data as the application opens, closes and forgets it: the three stores over
// one account folder, against real folders and a real gnome-keyring.

#include "QuillmereKit/Account/LocalAccountData.h"
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"

#include "common/AwaitTask.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <set>

using namespace qm;
using qm::test::awaitTask;
namespace fs = std::filesystem;

namespace {

// Takes LocalAccountData through writing, closing, forgetting and reopening, and checks the
// outcome in the stores' results, the folder on disk and the key in the keychain. Each test gets a
// new random account from init, so its folder and key start absent although the tests share one
// key store and data home. Store calls return tasks that awaitTask runs to their result. This
// helper turns such a result into a number QCOMPARE can show: -1 for success, the kind of a
// LocalPrivacyError, or 999 for another error.
template <class T>
int failure(const Result<T>& result)
{
    if (result)
        return -1;
    if (auto* local = result.error().template as<LocalPrivacyError>())
        return int(local->kind);
    return 999;
}

// An int rather than the enumerator, because QCOMPARE needs both sides to have the same type and
// failure returns int.
const int locked = LocalPrivacyError::locked;

Project project(std::string name)
{
    Project made;
    made.id = Uuid::random();
    made.name = std::move(name);
    return made;
}

Agent agent(std::string name)
{
    Agent made;
    made.id = Uuid::random();
    made.name = std::move(name);
    made.model = "model-a";
    return made;
}

// Reads the keychain directly instead of asking the stores. A failed read and a missing entry both
// give false.
bool hasKey(const LocalAccountContext& context)
{
    auto stored = KeychainAccess::read(std::string(KeychainLocalKeyStore::defaultService), context.storageID());
    return stored && *stored;
}

} // namespace

class TestLocalAccountData : public QObject {
    Q_OBJECT

private:
    // Built with its default service, the same one hasKey looks under; the two must agree or
    // hasKey would miss the stores' keys.
    std::shared_ptr<LocalKeyStore> m_keys = std::make_shared<KeychainLocalKeyStore>();
    LocalAccountContext m_context = *LocalAccountContext::make(QUrl("https://example.com"), Uuid::random());
    // Worked out on each call, so it follows m_context when init replaces it.
    fs::path folder() const { return ApplicationDataFolder::localDataRoot() / m_context.storageID(); }

private Q_SLOTS:
    // Qt Test calls this before each test function, which keeps one test's records and key out of
    // the next.
    void init() { m_context = *LocalAccountContext::make(QUrl("https://example.com"), Uuid::random()); }

    void theStoresShareOneAccountFolderUnderTheDataHome()
    {
        LocalAccountData data(std::nullopt, m_context, m_keys);
        QVERIFY(data.context() == m_context);
        QVERIFY(data.projects().context() == m_context);
        QVERIFY(data.agents().context() == m_context);
        QVERIFY(data.tasks().context() == m_context);
        QVERIFY(!fs::exists(folder())); // opening touches nothing

        QVERIFY(*awaitTask(data.projects().upsert(project("Research"))));
        QVERIFY(*awaitTask(data.agents().upsert(agent("Writer"))));
        // Even an empty list of runs must produce task-runs.qmenc, which is looked for below.
        QVERIFY(*awaitTask(data.tasks().saveRuns({})));
        // Spelled out from the environment rather than taken from localDataRoot, so that the
        // comparison tests the root itself.
        const fs::path expected = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Quillmere" / "Local"
            / m_context.storageID();
        QCOMPARE(QString::fromStdString(folder().string()), QString::fromStdString(expected.string()));
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(expected))
            names.insert(entry.path().filename().string());
        QVERIFY(names.count("agents.qmenc") == 1);
        QVERIFY(names.count("task-runs.qmenc") == 1);
        QVERIFY(names.count(".storage-lock") == 1);
        // Project files are counted by prefix: the one project saved above must give exactly one
        // such file.
        QCOMPARE(std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("project-"); }), 1);

        // A copy shares the stores: closing it closes them for every copy.
        LocalAccountData copy = data;
        awaitTask(copy.close());
        QVERIFY(data.projects().isClosed());
    }

    void closingTwiceIsHarmlessAndEveryStoreIsLocked()
    {
        LocalAccountData data(std::nullopt, m_context, m_keys);
        QVERIFY(*awaitTask(data.projects().upsert(project("Kept"))));
        awaitTask(data.close());
        awaitTask(data.close());
        // The star takes the store's Result out of what awaitTask returns; failure then reads the
        // error from it.
        QCOMPARE(failure(*awaitTask(data.projects().list())), locked);
        QCOMPARE(failure(*awaitTask(data.agents().load())), locked);
        QCOMPARE(failure(*awaitTask(data.tasks().load())), locked);
        // Forgetting a closed account's data is refused and removes nothing.
        QCOMPARE(failure(*awaitTask(data.forgetLocalData())), locked);
        QVERIFY(fs::exists(folder()));
        QVERIFY(hasKey(m_context));
    }

    void forgettingRemovesEveryStoresRecordsAndTheKey()
    {
        LocalAccountData data(std::nullopt, m_context, m_keys);
        QVERIFY(*awaitTask(data.projects().upsert(project("Research"))));
        QVERIFY(*awaitTask(data.agents().upsert(agent("Writer"))));
        QVERIFY(hasKey(m_context));
        QVERIFY(*awaitTask(data.forgetLocalData()));
        QVERIFY(!fs::exists(folder()));
        QVERIFY(!hasKey(m_context));
        // Forgetting also leaves this value's stores locked, so the account can be used again only
        // through a new LocalAccountData.
        QCOMPARE(failure(*awaitTask(data.projects().list())), locked);
        QCOMPARE(failure(*awaitTask(data.agents().load())), locked);
        QCOMPARE(failure(*awaitTask(data.tasks().load())), locked);

        // The account opened again starts empty and makes a new key on its first write.
        LocalAccountData again(std::nullopt, m_context, m_keys);
        QVERIFY((*awaitTask(again.projects().list()))->empty());
        QVERIFY((*awaitTask(again.agents().load()))->empty());
        // The two reads above have already run: reading an empty account must not create a key.
        QVERIFY(!hasKey(m_context));
        QVERIFY(*awaitTask(again.agents().upsert(agent("Fresh"))));
        QVERIFY(hasKey(m_context));
        QCOMPARE((*awaitTask(again.agents().load()))->size(), std::size_t(1));
    }

    void legacyAgentsOfTheDataFolderAreImportedOnce()
    {
        // An output stream does not create missing folders, so the data folder must exist before
        // the file is written.
        fs::create_directories(ApplicationDataFolder::location());
        const fs::path legacy = ApplicationDataFolder::location() / "agents.json";
        const Agent old = agent("From before");
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the import reads it.
        std::ofstream(legacy) << *encodeJson(Agent::listToJson({old}));

        LocalAccountData data(std::nullopt, m_context, m_keys);
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(legacy.string()));
        QVERIFY(*awaitTask(data.agents().importLegacy(url)));
        // The second import must fail with this kind, and the list below must still hold one agent
        // rather than a duplicate.
        QCOMPARE(failure(*awaitTask(data.agents().importLegacy(url))), int(LocalPrivacyError::invalidRecord));
        auto agents = awaitTask(data.agents().load());
        // Here one star reaches the Result, which must hold a value before the second star below
        // takes the list out of it.
        QVERIFY(*agents);
        QCOMPARE((*agents)->size(), std::size_t(1));
        QVERIFY((**agents)[0] == old);
        QVERIFY(fs::exists(legacy)); // the plain file is read, never changed
    }

    void theValueMayGoWhileItCloses()
    {
        // Held by pointer so the test can destroy the value while its operations are still
        // pending.
        auto data = std::make_unique<LocalAccountData>(std::nullopt, m_context, m_keys);
        QVERIFY(*awaitTask(data->projects().upsert(project("Kept"))));
        auto closing = data->close();
        // Requested after close but before either task is awaited. The close must win: forgetting
        // ends as locked and the folder stays.
        auto forgetting = data->forgetLocalData();
        data.reset(); // the stores live on in the running operations
        awaitTask(std::move(closing));
        QCOMPARE(failure(*awaitTask(std::move(forgetting))), locked);
        QVERIFY(fs::exists(folder()));
    }
};

// The guiless main still supplies a core application, and so an event loop, without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestLocalAccountData)
#include "tst_LocalAccountData.moc"

// test-needs: secret-service
// The project store against real folders and a real gnome-keyring. Where a case needs an operation to
// be in flight, the test itself holds the account folder's ".storage-lock", as another store of the
// account would, so the store's file work waits exactly there.

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Storage/StorageLock.h"

#include "common/AwaitTask.h"
#include "common/HeldStorageLock.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using qm::test::awaitTask;
using qm::test::HeldStorageLock;
namespace fs = std::filesystem;

namespace {

// These constants use the same int scale as failure(), so a data row can carry the expected
// outcome in a plain int column.
const int locked = LocalPrivacyError::locked;
const int corrupt = LocalPrivacyError::corrupt;
const int invalidRecord = LocalPrivacyError::invalidRecord;
const int quotaExceeded = LocalPrivacyError::quotaExceeded;
const int tooManyFiles = 100 + AttachmentError::tooMany;
const int duplicateName = 100 + AttachmentError::invalidLabel;

// -1 for success; a LocalPrivacyError's kind; 100 + an AttachmentError's kind; 999 for anything else.
template <class T>
int failure(const Result<T>& result)
{
    if (result)
        return -1;
    // The error's type depends on T, so the template keyword is needed for the compiler to read
    // as<...> as a template call.
    if (auto* local = result.error().template as<LocalPrivacyError>())
        return int(local->kind);
    if (auto* attachment = result.error().template as<AttachmentError>())
        return 100 + int(attachment->kind);
    return 999;
}

// Each call draws a new identifier, so two projects of the same name are still separate records.
// To update a record, a test must reuse the object it stored, or copy its id.
Project project(std::string name, std::string instructions = "")
{
    Project made;
    made.id = Uuid::random();
    made.name = std::move(name);
    made.instructions = std::move(instructions);
    return made;
}

AttachmentSnapshot file(std::string name, std::string text) { return {Uuid::random(), std::move(name), std::move(text)}; }

QStringList names(const std::vector<Project>& projects)
{
    QStringList list;
    for (const auto& project : projects)
        list << QString::fromStdString(project.name);
    return list;
}

// The project a load found; nullopt when there was none. A failed load fails the test.
std::optional<Project> loaded(ProjectStore& store, const Uuid& id)
{
    // One dereference gives the store's Result, the second the optional inside it. A failed load
    // ends the process through qFatal, because QVERIFY returns without a value and so can't be
    // used in a function that returns one.
    auto result = awaitTask(store.load(id));
    if (!*result)
        qFatal("load failed: %s", result->error().description().c_str());
    return **result;
}

} // namespace

// All cases share one temporary root and one key store. They stay apart because init() gives each
// case, and each data row, a new random account and with it a folder of its own.
class TestProjectStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::shared_ptr<LocalKeyStore> m_keys = std::make_shared<KeychainLocalKeyStore>();
    // This first value only makes the member valid: init() replaces it before any case runs.
    LocalAccountContext m_context = *LocalAccountContext::make(QUrl("https://example.com"), Uuid::random());

    fs::path root() const { return fs::path(m_temporary.path().toStdString()) / "Local"; }
    fs::path folder() const { return root() / m_context.storageID(); }
    // Each call builds another store over the same root, account and keys. Cases use this to show
    // that state comes from the disk and not from an earlier store's memory.
    std::unique_ptr<ProjectStore> openStore() const
    {
        return std::make_unique<ProjectStore>(root(), m_context, m_keys);
    }
    // Gives direct access to the account's encrypted records, around ProjectStore and its checks.
    // It must use the same root, context and keys as openStore(), or the store could not read what
    // put() writes.
    EncryptedLocalStorage records() const { return EncryptedLocalStorage(root(), m_context, m_keys); }
    // Plants a record that upsert would refuse, such as one under the wrong name or with a blank
    // project name. A QVERIFY that fails here returns only from put(): the case is marked as
    // failed, but its remaining lines still run.
    void put(const Project& value, const std::string& record) const
    {
        const auto storage = records();
        auto lock = storage.lock();
        QVERIFY(lock);
        QVERIFY(storage.write(*lock, value, record));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_temporary.isValid());
        m_context = *LocalAccountContext::make(QUrl("https://example.com"), Uuid::random());
    }

    void aNewAccountHasNoProjectsAndAPrivateFolder()
    {
        auto store = openStore();
        QVERIFY(!fs::exists(folder())); // opening touches nothing
        auto listed = awaitTask(store->list());
        QVERIFY(*listed);
        QVERIFY((*listed)->empty());
        // The struct keyword is required, since stat is also the name of a function.
        struct stat status {};
        // lstat reports on the entry itself, so a symbolic link to a private folder would not pass
        // for one. The mask 07777 keeps the set-id and sticky bits too, so equality with 0700 also
        // proves that none of those is set.
        QCOMPARE(::lstat(folder().c_str(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QVERIFY(fs::is_regular_file(folder() / ".storage-lock"));
        QCOMPARE(::lstat((folder() / ".storage-lock").c_str(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    }

    void projectsAreCreatedUpdatedAndDeleted()
    {
        auto store = openStore();
        Project first = project("Research", "Cite sources.");
        // One label has a folder part and one is a bare name, so the comparison after loading
        // covers both forms.
        first.importedFiles = {file("notes/plan.md", "# Plan\n"), file("glossary.txt", "term: meaning")};
        first.agentID = Uuid::random();
        QVERIFY(*awaitTask(store->upsert(first)));
        QVERIFY(fs::exists(folder() / (ProjectStore::recordName(first.id) + ".qmenc")));
        // The identifier is lower-cased whatever case toString() gives. The folder cases below
        // depend on this: a file with an upper-case UUID is not the one that a load opens.
        QCOMPARE(ProjectStore::recordName(first.id), "project-" + QString::fromStdString(first.id.toString()).toLower().toStdString());

        QVERIFY(loaded(*store, first.id) == first); // imported files, agent and all

        first.name = "Research 2";
        // The update shortens a list and clears an optional, so a store that merged the new value
        // into the old record would fail the comparison below.
        first.importedFiles.pop_back();
        first.agentID.reset();
        QVERIFY(*awaitTask(store->upsert(first)));
        // A fresh store of the same account reads the replaced record.
        store = openStore();
        QVERIFY(loaded(*store, first.id) == first);

        QVERIFY(*awaitTask(store->remove(first.id)));
        QVERIFY(!loaded(*store, first.id)); // no record: nothing
        QVERIFY(*awaitTask(store->remove(first.id)));              // a missing record is no error
        QVERIFY((*awaitTask(store->list()))->empty());
    }

    void listsAreSortedAsAFileManagerSortsNames()
    {
        auto store = openStore();
        // Plain byte order would give "Beta", "File 10", "File 9", "alpha". The expected order
        // ignores case and compares digits as numbers, which puts 9 before 10.
        for (const char* name : {"File 10", "alpha", "File 9", "Beta"})
            QVERIFY(*awaitTask(store->upsert(project(name))));
        auto listed = awaitTask(store->list());
        QVERIFY(*listed);
        QCOMPARE(names(**listed), (QStringList{"alpha", "Beta", "File 9", "File 10"}));
    }

    void projectsBreakingTheirLimitsAreRefusedFirst_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("expected");
        QTest::addRow("blank name") << 0 << invalidRecord;
        QTest::addRow("801-byte name") << 1 << invalidRecord;
        QTest::addRow("instructions over 16 KiB") << 2 << invalidRecord;
        QTest::addRow("21 imported files") << 3 << tooManyFiles;
        // This row breaks two limits at once to pin the order of the checks: the name's error must
        // win over the file count's.
        QTest::addRow("blank name and 21 files") << 4 << invalidRecord;
        QTest::addRow("two files of one name") << 5 << duplicateName;
    }
    void projectsBreakingTheirLimitsAreRefusedFirst()
    {
        QFETCH(int, shape);
        QFETCH(int, expected);
        Project bad = project("Project");
        if (shape == 0 || shape == 4)
            bad.name = " \n\t";
        if (shape == 1)
            bad.name = std::string(801, 'n');
        // 16,385 is 16 × 1024 + 1, a single byte over the limit.
        if (shape == 2)
            bad.instructions = std::string(16'385, 'i');
        if (shape == 3 || shape == 4) {
            // The names run from f0 to f20, all different, so the count is the only fault in the
            // list and the duplicate check can't be what refuses it.
            for (int index = 0; index < 21; ++index)
                bad.importedFiles.push_back(file("f" + std::to_string(index), "x"));
        }
        if (shape == 5)
            bad.importedFiles = {file("same.txt", "one"), file("same.txt", "two")};

        auto store = openStore();
        QCOMPARE(failure(*awaitTask(store->upsert(bad))), expected);
        QVERIFY(!fs::exists(folder())); // refused before any file work
        awaitTask(store->close());
        QCOMPARE(failure(*awaitTask(store->upsert(bad))), expected); // before the closed test, too
    }

    void recordFilesOfTheFolder_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("expected");
        // Listing reads every project record, while an upsert checks the file names but opens only
        // its own record. The two can therefore differ for the same stray file, so each has its
        // own expected column.
        QTest::addColumn<int>("upsertExpected");
        QTest::addRow("no UUID in the name") << "project-notes.qmenc" << corrupt << corrupt;
        // The last group has 11 digits where a UUID has 12, so the name starts like a record's but
        // holds no identifier.
        QTest::addRow("a UUID missing a digit") << "project-0f8e6c1a-3b2d-4e5f-8a9b-0c1d2e3f4a5.qmenc" << corrupt
                                                << corrupt;
        // Listed by its upper-case name, read by its lower-case one: not there. An upsert of another
        // project reads only its own record.
        QTest::addRow("a listed record gone on read")
            << "project-0F8E6C1A-3B2D-4E5F-8A9B-0C1D2E3F4A5B.qmenc" << corrupt << -1;
        QTest::addRow("another extension") << "project-notes.json" << -1 << -1;
        QTest::addRow("another store's record") << "agents.qmenc" << -1 << -1;
        QTest::addRow("a temporary file") << ".3F2504E0-4F89-11D3-9A0C-0305E82C3301.tmp" << -1 << -1;
    }
    void recordFilesOfTheFolder()
    {
        QFETCH(QString, fileName);
        QFETCH(int, expected);
        QFETCH(int, upsertExpected);
        auto store = openStore();
        // This upsert also creates the account folder. Without it the stream below would have no
        // directory to write in, and no stray file would exist.
        QVERIFY(*awaitTask(store->upsert(project("Kept"))));
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the listing starts. Its content is no valid record, so a listing that
        // succeeds can't have taken it for one.
        std::ofstream(folder() / fileName.toStdString()) << "x";

        auto listed = awaitTask(store->list());
        QCOMPARE(failure(*listed), expected);
        // The list may only be dereferenced on success. It must then hold just the real project,
        // with the stray file neither shown nor counted as an error.
        if (expected == -1)
            QCOMPARE(names(**listed), QStringList{"Kept"});
        // upsert lists the records first.
        QCOMPARE(failure(*awaitTask(store->upsert(project("New")))), upsertExpected);
    }

    void aRecordHoldingAnotherProjectIsCorrupt()
    {
        auto store = openStore();
        const Project stored = project("Stored");
        const Uuid named = Uuid::random();
        // The file is named after one identifier while the project inside carries another. Reads
        // must compare the two and not trust the file name.
        put(stored, ProjectStore::recordName(named));

        QCOMPARE(failure(*awaitTask(store->list())), corrupt);
        QCOMPARE(failure(*awaitTask(store->load(named))), corrupt);
        // The replacement is valid in itself and matches the record's name. It is still refused,
        // because upsert reads the record already there first and does not overwrite one it finds
        // corrupt.
        Project replacement = stored;
        replacement.id = named;
        QCOMPARE(failure(*awaitTask(store->upsert(replacement))), corrupt);
        // Joining a chat to it finds no project of that identifier.
        QCOMPARE(failure(*awaitTask(store->associateSavedChat(named, Uuid::random(), true, {}))), invalidRecord);
    }

    void aStoredProjectBreakingItsLimitsFailsTheWholeList()
    {
        auto store = openStore();
        QVERIFY(*awaitTask(store->upsert(project("Good"))));
        Project bad = project("");
        // Written through put(), since upsert would refuse the empty name. The good project beside
        // it does not rescue the listing: a single bad record fails the whole call instead of
        // being left out.
        put(bad, ProjectStore::recordName(bad.id));
        QCOMPARE(failure(*awaitTask(store->list())), invalidRecord);
        QCOMPARE(failure(*awaitTask(store->load(bad.id))), invalidRecord);
    }

    void anAccountHoldsAtMostOneHundredProjects()
    {
        auto store = openStore();
        std::vector<Project> stored;
        for (int index = 0; index < 100; ++index) {
            stored.push_back(project("P" + std::to_string(index)));
            QVERIFY(*awaitTask(store->upsert(stored.back())));
        }
        // The limit applies to new records only. The rename below succeeds with the account full,
        // because it replaces record 42 and leaves the count at 100.
        QCOMPARE(failure(*awaitTask(store->upsert(project("One too many")))), quotaExceeded);
        stored[42].name = "Renamed";
        QVERIFY(*awaitTask(store->upsert(stored[42])));
        QCOMPARE((*awaitTask(store->list()))->size(), std::size_t(100));

        // A 101st record file put there by other means makes the folder unreadable as projects.
        const Project extra = project("Extra");
        put(extra, ProjectStore::recordName(extra.id));
        QCOMPARE(failure(*awaitTask(store->list())), quotaExceeded);
    }

    void savedChatsJoinOnlyThroughTheirOwnOperations()
    {
        auto store = openStore();
        const Uuid chat = Uuid::random();
        Project withChats = project("With chats");
        withChats.savedChatIDs = {chat};
        QCOMPARE(failure(*awaitTask(store->upsert(withChats))), invalidRecord); // a new project has none
        // A refusal must leave no trace: the record file of the rejected project was never
        // created.
        QVERIFY(!fs::exists(folder() / (ProjectStore::recordName(withChats.id) + ".qmenc")));

        Project plain = project("Plain");
        QVERIFY(*awaitTask(store->upsert(plain)));
        QVERIFY(*awaitTask(store->associateSavedChat(plain.id, chat, true, LocalRetentionPolicy{false})));
        // Joining the same chat twice succeeds both times, and the set compared below still holds
        // it once, so a caller may repeat the operation.
        QVERIFY(*awaitTask(store->associateSavedChat(plain.id, chat, true, LocalRetentionPolicy{false})));
        Project joined = *loaded(*store, plain.id);
        QCOMPARE(joined.savedChatIDs, std::set<Uuid>{chat});

        // An update may not add or drop saved chats, even with everything else unchanged.
        QCOMPARE(failure(*awaitTask(store->upsert(plain))), invalidRecord);
        Project added = joined;
        added.savedChatIDs.insert(Uuid::random());
        QCOMPARE(failure(*awaitTask(store->upsert(added))), invalidRecord);
        joined.name = "Renamed";
        QVERIFY(*awaitTask(store->upsert(joined))); // the same set: fine

        QVERIFY(*awaitTask(store->removeSavedChat(plain.id, chat)));
        QVERIFY(loaded(*store, plain.id)->savedChatIDs.empty());
        QVERIFY(*awaitTask(store->removeSavedChat(plain.id, chat))); // absent: no change
    }

    void associationNeedsASavedChatAnAccountThatKeepsThemAndAProject_data()
    {
        QTest::addColumn<bool>("saveSucceeded");
        QTest::addColumn<bool>("zeroDataRetention");
        QTest::addColumn<bool>("projectExists");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("expected");
        QTest::addRow("joined") << true << false << true << false << -1;
        QTest::addRow("save failed") << false << false << true << false << invalidRecord;
        QTest::addRow("zero data retention") << true << true << true << false << invalidRecord;
        // This row and the next give invalidRecord, though a closed store alone gives locked, as
        // the last row shows. The save result and the retention policy are therefore checked
        // before the closed state.
        QTest::addRow("save failed on a closed store") << false << false << true << true << invalidRecord;
        QTest::addRow("zero data retention on a closed store") << true << true << true << true << invalidRecord;
        QTest::addRow("no such project") << true << false << false << false << invalidRecord;
        QTest::addRow("closed") << true << false << true << true << locked;
    }
    void associationNeedsASavedChatAnAccountThatKeepsThemAndAProject()
    {
        QFETCH(bool, saveSucceeded);
        QFETCH(bool, zeroDataRetention);
        QFETCH(bool, projectExists);
        QFETCH(bool, closed);
        QFETCH(int, expected);
        auto store = openStore();
        const Project plain = project("Plain");
        if (projectExists)
            QVERIFY(*awaitTask(store->upsert(plain)));
        if (closed)
            awaitTask(store->close());
        // The chat's identifier is random and no chat was ever stored under it, yet the "joined"
        // row succeeds. The association relies on the caller's saveSucceeded flag and does not
        // look the chat up.
        QCOMPARE(failure(*awaitTask(store->associateSavedChat(plain.id, Uuid::random(), saveSucceeded,
                                                              LocalRetentionPolicy{zeroDataRetention}))),
                 expected);
    }

    void removingAChatFromAMissingProjectWritesNothing()
    {
        auto store = openStore();
        const Uuid missing = Uuid::random();
        // Removing a chat from a project that doesn't exist counts as success, since the chat is
        // not in it either way. It must not create an empty project record as a side effect.
        QVERIFY(*awaitTask(store->removeSavedChat(missing, Uuid::random())));
        QVERIFY(!fs::exists(folder() / (ProjectStore::recordName(missing) + ".qmenc")));
    }

    void aClosedStoreIsLocked()
    {
        auto store = openStore();
        const Project kept = project("Kept");
        QVERIFY(*awaitTask(store->upsert(kept)));
        awaitTask(store->close());
        QVERIFY(store->isClosed());
        QCOMPARE(failure(*awaitTask(store->list())), locked);
        QCOMPARE(failure(*awaitTask(store->load(kept.id))), locked);
        QCOMPARE(failure(*awaitTask(store->upsert(kept))), locked);
        QCOMPARE(failure(*awaitTask(store->removeSavedChat(kept.id, Uuid::random()))), locked);
        QCOMPARE(failure(*awaitTask(store->remove(kept.id))), locked);
        // Even forgetting is refused once the store is closed, which is why the record file must
        // still exist at the end.
        QCOMPARE(failure(*awaitTask(store->forgetLocalData())), locked);
        awaitTask(store->close()); // again: harmless
        QVERIFY(fs::exists(folder() / (ProjectStore::recordName(kept.id) + ".qmenc"))); // nothing removed
    }

    void workQueuedBeforeCloseRunsButReportsLocked()
    {
        auto store = openStore();
        const Project queued = project("Queued");
        // The order matters: the lock is taken before the upsert starts, so its file work can't
        // finish early, and released only after close() has been called.
        HeldStorageLock held(folder());
        auto upsert = store->upsert(queued);
        QVERIFY(HeldStorageLock::workerIsWaiting());
        // close() marks the store closed at once, while its task is still waiting for the queued
        // work. The check on the next line runs before the lock is released.
        auto closing = store->close();
        QVERIFY(store->isClosed());
        held.release();
        QCOMPARE(failure(*awaitTask(std::move(upsert))), locked);
        awaitTask(std::move(closing));
        // The write stands: a new store of the account finds it.
        auto reopened = openStore();
        QVERIFY(loaded(*reopened, queued.id) == queued);
    }

    void destroyingTheStoreWhileItWorks_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addRow("list") << 0;
        QTest::addRow("upsert") << 1;
        QTest::addRow("forget") << 2;
        QTest::addRow("close") << 3;
    }
    void destroyingTheStoreWhileItWorks()
    {
        QFETCH(int, operation);
        auto store = openStore();
        HeldStorageLock held(folder());
        // The tasks are declared outside the branches so that they outlive the store. A row starts
        // only those it needs, and the conditions below must match, so that no task that was never
        // started is awaited.
        QCoro::Task<Result<void>> pending;
        QCoro::Task<Result<std::vector<Project>>> listing;
        QCoro::Task<void> closing;
        if (operation == 0 || operation == 3)
            listing = store->list();
        if (operation == 1)
            pending = store->upsert(project("Late"));
        if (operation == 2)
            pending = store->forgetLocalData();
        if (operation == 3)
            closing = store->close(); // waits behind the listing
        QVERIFY(HeldStorageLock::workerIsWaiting());
        // The store goes while its worker is still blocked on the lock. Releasing first could let
        // the work finish before the destruction, and the case would then test nothing.
        store.reset();
        held.release();
        if (operation == 0 || operation == 3)
            QCOMPARE(failure(*awaitTask(std::move(listing))), locked);
        if (operation == 3)
            awaitTask(std::move(closing));
        if (operation == 1 || operation == 2)
            QCOMPARE(failure(*awaitTask(std::move(pending))), locked);
    }

    void forgettingRemovesTheFolderAndKeyAndCloses()
    {
        auto store = openStore();
        QVERIFY(*awaitTask(store->upsert(project("Gone"))));
        // The key lies in the keyring under the storage ID that also names the account's folder.
        // Checking that it is there now gives the later check of its absence a meaning.
        QVERIFY(*KeychainAccess::read(std::string(KeychainLocalKeyStore::defaultService), m_context.storageID()));
        QVERIFY(*awaitTask(store->forgetLocalData()));
        QVERIFY(!fs::exists(folder()));
        QVERIFY(!*KeychainAccess::read(std::string(KeychainLocalKeyStore::defaultService), m_context.storageID()));
        QVERIFY(store->isClosed());
        QCOMPARE(failure(*awaitTask(store->list())), locked);

        // The account starts again empty, under a new key.
        auto fresh = openStore();
        QVERIFY((*awaitTask(fresh->list()))->empty());
        QVERIFY(*awaitTask(fresh->upsert(project("Again"))));
        QCOMPARE((*awaitTask(fresh->list()))->size(), std::size_t(1));
    }

    void theStoreBelongsToItsAccount()
    {
        auto store = openStore();
        QVERIFY(store->context() == m_context);
        QVERIFY(*awaitTask(store->upsert(project("Mine"))));
        // Another account on the same root sees nothing of it.
        const auto other = *LocalAccountContext::make(QUrl("https://example.com"), Uuid::random());
        // Root, server and key store are the same, and only the random account UUID differs. That
        // alone must give another storage ID, and so another folder.
        ProjectStore theirs(root(), other, m_keys);
        QVERIFY((*awaitTask(theirs.list()))->empty());
    }
};

// This main creates a core application without a GUI: the cases need an event loop to await tasks,
// but no display.
QTEST_GUILESS_MAIN(TestProjectStore)
#include "tst_ProjectStore.moc"

// test-needs: secret-service
// The agent store against real account folders and a real gnome-keyring. Some cases run copies of
// this program as separate processes ("--child ..."): writers that change the list at the same
// time, and a writer killed at random points.

#include "QuillmereKit/Scheduling/AgentStore.h"

#include "Scheduling/StoreTesting.h"

#include <QTest>

#include <iostream>

using namespace qm;
using namespace qm::test;

namespace {

// Held as plain ints so that they can be compared with what failure() gives and stored in int
// columns beside outcomes such as succeeded.
const int locked = LocalPrivacyError::locked;
const int corrupt = LocalPrivacyError::corrupt;
const int invalidRecord = LocalPrivacyError::invalidRecord;

// The name comes first here because these tests tell agents apart by name. Each call without an id
// makes a new one, so such an agent is appended by upsert and never replaces another.
Agent agent(std::string name = "Researcher", Uuid id = Uuid::random())
{
    return Agent{id, std::move(name), "Be thorough.", "vendor/model", std::nullopt, std::nullopt};
}

// Keeps the order of the list, so comparing the result checks both which agents are there and
// where they stand.
std::vector<std::string> names(const std::vector<Agent>& agents)
{
    std::vector<std::string> result;
    for (const Agent& a : agents)
        result.push_back(a.name);
    return result;
}

// --- the child processes -------------------------------------------------------------------------

// The label is the prefix of the agents' names; "upsert" takes a count after it.
int childMain(const StoreChild& child)
{
    // The label may end in a space, as in "first ", which gives names such as "first 0". The
    // parent tests build the same strings, so both sides must change together.
    const std::string& prefix = child.label;
    AgentStore store(child.root, child.context, keyring());
    if (child.mode == "upsert") {
        // Adds `count` agents one by one, each a read-change-write under the folder's lock.
        const int count = std::atoi(child.more.at(0).c_str());
        // std::endl flushes, which matters because output to a pipe is buffered and the parent
        // would otherwise wait for a word that never arrives. The getline below then holds this
        // writer until it gets its line, so that writers can be let go together.
        std::cout << "ready" << std::endl;
        std::string go;
        std::getline(std::cin, go);
        for (int i = 0; i < count; ++i) {
            // Each upsert is awaited before the next begins, so this writer's agents land in
            // rising order however another process interleaves with it.
            if (!awaitTask(store.upsert(agent(prefix + std::to_string(i))))->ok())
                return 1;
        }
        return 0;
    }
    if (child.mode == "churn") {
        // Grows the list from empty without end (starting over at 100); the test kills it somewhere
        // in a write.
        for (int i = 0;; ++i) {
            // At i = 0 this clears what an earlier killed writer left, and at i = 100 it clears
            // the full list before "agent 0" is added again. Without it the 101st agent would be
            // refused and the child would exit with 1.
            if (i % 100 == 0 && !awaitTask(store.save({}))->ok())
                return 1;
            if (!awaitTask(store.upsert(agent(prefix + std::to_string(i % 100))))->ok())
                return 1;
            // Announced once, after the first upsert has finished, so the kill falls on a store
            // that is already set up and not on the start of the program.
            if (i == 0)
                std::cout << "ready" << std::endl;
        }
    }
    // An unknown mode gets its own exit code, distinct from the 1 of a failed operation.
    return 2;
}

} // namespace

// QObject has to be the first base for moc. StoreFolders supplies the folders and the account
// context that the cases share.
class TestAgentStore : public QObject, private StoreFolders {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before each test function and again before each data row, and skips the
    // test if it fails. The cases count on an account with nothing stored, so none may rely on
    // what another left.
    void init() { QVERIFY(startCase()); }

    void aNewAccountLoadsEmptyAndTheFirstUpsertWritesOne()
    {
        AgentStore store(root(), m_context, keyring());
        QVERIFY(store.context() == m_context);
        // This is the plain file in the root, the one importLegacy reads in the cases below. The
        // sealed record is a different file, agents.qmenc in the account's folder.
        QCOMPARE(store.fileURL(), root() / "agents.json");
        // Loading from a new account is not an error: it gives an empty list, and creates the
        // folder and its lock file.
        const auto empty = awaitTask(store.load());
        QVERIFY(empty->ok() && (*empty)->empty());
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(folder() / ".storage-lock"), mode_t(0600));
        // The comparison is with the full set of names, so a load that wrote an empty record or
        // any other file would fail here.
        QCOMPARE(entries(folder()), std::set<std::string>{".storage-lock"});

        const Agent first = agent("First");
        QCOMPARE(failure(*awaitTask(store.upsert(first))), succeeded);
        // Reads the record past the store, to fix the stored form itself: keys in alphabetical
        // order and no key for an unset optional. The id is random, so the expected text is put
        // together from it.
        const auto stored = storedJson(root(), m_context, "agents");
        QVERIFY(stored);
        QCOMPARE(stored->dump(), std::string("[{\"id\":\"" + first.id.toString()
                                             + "\",\"instructions\":\"Be thorough.\",\"model\":\"vendor/model\","
                                               "\"name\":\"First\"}]"));
        const auto loaded = awaitTask(store.load());
        QVERIFY(loaded->ok());
        QCOMPARE((*loaded)->size(), std::size_t(1));
        QVERIFY((*loaded)->front() == first);
    }

    void upsertReplacesInPlaceOrAppends()
    {
        AgentStore store(root(), m_context, keyring());
        const Agent a = agent("A"), b = agent("B"), c = agent("C");
        QVERIFY(awaitTask(store.save({a, b, c}))->ok());
        // The copy keeps b's id, which is what makes the upsert a replacement. B stands in the
        // middle, so moving it to the end would be noticed.
        Agent changed = b;
        changed.name = "B2";
        changed.temperature = 0.5;
        changed.projectID = Uuid::random();
        QVERIFY(awaitTask(store.upsert(changed))->ok());
        QVERIFY(awaitTask(store.upsert(agent("D")))->ok());
        const auto loaded = awaitTask(store.load());
        QVERIFY(loaded->ok());
        QCOMPARE(names(**loaded), (std::vector<std::string>{"A", "B2", "C", "D"}));
        // Compares the whole agent, so the temperature and project set above must survive the
        // round trip as well as the name.
        QVERIFY((**loaded)[1] == changed);
    }

    void refusalsLeaveTheRecordAsItWas_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("valid");
        // The row names are also the input: the test picks the size or the temperature out of the
        // text, so a renamed row changes what is tested.
        for (const char* refused : {"101st", "repeated id", "blank name", "name of 801 bytes", "model of 257 bytes",
                                    "instructions of 16385 bytes", "temperature 2.0001", "temperature -0.1",
                                    "temperature infinity", "temperature NaN"})
            QTest::addRow("%s", refused) << refused << false;
        for (const char* accepted : {"name of 800 bytes", "instructions of 16384 bytes", "model of one blank",
                                     "temperature 0", "temperature 2"})
            QTest::addRow("%s", accepted) << accepted << true;
    }
    void refusalsLeaveTheRecordAsItWas()
    {
        QFETCH(QString, variant);
        QFETCH(bool, valid);
        AgentStore store(root(), m_context, keyring());
        std::vector<Agent> list;
        // The list is filled to its limit of 100. The accepted rows can then succeed only by
        // replacing an agent, and the "101st" row fails only because it brings a new id.
        for (int i = 0; i < 100; ++i)
            list.push_back(agent("Agent " + std::to_string(i)));
        QVERIFY(awaitTask(store.save(list))->ok());
        // Each write seals the record afresh, so equal bytes prove that nothing was written at
        // all, not merely that the content stayed the same.
        const std::string before = fileBytes(folder() / "agents.qmenc");

        Agent candidate = agent();
        if (variant != "101st")
            candidate.id = list[5].id; // replaces one, so only the field is judged
        if (variant == "repeated id") {
            // The replaced agent's id is fine; a list that repeats one is not.
            std::vector<Agent> repeated = list;
            // Appending the first agent and dropping the second keeps the count at 100, so the
            // refusal can only come from the repeated id and not from the limit.
            repeated.push_back(list[0]);
            repeated.erase(repeated.begin() + 1);
            QCOMPARE(failure(*awaitTask(store.save(repeated))), invalidRecord);
            QCOMPARE(fileBytes(folder() / "agents.qmenc"), before);
            return;
        }
        if (variant == "blank name")
            candidate.name = " \n";
        // Takes the third word. Rows with fewer words, such as "temperature 2", give 0, which none
        // of their branches use.
        const int size = variant.section(' ', 2, 2).toInt(); // "name of 801 bytes": 801
        if (variant.startsWith("name of ")) {
            candidate.name.clear();
            for (int i = 0; i < 400; ++i)
                candidate.name += "\u00e9";
            // The 400 characters above take 800 bytes, so 801 adds one 'x' and 800 adds none.
            candidate.name += std::string(std::size_t(size - 800), 'x');
        }
        if (variant == "model of 257 bytes")
            candidate.model = std::string(257, 'm');
        if (variant == "model of one blank")
            candidate.model = " ";
        if (variant.startsWith("instructions of "))
            candidate.instructions = std::string(std::size_t(size), 'i');
        if (variant.startsWith("temperature ")) {
            // The prefix "temperature " is 12 characters long, so "temperature 2.0001" leaves
            // "2.0001".
            const QString t = variant.mid(12);
            candidate.temperature = t == "infinity" ? std::numeric_limits<double>::infinity()
                : t == "NaN"                        ? std::numeric_limits<double>::quiet_NaN()
                                                    : t.toDouble();
        }
        const auto result = awaitTask(store.upsert(candidate));
        if (valid) {
            QCOMPARE(failure(*result), succeeded);
            // The accepted side is checked against the same bytes, so an upsert that reported
            // success without writing would be caught.
            QVERIFY(fileBytes(folder() / "agents.qmenc") != before);
        } else {
            QCOMPARE(failure(*result), invalidRecord);
            QCOMPARE(fileBytes(folder() / "agents.qmenc"), before);
        }
    }

    void deletingAnUnknownAgentRewritesTheSameList()
    {
        AgentStore store(root(), m_context, keyring());
        const Agent a = agent("A"), b = agent("B");
        QVERIFY(awaitTask(store.save({a, b, agent("C")}))->ok());
        const std::string before = fileBytes(folder() / "agents.qmenc");
        // An unknown id is no error, so a caller may delete an agent that is already gone.
        QVERIFY(awaitTask(store.deleteAgent(Uuid::random()))->ok());
        QVERIFY(fileBytes(folder() / "agents.qmenc") != before); // written again, sealed afresh
        QCOMPARE(names(**awaitTask(store.load())), (std::vector<std::string>{"A", "B", "C"}));
        QVERIFY(awaitTask(store.deleteAgent(b.id))->ok());
        QCOMPARE(names(**awaitTask(store.load())), (std::vector<std::string>{"A", "C"}));
    }

    void aRecordThatDoesNotVerifyIsNeverOverwritten()
    {
        AgentStore store(root(), m_context, keyring());
        QVERIFY(awaitTask(store.save({agent("A")}))->ok());
        std::string damaged = fileBytes(folder() / "agents.qmenc");
        // Flips one bit in the middle of the file and keeps its length, so only a check of the
        // content can notice.
        damaged[damaged.size() / 2] ^= 0x01;
        writeFile(folder() / "agents.qmenc", damaged);
        QCOMPARE(failure(*awaitTask(store.load())), corrupt);
        // Even save, which replaces the whole list and does not need the old one, is refused.
        // Otherwise the first write after damage would destroy data that might still be recovered.
        QCOMPARE(failure(*awaitTask(store.save({agent("B")}))), corrupt);
        QCOMPARE(failure(*awaitTask(store.upsert(agent("B")))), corrupt);
        QCOMPARE(failure(*awaitTask(store.deleteAgent(Uuid::random()))), corrupt);
        QCOMPARE(fileBytes(folder() / "agents.qmenc"), damaged);
    }

    void storedListsBeyondTheLimitsDoNotLoad_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("repeat");
        QTest::addRow("101 agents") << 101 << false;
        QTest::addRow("a repeated id") << 2 << true;
    }
    void storedListsBeyondTheLimitsDoNotLoad()
    {
        QFETCH(int, count);
        QFETCH(bool, repeat);
        std::vector<Agent> list;
        for (int i = 0; i < count; ++i)
            list.push_back(agent());
        // A row that repeats needs a count of at least 2, since index 1 is written here.
        if (repeat)
            list[1].id = list[0].id;
        // Stores the list without going through AgentStore, whose own save would refuse it.
        putJson(root(), m_context, "agents", Agent::listToJson(list));
        AgentStore store(root(), m_context, keyring());
        // The record opens and decodes properly but its content breaks the list rules, so the
        // answer is invalidRecord and not corrupt.
        QCOMPARE(failure(*awaitTask(store.load())), invalidRecord);
    }

    void optionalFieldsStayOutOfTheRecord()
    {
        // Puts in a record with an unknown key and without the two optionals, to see what a load
        // followed by a save makes of it.
        putJson(root(), m_context, "agents",
                *parseJson(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"A","instructions":"",)"
                           R"("model":"m","colour":"red"}])"));
        AgentStore store(root(), m_context, keyring());
        const auto loaded = awaitTask(store.load());
        QVERIFY(loaded->ok());
        QVERIFY(!(**loaded)[0].temperature && !(**loaded)[0].projectID);
        QVERIFY(awaitTask(store.save(**loaded))->ok());
        const auto stored = storedJson(root(), m_context, "agents");
        // The unknown "colour" is gone and no null has been added for the optionals. Saving a
        // loaded list therefore drops keys that Agent does not know.
        QCOMPARE(stored->dump(), std::string(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","instructions":"",)"
                                             R"("model":"m","name":"A"}])"));
        // Saving an empty list keeps a record that holds "[]". Removing the record is the job of
        // forgetLocalData.
        QVERIFY(awaitTask(store.save({}))->ok());
        QCOMPARE(storedJson(root(), m_context, "agents")->dump(), std::string("[]"));
    }

    void importsALegacyFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("content"); // "%1": an id already stored
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("count");
        // "%2" and "%3" become two new random ids. The second agent's temperature is the integer
        // 1, which must be accepted as a number.
        const QString legacy = R"([{"id":"%2","name":"Old one","instructions":"i","model":"m"},)"
                               R"({"id":"%3","name":"Old two","instructions":"i","model":"m","temperature":1}])";
        QTest::addRow("new agents appended") << "agents.json" << legacy << succeeded << 3;
        // One clash refuses the whole file: the count stays at 1, so "Old one" is not taken in
        // although its own id is new.
        QTest::addRow("one id already stored") << "agents.json" << QString(legacy).replace("%3", "%1") << invalidRecord
                                               << 1;
        QTest::addRow("ids repeated inside the file") << "agents.json" << QString(legacy).replace("%3", "%2")
                                                      << invalidRecord << 1;
        // The file name has to match exactly. The content of this row and the next is the same as
        // in the row that succeeds.
        QTest::addRow("other letter case") << "Agents.json" << legacy << invalidRecord << 1;
        QTest::addRow("a further extension") << "agents.json.bak" << legacy << invalidRecord << 1;
        QTest::addRow("not a list") << "agents.json" << R"({"agents":[]})" << decodingFailure << 1;
        QTest::addRow("not JSON") << "agents.json" << "[{" << decodingFailure << 1;
        // Empty content means that no file is written at all.
        QTest::addRow("missing file") << "agents.json" << QString() << workspaceRefusal << 1;
        // The link points to a valid empty list, so the refusal is about the link and not about
        // what it leads to.
        QTest::addRow("a link") << "agents.json" << "link" << workspaceRefusal << 1;
        // The file alone is within the limit, but with the one stored agent the list would reach
        // 101.
        QTest::addRow("limits counted with the stored ones") << "agents.json" << "100 agents" << invalidRecord << 1;
    }
    void importsALegacyFile()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, content);
        QFETCH(int, outcome);
        QFETCH(int, count);
        AgentStore store(root(), m_context, keyring());
        const Agent stored = agent("Stored");
        QVERIFY(awaitTask(store.save({stored}))->ok());
        // Each row gets a folder named after its tag, so files with the same name do not meet.
        const fs::path legacyFolder = scratch() / QTest::currentDataTag();
        const fs::path file = legacyFolder / fileName.toStdString();
        if (content == "link") {
            writeFile(legacyFolder / "real.json", "[]");
            fs::create_symlink(legacyFolder / "real.json", file);
        } else if (content == "100 agents") {
            std::vector<Agent> hundred;
            for (int i = 0; i < 100; ++i)
                hundred.push_back(agent());
            writeFile(file, Agent::listToJson(hundred).dump());
        } else if (!content.isEmpty()) {
            // replace() changes every occurrence, so in the row where "%3" was turned into "%2"
            // both agents get the same id. The inserted ids contain no percent sign and cannot be
            // hit by a later replacement.
            const QString text = QString(content)
                                     .replace("%1", QString::fromStdString(stored.id.toString()))
                                     .replace("%2", QString::fromStdString(Uuid::random().toString()))
                                     .replace("%3", QString::fromStdString(Uuid::random().toString()));
            writeFile(file, text.toStdString());
        }
        const auto result = awaitTask(store.importLegacy(fileUrl(file)));
        QCOMPARE(failure(*result), outcome);
        const auto loaded = awaitTask(store.load());
        // Checked after failures too: a refused import must leave the single stored agent in
        // place.
        QCOMPARE(int((*loaded)->size()), count);
        if (outcome == succeeded)
            QCOMPARE(names(**loaded), (std::vector<std::string>{"Stored", "Old one", "Old two"}));
    }

    void theInMemoryStoreTouchesNoFile()
    {
        const fs::path directory = scratch() / "in-memory";
        fs::create_directories(directory);
        // Without an account context the store keeps its list in memory. It still gets a real
        // directory, so that a stray write would be seen there.
        AgentStore store(directory, std::nullopt, keyring());
        QVERIFY(!store.context());
        const Agent a = agent("A");
        QVERIFY(awaitTask(store.save({a}))->ok());
        QCOMPARE(names(**awaitTask(store.load())), std::vector<std::string>{"A"});
        Agent bad = agent("");
        // The list rules hold in memory as well: an empty name is refused just as it is with a
        // file.
        QCOMPARE(failure(*awaitTask(store.upsert(bad))), invalidRecord);
        QVERIFY(awaitTask(store.upsert(agent("B")))->ok());
        QVERIFY(awaitTask(store.deleteAgent(a.id))->ok());
        QCOMPARE(names(**awaitTask(store.load())), std::vector<std::string>{"B"});
        writeFile(directory / "agents.json", "[]");
        // The file exists and holds a valid list, yet an in-memory store answers locked to an
        // import.
        QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(directory / "agents.json")))), locked);
        QVERIFY(awaitTask(store.forgetLocalData())->ok());
        QVERIFY((*awaitTask(store.load()))->empty());
        // The one entry is the file this test wrote itself. Saving, changing and forgetting left
        // nothing on disk.
        QCOMPARE(entries(directory), std::set<std::string>{"agents.json"});
        // Forgetting empties the store but does not close it. Only close() makes the later load
        // answer locked.
        QVERIFY(awaitTask(store.upsert(agent("C")))->ok());
        awaitTask(store.close());
        QCOMPARE(failure(*awaitTask(store.load())), locked);
    }

    void aClosedStoreRefusesEverything()
    {
        AgentStore store(root(), m_context, keyring());
        QVERIFY(awaitTask(store.upsert(agent("A")))->ok());
        awaitTask(store.close());
        awaitTask(store.close()); // a second close returns normally
        QCOMPARE(failure(*awaitTask(store.load())), locked);
        QCOMPARE(failure(*awaitTask(store.save({}))), locked);
        QCOMPARE(failure(*awaitTask(store.upsert(agent()))), locked);
        QCOMPARE(failure(*awaitTask(store.deleteAgent(Uuid::random()))), locked);
        // No file exists at this path, which an open store would answer with a workspace refusal.
        // The answer locked shows that the closed state is checked first.
        QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(root() / "agents.json")))), locked);
        QCOMPARE(failure(*awaitTask(store.forgetLocalData())), locked);
    }

    // The close comes while the upsert's file work is queued: the work still writes, the caller hears
    // `locked`, and close() returns only after that write.
    void workUnderWayWhenTheStoreClosesEndsLocked()
    {
        AgentStore store(root(), m_context, keyring());
        const Agent a = agent("A");
        std::optional<Result<void>> upserted;
        bool closed = false;
        // The upsert must be started before the close, with nothing awaited in between. The other
        // way round it would be refused at once and nothing would be written.
        auto upsert = collectInto(store.upsert(a), &upserted);
        auto close = markWhenDone(store.close(), &closed);
        // Runs the event loop until both tasks have finished, or fails after 60 seconds. Waiting
        // for the close as well makes sure that the write is done before the file is read again.
        QTRY_VERIFY_WITH_TIMEOUT(upserted && closed, 60'000);
        QCOMPARE(failure(*upserted), locked);
        // A new store reads the record back, which proves that the write landed although its
        // caller was told locked.
        AgentStore reopened(root(), m_context, keyring());
        QCOMPARE(names(**awaitTask(reopened.load())), std::vector<std::string>{"A"});
    }

    // Work that fails while the store closes answers its own failure, as in the other stores: the
    // caller must not hear "locked" and believe the work was done.
    void workFailingWhenTheStoreClosesAnswersItsFailure()
    {
        AgentStore store(root(), m_context, keyring());
        QVERIFY(awaitTask(store.upsert(agent("A")))->ok());
        // Replaces the record behind the store's back, so the upsert below fails while reading the
        // old list and never gets to write.
        writeFile(folder() / "agents.qmenc", "not a sealed record");
        std::optional<Result<void>> upserted;
        bool closed = false;
        auto upsert = collectInto(store.upsert(agent("B")), &upserted);
        auto close = markWhenDone(store.close(), &closed);
        QTRY_VERIFY_WITH_TIMEOUT(upserted && closed, 60'000);
        QCOMPARE(failure(*upserted), corrupt);
    }

    // Destroying the store while an operation waits for its file work: the operation still answers.
    void aStoreDestroyedMidOperationStillAnswers_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"load", "save", "upsert", "delete", "import", "forget", "close"})
            QTest::addRow("%s", operation) << operation;
    }
    void aStoreDestroyedMidOperationStillAnswers()
    {
        QFETCH(QString, operation);
        // Held by pointer so that it can be destroyed while a task is under way. The helper takes
        // the pointer by reference, so it is still set when the operation in the same argument
        // list is started.
        auto store = std::make_unique<AgentStore>(root(), m_context, keyring());
        QVERIFY(awaitTask(store->save({agent("A")}))->ok());
        int ending = neverEnded;
        // The last branch takes every remaining name for "close", so a new operation in the table
        // needs a branch of its own.
        if (operation == "load")
            ending = endingOnceDestroyed(store, store->load());
        else if (operation == "save")
            ending = endingOnceDestroyed(store, store->save({}));
        else if (operation == "upsert")
            ending = endingOnceDestroyed(store, store->upsert(agent()));
        else if (operation == "delete")
            ending = endingOnceDestroyed(store, store->deleteAgent(Uuid::random()));
        else if (operation == "import") {
            writeFile(root() / "agents.json", "[]"); // an import that succeeds, so only the end says locked
            ending = endingOnceDestroyed(store, store->importLegacy(fileUrl(root() / "agents.json")));
        }
        else if (operation == "forget")
            ending = endingOnceDestroyed(store, store->forgetLocalData());
        else
            ending = endingOnceDestroyed(store, store->close());
        // Each operation would succeed on a store left alone, so locked comes from the
        // destruction. Closing is the exception, since its purpose is fulfilled either way.
        QCOMPARE(ending, operation == "close" ? succeeded : locked);
    }

    void concurrentUpsertsBothLand()
    {
        AgentStore store(root(), m_context, keyring());
        AgentStore other(root(), m_context, keyring()); // another store instance of the same account
        std::optional<Result<void>> first, second, third;
        // None of the three is awaited before the next starts, so they overlap. If an upsert
        // worked from an old copy of the list, one of the agents would be missing at the end.
        auto a = collectInto(store.upsert(agent("A")), &first);
        auto b = collectInto(store.upsert(agent("B")), &second);
        auto c = collectInto(other.upsert(agent("C")), &third);
        QTRY_VERIFY_WITH_TIMEOUT(first && second && third, 60'000);
        QVERIFY(first->ok() && second->ok() && third->ok());
        const auto loaded = names(**awaitTask(store.load()));
        QCOMPARE(loaded.size(), std::size_t(3));
        // One store runs its work in the order asked.
        QVERIFY(std::find(loaded.begin(), loaded.end(), "A") < std::find(loaded.begin(), loaded.end(), "B"));
    }

    void twoProcessesChangingTheListLoseNothing()
    {
        // Both writers together make 30 agents. A count above 50 would run into the limit of 100,
        // and a child would fail for the wrong reason.
        const int count = 15;
        // The appended number reaches the child as its count. An empty string means that both ran
        // well, and a failure shows its text in the comparison.
        QCOMPARE(runTogether({storeChildCommand("upsert", root(), m_context, "first ") << QString::number(count),
                              storeChildCommand("upsert", root(), m_context, "second ") << QString::number(count)}),
                 QString());
        AgentStore store(root(), m_context, keyring());
        const auto loaded = **awaitTask(store.load());
        QCOMPARE(int(loaded.size()), 2 * count);
        // Each writer's agents keep their own order.
        int firstSeen = 0, secondSeen = 0;
        // The two may interleave in any way, so each prefix has its own counter: "first 0",
        // "second 0", "first 1" passes, while a gap or a swap within one prefix does not.
        for (const Agent& a : loaded) {
            if (a.name.starts_with("first "))
                QCOMPARE(a.name, "first " + std::to_string(firstSeen++));
            else
                QCOMPARE(a.name, "second " + std::to_string(secondSeen++));
        }
    }

    void aWriterKilledAtAnyPointLeavesAWholeList()
    {
        // All rounds use the same account without cleaning up, so each new writer also has to cope
        // with what the last kill left behind.
        for (int round = 0; round < 6; ++round) {
            QCOMPARE(killSomewhereAfterReady(storeChildCommand("churn", root(), m_context, "agent "), 30'000), QString());

            // Opening the store anew has to work right after the kill, so a lock held by the dead
            // process must not keep others out.
            AgentStore store(root(), m_context, keyring());
            const auto loaded = awaitTask(store.load());
            QVERIFY2(loaded->ok(), loaded->ok() ? "" : (*loaded).error().description().c_str());
            // Whatever the moment, the list is one the writer wrote: agents 0 ... n-1 in order.
            for (std::size_t i = 0; i < (*loaded)->size(); ++i)
                QCOMPARE((**loaded)[i].name, "agent " + std::to_string(i));
        }
    }

    void forgettingRemovesTheRecordOnly()
    {
        AgentStore store(root(), m_context, keyring());
        // Forgetting is allowed when there is no record, so callers need not check first.
        QVERIFY(awaitTask(store.forgetLocalData())->ok()); // nothing stored yet
        QVERIFY(awaitTask(store.upsert(agent("A")))->ok());
        QVERIFY(awaitTask(store.forgetLocalData())->ok());
        // The lock file and the key fingerprint stay, and only agents.qmenc goes. The load below
        // then gives an empty list again, as for a new account, and no error.
        QCOMPARE(entries(folder()), (std::set<std::string>{".storage-lock", ".key-fingerprint"}));
        QVERIFY((*awaitTask(store.load()))->empty());
    }
};

int main(int argc, char** argv)
{
    // Passing childMain along lets one program serve both as the test run and as the writers it
    // starts. The standard Qt Test main macros have no place for such a second entry point.
    return storeTestMain<TestAgentStore>(argc, argv, childMain);
}

#include "tst_AgentStore.moc"

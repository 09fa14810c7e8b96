// test-needs: secret-service
// The task store against real account folders and a real gnome-keyring. Some cases run copies of
// this program as separate processes ("--child ..."): writers saving at the same time, and a writer
// killed at random points.

#include "QuillmereKit/Scheduling/TaskStore.h"

#include "Scheduling/StoreTesting.h"

#include <QTest>

#include <iostream>

using namespace qm;
using namespace qm::test;

namespace {

// Plain ints, because the expected outcomes travel through int data columns and QCOMPARE sets them
// beside the code that failure() returns.
const int locked = LocalPrivacyError::locked;
const int corrupt = LocalPrivacyError::corrupt;
const int invalidRecord = LocalPrivacyError::invalidRecord;

// Times are seconds since the 2001 reference date, so small numbers such as 1000 and 1001 make the
// order of runs plain. value() unwraps without a check, so pass a number that converts.
Instant at(double secondsSince2001) { return instantFromReferenceSeconds(secondsSince2001, "t").value(); }

// The default id is drawn anew at each call, so a loop over task() yields distinct tasks. Pass an
// id to build a second task that shares one.
ScheduledTask task(std::string name = "Digest", Uuid id = Uuid::random())
{
    // The creation time carries half a second, a fraction that a double holds exactly, so it can
    // be compared with == after a round trip.
    return ScheduledTask{id,           std::move(name), "Summarise the news", std::nullopt, std::string("vendor/model"),
                         std::nullopt, *CronExpression::parse("0 9 * * *"), true, false, at(700'000'000.5)};
}

// Scheduled and started at the same instant, with no finish time even when the status is
// succeeded. Each call draws a new run id, so a test that wants duplicates has to copy a run.
TaskRun run(Uuid taskID, double startedAt, TaskRun::Status status = TaskRun::Status::succeeded)
{
    return TaskRun{Uuid::random(), taskID, at(startedAt), at(startedAt), std::nullopt, status,
                   std::nullopt,   std::nullopt, std::nullopt};
}

// Gives every task a fire mark, so the tasks and the marks agree. The marks are keyed by task id:
// two tasks sharing an id leave one mark. Claimed runs stay empty for the caller to add.
StoredTasks storedTasks(std::vector<ScheduledTask> tasks)
{
    StoredTasks stored;
    stored.tasks = std::move(tasks);
    for (const ScheduledTask& t : stored.tasks)
        stored.lastScheduledFire[t.id] = at(700'000'100);
    return stored;
}

// The tasks of round `round` of a churning writer: its number is in every name, and the history
// holds as many runs as the round.
StoredTasks churnTasks(int round)
{
    // The count goes from 1 in round 0 to 20 in round 19 and back to 1 in round 20, so a later
    // record can be shorter than the one it replaces. aWriterKilledAtAnyPointLeavesWholeRecords
    // works the same count out again from the names; change the formula or the name pattern in
    // both places.
    std::vector<ScheduledTask> tasks;
    for (int i = 0; i < 1 + round % 20; ++i)
        tasks.push_back(task("round " + std::to_string(round) + " task " + std::to_string(i)));
    return storedTasks(std::move(tasks));
}

// Runs in the child process, on the account folder its parent uses. The exit code tells how it
// went: 0 for a finished "save", 1 for an operation that failed, 2 for an unknown mode. "churn"
// has no successful end and runs until it is killed.
int childMain(const StoreChild& child)
{
    const std::string& label = child.label;
    TaskStore store(child.root, child.context, keyring());
    if (child.mode == "churn") {
        // Saves ever new task records and histories; the test kills it somewhere in a write.
        for (int round = 0;; ++round) {
            const StoredTasks stored = churnTasks(round);
            std::vector<TaskRun> runs;
            // At most 59 runs, then none again at round 60, so the history record shrinks as well
            // as grows. All belong to the round's first task.
            for (int i = 0; i < round % 60; ++i)
                runs.push_back(run(stored.tasks.front().id, 1000 + i));
            if (!awaitTask(store.saveTasks(stored))->ok() || !awaitTask(store.saveRuns(runs))->ok())
                return 1;
            // Told after the first round is on disk, so a kill that waits for this word finds at
            // least one whole task record, which the test counts on. std::endl flushes; without
            // that the word could sit in the buffer of a piped stdout.
            if (round == 0)
                std::cout << "ready" << std::endl;
        }
    }
    if (child.mode == "save") {
        // Saves its own record 20 times, as another process does the same.
        std::cout << "ready" << std::endl;
        std::string go;
        // Blocks until the parent sends a line or closes the input, so both children can be up and
        // waiting before either one saves.
        std::getline(std::cin, go);
        for (int round = 0; round < 20; ++round) {
            // Each save replaces the whole list with one task named after this child and its
            // round, such as "first 7". The last one is numbered 19.
            if (!awaitTask(store.saveTasks(storedTasks({task(label + " " + std::to_string(round))})))->ok())
                return 1;
            // Reads between the saves, when the record may be the other process's. A half-written
            // record would end this child with 1.
            if (!awaitTask(store.load())->ok())
                return 1;
        }
        return 0;
    }
    return 2;
}

} // namespace

// QObject has to stay the first base, as moc requires. The folders fixture is a private base and
// supplies the account context the stores are opened with.
class TestTaskStore : public QObject, private StoreFolders {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before each test function and before each row of a data-driven one, so rows
    // start from their own startCase(). If it fails, the row is not run.
    void init() { QVERIFY(startCase()); }

    void aNewAccountLoadsEmptyAndWritesNothing()
    {
        TaskStore store(root(), m_context, keyring());
        QCOMPARE(store.directory(), folder());
        QVERIFY(store.context() == m_context);
        // The result is wrapped twice: the first * reaches the Result, the second the snapshot
        // inside it.
        const auto snapshot = awaitTask(store.load());
        QVERIFY(snapshot->ok());
        QVERIFY(**snapshot == TaskStoreSnapshot());
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(folder() / ".storage-lock"), mode_t(0600));
        // Loading creates the folder and its lock file, both for the owner alone, but no record.
        // The key fingerprint file, which is there after a save, is missing too.
        QCOMPARE(entries(folder()), std::set<std::string>{".storage-lock"});
    }

    void savesAndLoadsBothRecords()
    {
        TaskStore store(root(), m_context, keyring());
        const ScheduledTask a = task("A"), b = task("B");
        StoredTasks stored = storedTasks({a, b});
        // A claimed run is part of the task record, not of the history, so it has to come back
        // through schedules while the history below holds just the finished run.
        stored.claimedRuns = {run(a.id, 900, TaskRun::Status::queued)};
        QVERIFY(awaitTask(store.saveTasks(stored))->ok());
        TaskRun finished = run(a.id, 800);
        finished.preview = "kept in memory only";
        QVERIFY(awaitTask(store.saveRuns({finished}))->ok());
        const auto snapshot = awaitTask(store.load());
        QVERIFY(snapshot->ok());
        QVERIFY((*snapshot)->schedules == stored);
        QCOMPARE((*snapshot)->runs.size(), std::size_t(1));
        // The run comes back without its preview, so the preview is dropped here before the whole
        // run is compared.
        finished.preview.reset();
        QVERIFY((*snapshot)->runs.front() == finished);

        // The fire marks of two tasks are one array of four; the runs hold no preview.
        const auto tasksJson = storedJson(root(), m_context, "scheduled-tasks");
        // Ids and times alternate in one flat list, in the shape of the legacy sample's ["%1",10]:
        // two tasks make 2 x 2 entries.
        QCOMPARE((*tasksJson)["lastScheduledFire"].size(), std::size_t(4));
        QCOMPARE(tasksJson->begin().key(), std::string("claimedRuns")); // keys sorted
        const auto runsJson = storedJson(root(), m_context, "task-runs");
        QVERIFY(!runsJson->at(0).contains("preview"));
    }

    void aTaskRecordWithoutClaimedRunsLoads()
    {
        Json json = storedTasks({task()}).toJson();
        json.erase("claimedRuns");
        // Written past the store, since saveTasks would put the field back. A missing claimedRuns
        // has to read as an empty list, not as a damaged record.
        putJson(root(), m_context, "scheduled-tasks", json);
        TaskStore store(root(), m_context, keyring());
        const auto snapshot = awaitTask(store.load());
        QVERIFY(snapshot->ok());
        QVERIFY((*snapshot)->schedules.claimedRuns.empty());
        QCOMPARE((*snapshot)->schedules.tasks.size(), std::size_t(1));
    }

    // A stored record beyond the limits fails the load and every later save, which reads first. (Each
    // limit's bound is tested on TaskStore::validate itself; thousands of claimed runs here would
    // only make the sanitized run slow.)
    void storedRecordsBeyondTheLimits_data()
    {
        QTest::addColumn<int>("tasks");
        // A negative count stands for that many runs sharing one id: -2 makes two runs that differ
        // in start time alone.
        QTest::addColumn<int>("claimedRuns");
        QTest::addColumn<int>("outcome");
        // The bound itself is still accepted: 100 tasks load, 101 do not.
        QTest::addRow("100 tasks") << 100 << 20 << succeeded;
        QTest::addRow("101 tasks") << 101 << 0 << invalidRecord;
        QTest::addRow("a repeated claimed run") << 1 << -2 << invalidRecord;
    }
    void storedRecordsBeyondTheLimits()
    {
        QFETCH(int, tasks);
        QFETCH(int, claimedRuns);
        QFETCH(int, outcome);
        std::vector<ScheduledTask> list;
        for (int i = 0; i < tasks; ++i)
            list.push_back(task());
        StoredTasks stored = storedTasks(list);
        for (int i = 0; i < std::abs(claimedRuns); ++i)
            stored.claimedRuns.push_back(run(list[0].id, i, TaskRun::Status::queued));
        // The loop above has already added abs(-2) = 2 runs with ids of their own; here both take
        // the first one's id.
        if (claimedRuns < 0) // that many, all with one identifier
            for (TaskRun& claimed : stored.claimedRuns)
                claimed.id = stored.claimedRuns.front().id;
        // Goes around the store's own checks, as saveTasks would refuse the very records this test
        // needs on disk.
        putJson(root(), m_context, "scheduled-tasks", stored.toJson());
        const std::string before = fileBytes(folder() / "scheduled-tasks.qmenc");
        TaskStore store(root(), m_context, keyring());
        QCOMPARE(failure(*awaitTask(store.load())), outcome);
        if (outcome == succeeded)
            return;
        // The new record is within the limits, yet the save reports the stored record's error: it
        // reads what is there before it replaces it. Overwriting would lose data the user may
        // still want back.
        QCOMPARE(failure(*awaitTask(store.saveTasks(storedTasks({task()})))), outcome);
        // The history is another file, but saving it is stopped by the bad task record as well,
        // and no history file may appear.
        QCOMPARE(failure(*awaitTask(store.saveRuns({}))), outcome);
        QCOMPARE(fileBytes(folder() / "scheduled-tasks.qmenc"), before);
        QVERIFY(!fs::exists(folder() / "task-runs.qmenc"));
    }

    // The 101st task, say, is refused before any file is touched.
    void savesBeyondTheLimitsChangeNothing_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("outcome");
        // Each row breaks one rule. The sizes lie one past the bound: 5000 claimed runs, 800 bytes
        // of name and 131072 bytes of prompt are the most a record may hold.
        for (const char* refused : {"101 tasks", "5001 claimed runs", "repeated task", "repeated claimed run",
                                    "empty name", "name of 801 bytes", "empty prompt", "prompt of 131073 bytes",
                                    "repeated run"})
            QTest::addRow("%s", refused) << refused << invalidRecord;
        // The largest sizes allowed, and a name of one space: a name has to be non-empty, but
        // blanks count as content.
        for (const char* accepted : {"name of 800 bytes", "prompt of 131072 bytes", "blank name"})
            QTest::addRow("%s", accepted) << accepted << succeeded;
    }
    void savesBeyondTheLimitsChangeNothing()
    {
        QFETCH(QString, variant);
        QFETCH(int, outcome);
        TaskStore store(root(), m_context, keyring());
        const ScheduledTask first = task("First");
        // Both records have to exist beforehand, so that a refused save can be shown to leave the
        // bytes of each alone.
        QVERIFY(awaitTask(store.saveTasks(storedTasks({first})))->ok());
        QVERIFY(awaitTask(store.saveRuns({run(first.id, 1)}))->ok());
        const std::string tasksBefore = fileBytes(folder() / "scheduled-tasks.qmenc");
        const std::string runsBefore = fileBytes(folder() / "task-runs.qmenc");

        StoredTasks stored = storedTasks({first});
        // Takes the third word of the row's name: "name of 801 bytes" gives 801. Rows without a
        // number there give 0, which they do not use.
        const int size = variant.section(' ', 2, 2).toInt();
        if (variant == "101 tasks")
            while (stored.tasks.size() < 101)
                stored.tasks.push_back(task());
        // Each run has its own id, so the count alone can be the reason for the refusal.
        if (variant == "5001 claimed runs")
            for (int i = 0; i < 5001; ++i)
                stored.claimedRuns.push_back(run(first.id, i, TaskRun::Status::queued));
        // The name differs and the id is the same: tasks are told apart by id.
        if (variant == "repeated task")
            stored.tasks.push_back(task("Again", first.id));
        if (variant == "repeated claimed run") {
            stored.claimedRuns = {run(first.id, 1, TaskRun::Status::queued)};
            stored.claimedRuns.push_back(stored.claimedRuns.front());
        }
        if (variant == "empty name")
            stored.tasks[0].name.clear();
        if (variant == "blank name")
            stored.tasks[0].name = " ";
        if (variant.startsWith("name of "))
            stored.tasks[0].name = std::string(std::size_t(size), 'n');
        if (variant == "empty prompt")
            stored.tasks[0].prompt.clear();
        if (variant.startsWith("prompt of "))
            stored.tasks[0].prompt = std::string(std::size_t(size), 'p');

        // Repeated history runs go through saveRuns, every other variant through saveTasks; the
        // lambda lets both fit one expression. The two equal runs have another between them, so a
        // check that compares neighbours alone would miss them.
        Result<void> result = variant == "repeated run" ? [&] {
            const TaskRun once = run(first.id, 2);
            return *awaitTask(store.saveRuns({once, run(first.id, 3), once}));
        }()
                                                        : *awaitTask(store.saveTasks(stored));
        QCOMPARE(failure(result), outcome);
        if (outcome != succeeded) {
            QCOMPARE(fileBytes(folder() / "scheduled-tasks.qmenc"), tasksBefore);
            QCOMPARE(fileBytes(folder() / "task-runs.qmenc"), runsBefore);
        } else {
            // Comparing the whole record shows that an accepted name or prompt is kept as given,
            // neither cut at the limit nor trimmed.
            QVERIFY((*awaitTask(store.load()))->schedules == stored);
        }
    }

    void repeatedStoredRunsAreCorrupt()
    {
        const ScheduledTask t = task();
        const TaskRun once = run(t.id, 5);
        putJson(root(), m_context, "task-runs", runsToJson({once, once}));
        TaskStore store(root(), m_context, keyring());
        QCOMPARE(failure(*awaitTask(store.load())), corrupt);
        // A repeated run in the stored history counts as corrupt, whereas a repeated claimed run
        // in the task record is an invalidRecord. Saving tasks reads the history too, so it fails
        // here and writes no task record.
        QCOMPARE(failure(*awaitTask(store.saveTasks(storedTasks({t})))), corrupt);
        QVERIFY(!fs::exists(folder() / "scheduled-tasks.qmenc"));
    }

    void aRecordThatDoesNotVerifyIsNeverOverwritten()
    {
        TaskStore store(root(), m_context, keyring());
        QVERIFY(awaitTask(store.saveTasks(storedTasks({task()})))->ok());
        std::string damaged = fileBytes(folder() / "scheduled-tasks.qmenc");
        // Flips a single bit and keeps the length, so the damage can't be noticed by size. The
        // file must be longer than 20 bytes for this.
        damaged[20] ^= 0x40;
        writeFile(folder() / "scheduled-tasks.qmenc", damaged);
        QCOMPARE(failure(*awaitTask(store.load())), corrupt);
        QCOMPARE(failure(*awaitTask(store.saveTasks(storedTasks({task()})))), corrupt);
        // The damaged file is the task record, yet the history save is refused as well and creates
        // no file.
        QCOMPARE(failure(*awaitTask(store.saveRuns({}))), corrupt);
        // The damaged bytes stay as they are, so the refused saves have neither repaired nor
        // replaced them.
        QCOMPARE(fileBytes(folder() / "scheduled-tasks.qmenc"), damaged);
        QVERIFY(!fs::exists(folder() / "task-runs.qmenc"));
    }

    void theHistoryIsStoredTrimmed()
    {
        TaskStore store(root(), m_context, keyring());
        const ScheduledTask t = task();
        // 115 runs go in: 57 finished and 3 queued of one task, 55 of another. 100 come back,
        // which fits 50 kept per task, the number theInMemoryStoreTouchesNoFile gets for one task.
        std::vector<TaskRun> runs;
        for (int i = 0; i < 57; ++i)
            runs.push_back(run(t.id, 1000 + i));
        // The queued runs are the oldest of all, at 10 to 12, so trimming by age alone would drop
        // them first. All three have to survive, since pending runs are kept ahead of finished
        // ones.
        for (int i = 0; i < 3; ++i)
            runs.push_back(run(t.id, 10 + i, TaskRun::Status::queued));
        // The history is trimmed without asking whether the task exists, so runs of a deleted task
        // keep their own share.
        const Uuid gone = Uuid::random(); // a task no task record holds
        for (int i = 0; i < 55; ++i)
            runs.push_back(run(gone, 2000 + i));
        QVERIFY(awaitTask(store.saveRuns(runs))->ok());
        const auto loaded = (*awaitTask(store.load()))->runs;
        QCOMPARE(loaded.size(), std::size_t(100));
        QCOMPARE(std::count_if(loaded.begin(), loaded.end(), [](const TaskRun& r) { return isPending(r.status); }), 3);
        // The latest run is number 54 of the second task, started at 2000 + 54 = 2054, and the
        // history is stored newest first.
        QVERIFY(loaded.front().taskID == gone && secondsSinceReferenceDate(loaded.front().startedAt) == 2054);
        QVERIFY(std::is_sorted(loaded.begin(), loaded.end(),
                               [](const TaskRun& a, const TaskRun& b) { return a.startedAt > b.startedAt; }));
    }

    void theInMemoryStoreTouchesNoFile()
    {
        const fs::path directory = scratch() / "in-memory";
        fs::create_directories(directory);
        // No context is what makes the store live in memory. It still reports the directory it was
        // given, which exists already, so the last check can show that nothing was put into it.
        TaskStore store(directory, std::nullopt, keyring());
        QCOMPARE(store.directory(), directory);
        QVERIFY(!store.context());
        const ScheduledTask t = task();
        // Its start at 500 is later than the others' 100 to 159. Were it older, trimming 61 runs
        // to 50 could drop it, and the check for previews would prove nothing.
        TaskRun withPreview = run(t.id, 500); // the latest: kept
        withPreview.preview = "gone once saved";
        std::vector<TaskRun> runs(1, withPreview);
        for (int i = 0; i < 60; ++i)
            runs.push_back(run(t.id, 100 + i));
        QVERIFY(awaitTask(store.saveRuns(runs))->ok());
        QVERIFY(awaitTask(store.saveTasks(storedTasks({t})))->ok());
        const auto snapshot = **awaitTask(store.load());
        QCOMPARE(snapshot.runs.size(), std::size_t(50));
        QVERIFY(std::none_of(snapshot.runs.begin(), snapshot.runs.end(), [](const TaskRun& r) { return r.preview.has_value(); }));
        QCOMPARE(snapshot.schedules.tasks.size(), std::size_t(1));
        // The limits hold without files too: one task with an empty name refuses the whole save,
        // and the single task saved before stays.
        QCOMPARE(failure(*awaitTask(store.saveTasks(storedTasks({task(""), t})))), invalidRecord);
        QCOMPARE((**awaitTask(store.load())).schedules.tasks.size(), std::size_t(1));
        // An import needs an account to write to, so it ends locked here, although the folder
        // exists.
        QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(directory)))), locked);
        QVERIFY(awaitTask(store.forgetLocalData())->ok());
        QVERIFY(**awaitTask(store.load()) == TaskStoreSnapshot());
        QVERIFY(entries(directory).empty());
    }

    void importsLegacyFiles_data()
    {
        QTest::addColumn<QString>("tasksFile"); // empty: no file
        QTest::addColumn<QString>("runsFile");
        QTest::addColumn<QString>("stored");    // "task", "run", "claimed" or empty
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("runs");
        // %1 stands for the task's id, %2 and %3 below for the runs' ids. Both flags are true, so
        // the test can tell that an import turns enabled off and leaves notify on.
        const QString oneTask = R"({"tasks":[{"id":"%1","name":"Old","prompt":"p","model":"m","cron":"0 9 * * *",)"
                                R"("enabled":true,"notify":true,"createdAt":5}],"lastScheduledFire":["%1",10]})";
        const QString twoRuns = R"([{"id":"%2","taskID":"%1","scheduledFor":1,"startedAt":1,"status":"succeeded"},)"
                                R"({"id":"%3","taskID":"%1","scheduledFor":2,"startedAt":2,"status":"failed","error":"e"}])";
        QTest::addRow("neither file") << "" << "" << "" << succeeded << 0 << 0;
        QTest::addRow("tasks only") << oneTask << "" << "" << succeeded << 1 << 0;
        QTest::addRow("both") << oneTask << twoRuns << "" << succeeded << 1 << 2;
        // For a refused import the last two columns count what the store held before, here its own
        // single task.
        QTest::addRow("into a store with a task") << oneTask << "" << "task" << invalidRecord << 1 << 0;
        QTest::addRow("into a store with a run") << oneTask << "" << "run" << invalidRecord << 0 << 1;
        // Claimed runs alone don't make a store count as used: the import goes ahead and the
        // claims are gone afterwards.
        QTest::addRow("into a store with claimed runs only") << oneTask << twoRuns << "claimed" << succeeded << 1 << 2;
        // The runs file is good, but nothing of it is imported: an unreadable task file fails the
        // import as a whole.
        QTest::addRow("without lastScheduledFire") << R"({"tasks":[]})" << twoRuns << "" << decodingFailure << 0 << 0;
        QTest::addRow("not JSON") << "{" << "" << "" << decodingFailure << 0 << 0;
        // Both runs get the placeholder %2 and so end up with one id.
        QTest::addRow("repeated legacy runs") << oneTask << QString(twoRuns).replace("%3", "%2") << ""
                                              << invalidRecord << 0 << 0;
        QTest::addRow("legacy task beyond the limits") << QString(oneTask).replace(R"("name":"Old")", R"("name":"")")
                                                       << "" << "" << invalidRecord << 0 << 0;
        // "link" is a marker for the test, not the content of a file.
        QTest::addRow("a link") << "link" << "" << "" << workspaceRefusal << 0 << 0;
    }
    void importsLegacyFiles()
    {
        QFETCH(QString, tasksFile);
        QFETCH(QString, runsFile);
        QFETCH(QString, stored);
        QFETCH(int, outcome);
        QFETCH(int, tasks);
        QFETCH(int, runs);
        TaskStore store(root(), m_context, keyring());
        if (stored == "task")
            QVERIFY(awaitTask(store.saveTasks(storedTasks({task()})))->ok());
        if (stored == "run")
            QVERIFY(awaitTask(store.saveRuns({run(Uuid::random(), 1)}))->ok());
        // saveTasks with no tasks and one claimed run gives a record that exists on disk but holds
        // no task.
        if (stored == "claimed") {
            StoredTasks claimsOnly;
            claimsOnly.claimedRuns = {run(Uuid::random(), 1, TaskRun::Status::queued)};
            QVERIFY(awaitTask(store.saveTasks(claimsOnly))->ok());
        }
        const fs::path chosen = scratch() / QTest::currentDataTag();
        fs::create_directories(chosen);
        // Each replace fills all places of its placeholder with one id, so a text holding %2 twice
        // gets two runs with the same id, and %2 beside %3 gets two different ones.
        const auto fill = [](QString text) {
            return text.replace("%1", QString::fromStdString(Uuid::random().toString()).toLower())
                .replace("%2", QString::fromStdString(Uuid::random().toString()))
                .replace("%3", QString::fromStdString(Uuid::random().toString()))
                .toStdString();
        };
        // Shared by both files, so that the imported runs belong to the imported task.
        const QString taskID = QString::fromStdString(Uuid::random().toString());
        if (tasksFile == "link") {
            // The target is valid JSON that would import well as a plain file, so the refusal is
            // about the link itself.
            writeFile(chosen / "elsewhere.json", R"({"tasks":[],"lastScheduledFire":[]})");
            fs::create_symlink(chosen / "elsewhere.json", chosen / "scheduled-tasks.json");
        } else if (!tasksFile.isEmpty()) {
            writeFile(chosen / "scheduled-tasks.json", QString(tasksFile).replace("%1", taskID).toStdString());
        }
        if (!runsFile.isEmpty())
            writeFile(chosen / "task-runs.json", fill(QString(runsFile).replace("%1", taskID)));
        const std::string before = fileBytes(folder() / "scheduled-tasks.qmenc");

        // The store is read again after either outcome, so a refused import has to leave a store
        // that still loads.
        QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(chosen)))), outcome);
        const auto snapshot = **awaitTask(store.load());
        QCOMPARE(int(snapshot.schedules.tasks.size()), tasks);
        QCOMPARE(int(snapshot.runs.size()), runs);
        if (outcome != succeeded) {
            QCOMPARE(fileBytes(folder() / "scheduled-tasks.qmenc"), before);
            return;
        }
        // A successful import writes both records, even when the folder held one legacy file or
        // neither.
        QVERIFY(fs::exists(folder() / "scheduled-tasks.qmenc") && fs::exists(folder() / "task-runs.qmenc"));
        QVERIFY(snapshot.schedules.claimedRuns.empty());
        for (const ScheduledTask& t : snapshot.schedules.tasks) {
            QVERIFY(!t.enabled); // imported tasks arrive paused
            QVERIFY(t.notify);
            // The fire mark comes from the second entry of the legacy ["%1",10]. It is looked up
            // by task id, so at() would throw if the import had dropped it.
            QCOMPARE(secondsSinceReferenceDate(snapshot.schedules.lastScheduledFire.at(t.id)), 10.0);
        }
        // A second import finds the tasks and is refused.
        if (tasks > 0)
            QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(chosen)))), invalidRecord);
    }

    // Only an absolute local folder is looked at; a relative one would be looked up in the working folder.
    void aFolderThatIsNoAbsoluteLocalPathIsRefused_data()
    {
        QTest::addColumn<QUrl>("chosen");
        QTest::addRow("web address") << QUrl("https://example.com/legacy");
        // The URL has the file scheme but no leading slash, so a check of the scheme alone would
        // let it pass.
        QTest::addRow("relative path") << QUrl::fromLocalFile("legacy");
        QTest::addRow("empty") << QUrl();
    }
    void aFolderThatIsNoAbsoluteLocalPathIsRefused()
    {
        QFETCH(QUrl, chosen);
        // Nothing there must not read as two missing legacy files, an import of nothing.
        const fs::path working = scratch() / "working";
        // The relative "legacy" would now find an existing, empty folder, which importsLegacyFiles
        // accepts as an import of nothing. Success instead of workspaceRefusal would thus show
        // that the path was looked up.
        fs::create_directories(working / "legacy");
        const fs::path previous = fs::current_path();
        fs::current_path(working);
        TaskStore store(root(), m_context, keyring());
        const auto result = awaitTask(store.importLegacy(chosen));
        // The working folder belongs to the whole process. It is put back before the first check,
        // because a failing QCOMPARE returns at once and would leave later tests in the wrong
        // folder.
        fs::current_path(previous);
        QCOMPARE(failure(*result), workspaceRefusal);
        QVERIFY(!fs::exists(folder() / "scheduled-tasks.qmenc"));
    }

    void aClosedStoreRefusesEverything()
    {
        TaskStore store(root(), m_context, keyring());
        QVERIFY(awaitTask(store.saveTasks(storedTasks({task()})))->ok());
        awaitTask(store.close());
        // Closing twice has to finish as well; a second close that waited for ever would hang
        // here.
        awaitTask(store.close());
        QCOMPARE(failure(*awaitTask(store.load())), locked);
        // An empty record is within the limits, so the refusal can come from the closed store
        // alone.
        QCOMPARE(failure(*awaitTask(store.saveTasks({}))), locked);
        QCOMPARE(failure(*awaitTask(store.saveRuns({}))), locked);
        QCOMPARE(failure(*awaitTask(store.importLegacy(fileUrl(root())))), locked);
        QCOMPARE(failure(*awaitTask(store.forgetLocalData())), locked);
    }

    // The history is written in order behind the task record, and its caller hears `locked`
    // because the store closed meanwhile.
    void workUnderWayWhenTheStoreClosesEndsLocked()
    {
        TaskStore store(root(), m_context, keyring());
        const ScheduledTask t = task();
        // An empty optional means no answer yet, which keeps a pending save apart from a failed
        // one.
        std::optional<Result<void>> tasksSaved, runsSaved;
        bool closed = false;
        // The three calls are made in a row without waiting, so the close is asked for while both
        // saves are under way. The wait below runs the event loop that lets them proceed.
        auto saveTasks = collectInto(store.saveTasks(storedTasks({t})), &tasksSaved);
        auto saveRuns = collectInto(store.saveRuns({run(t.id, 1)}), &runsSaved);
        auto close = markWhenDone(store.close(), &closed);
        QTRY_VERIFY_WITH_TIMEOUT(tasksSaved && runsSaved && closed, 60'000);
        QCOMPARE(failure(*tasksSaved), locked);
        QCOMPARE(failure(*runsSaved), locked);
        // A second store finds both records: `locked` told the callers that the store had closed,
        // not that nothing was written. Code that gets it must not take the save for undone.
        TaskStore reopened(root(), m_context, keyring());
        const auto snapshot = **awaitTask(reopened.load());
        QCOMPARE(snapshot.schedules.tasks.size(), std::size_t(1));
        QCOMPARE(snapshot.runs.size(), std::size_t(1));
    }

    void aStoreDestroyedMidOperationStillAnswers_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"load", "saveTasks", "saveRuns", "import", "forget", "close"})
            QTest::addRow("%s", operation) << operation;
    }
    void aStoreDestroyedMidOperationStillAnswers()
    {
        QFETCH(QString, operation);
        // Held by pointer so that the store can be destroyed while its operation is still running.
        auto store = std::make_unique<TaskStore>(root(), m_context, keyring());
        int ending = neverEnded;
        if (operation == "load")
            ending = endingOnceDestroyed(store, store->load());
        else if (operation == "saveTasks")
            ending = endingOnceDestroyed(store, store->saveTasks(storedTasks({task()})));
        else if (operation == "saveRuns")
            ending = endingOnceDestroyed(store, store->saveRuns({run(Uuid::random(), 1)}));
        else if (operation == "import")
            ending = endingOnceDestroyed(store, store->importLegacy(fileUrl(root())));
        else if (operation == "forget")
            ending = endingOnceDestroyed(store, store->forgetLocalData());
        else
            ending = endingOnceDestroyed(store, store->close());
        // A close has nothing left to refuse and ends well; the other operations have to report
        // locked rather than leave their caller waiting.
        QCOMPARE(ending, operation == "close" ? succeeded : locked);
    }

    void forgettingRemovesBothRecords()
    {
        TaskStore store(root(), m_context, keyring());
        // Forgetting when there is nothing to forget is a success, not an error.
        QVERIFY(awaitTask(store.forgetLocalData())->ok()); // nothing stored yet
        QVERIFY(awaitTask(store.saveTasks(storedTasks({task()})))->ok());
        QVERIFY(awaitTask(store.saveRuns({run(Uuid::random(), 1)}))->ok());
        QVERIFY(awaitTask(store.forgetLocalData())->ok());
        // The lock file and the key fingerprint outlive the records. The store stays usable and
        // then loads like a new account.
        QCOMPARE(entries(folder()), (std::set<std::string>{".storage-lock", ".key-fingerprint"}));
        QVERIFY(**awaitTask(store.load()) == TaskStoreSnapshot());
    }

    void twoProcessesSavingAtOnceLeaveReadableRecords()
    {
        // An empty string is the helper's report that both children ended well, so each one's 20
        // saves and 20 loads succeeded while the other was writing.
        QCOMPARE(runTogether({storeChildCommand("save", root(), m_context, "first"),
                              storeChildCommand("save", root(), m_context, "second")}),
                 QString());
        TaskStore store(root(), m_context, keyring());
        const auto snapshot = **awaitTask(store.load());
        // Every save replaces the list, so one task is left, not one per process. Whichever child
        // saved last did so in its final round, hence the number 19 under either label.
        QCOMPARE(snapshot.schedules.tasks.size(), std::size_t(1));
        const std::string& name = snapshot.schedules.tasks.front().name;
        QVERIFY(name == "first 19" || name == "second 19");
    }

    void aWriterKilledAtAnyPointLeavesWholeRecords()
    {
        // The folder is not reset between the six kills, so each new child starts on what the
        // killed one left, its lock file included, and must still be able to save.
        for (int round = 0; round < 6; ++round) {
            QCOMPARE(killSomewhereAfterReady(storeChildCommand("churn", root(), m_context, ""), 30'000), QString());

            TaskStore store(root(), m_context, keyring());
            const auto loaded = awaitTask(store.load());
            // error() is asked for after a failure alone, since the message may be evaluated even
            // when the check passes.
            QVERIFY2(loaded->ok(), loaded->ok() ? "" : (*loaded).error().description().c_str());
            // The task record is one whole round's record.
            const auto& tasks = (*loaded)->schedules.tasks;
            // The child reports ready after its first complete round, so there is a record to find
            // however early the kill came.
            QVERIFY(!tasks.empty());
            const std::string& name = tasks.front().name;
            // The number runs from position 6, just after "round ", to the next space: "round 37
            // task 0" gives 37, and the record must then hold 1 + 37 % 20 = 18 tasks.
            const int number = std::stoi(name.substr(6, name.find(' ', 6) - 6));
            QCOMPARE(int(tasks.size()), 1 + number % 20);
            // A record mixed from two rounds would show here as a name with another number or a
            // gap in the sequence. The history may be a round behind, as it is saved second; for
            // it, loading is the whole check.
            for (std::size_t i = 0; i < tasks.size(); ++i)
                QCOMPARE(tasks[i].name, "round " + std::to_string(number) + " task " + std::to_string(i));
        }
    }
};

int main(int argc, char** argv)
{
    // Child processes start this same program, so childMain is handed over beside the test class.
    return storeTestMain<TestTaskStore>(argc, argv, childMain);
}

#include "tst_TaskStore.moc"

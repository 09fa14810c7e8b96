/*
 * Checks the JSON form and the limits of the records that scheduling keeps: dates, tasks, runs and
 * the combined task record. Most tests build a value with the small helpers, send it through JSON
 * and compare what comes back, or feed in hand-written JSON that must be accepted or refused. The
 * last tests call the static TaskStore functions directly, for validation and for trimming the
 * history, so no store, folder or keyring is opened.
 */
#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include "common/JsonCompare.h"

#include <QtTest>

#include <random>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Both are written in upper case because that is how identifiers are encoded, so the tests can
// compare the JSON text directly. taskB also stands in wherever an agent, project or chat
// identifier is needed.
const Uuid taskA = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid taskB = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// For JSON literals written in the tests themselves. A typo in one aborts the whole program
// through qFatal, so it can't pass for a decoder that correctly refuses its input.
Json parsedJson(const char* text)
{
    auto json = parseJson(text);
    if (!json)
        qFatal("bad JSON in test: %s", text);
    return *json;
}

// An enabled task without notifications, with a model but no agent or project. The creation date
// ends in .25, which a double holds exactly, so encodesATask can compare it as text.
ScheduledTask task(Uuid id = Uuid::random(), std::string name = "Morning digest", std::string prompt = "Summarise")
{
    return ScheduledTask{id,    std::move(name), std::move(prompt), std::nullopt, std::string("vendor/model"),
                         std::nullopt, *CronExpression::parse("0 9 * * *"), true, false,
                         instantFromReferenceSeconds(700'000'000.25, "t").value()};
}

// Uses startedAt, in seconds since 2001, for both the scheduled and the actual start. The finish
// time stays empty even for a finished status, so a test that needs one sets it. The random
// default identifier keeps runs distinct unless a test passes its own.
TaskRun run(Uuid taskID, double startedAt, TaskRun::Status status = TaskRun::Status::succeeded,
            Uuid id = Uuid::random())
{
    const Instant started = instantFromReferenceSeconds(startedAt, "t").value();
    return TaskRun{id, taskID, started, started, std::nullopt, status, std::nullopt, std::nullopt, std::nullopt};
}

// True only for a failure that holds a LocalPrivacyError of kind invalidRecord. A success, or an
// error of another type, gives false, so validation tests can't pass on an unrelated failure.
bool isInvalidRecord(const Result<void>& result)
{
    const auto* error = result ? nullptr : result.error().as<LocalPrivacyError>();
    return error && error->kind == LocalPrivacyError::invalidRecord;
}

} // namespace

class TestSchedulingRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void instantsSurviveTheirJsonForm_data()
    {
        QTest::addColumn<qint64>("microsSinceUnixEpoch");
        // This row is 2001-01-01 UTC, the zero point of the JSON form. The rows around it cover
        // negative values in JSON, and the 1970 row is also negative as a Unix time, where
        // rounding toward zero would show up as a shifted microsecond.
        QTest::addRow("the reference date") << qint64(978'307'200'000'000);
        QTest::addRow("a fraction now") << qint64(1'714'641'330'123'457);
        QTest::addRow("before the reference date") << qint64(946'684'800'000'001);
        QTest::addRow("before 1970") << qint64(-86'400'123'456);
        QTest::addRow("year 2200") << qint64(7'258'118'400'999'999);
    }
    void instantsSurviveTheirJsonForm()
    {
        QFETCH(qint64, microsSinceUnixEpoch);
        const Instant instant{std::chrono::microseconds{microsSinceUnixEpoch}};
        // The value goes through real text, not just a Json object, so the printed number must
        // carry enough digits to restore the last microsecond.
        const auto encoded = encodeJson(instantToJson(instant));
        QVERIFY(encoded);
        const auto back = readInstant(*parseJson(*encoded), "date");
        QVERIFY(back);
        QCOMPARE(back->time_since_epoch().count(), microsSinceUnixEpoch);
    }

    // Until the middle of the 23rd century every microsecond has its own double; all of them come back.
    void instantsSurviveToTheMicrosecondForCenturies()
    {
        // The fixed seed makes a failure repeatable. The offsets run from about 95 years before
        // 2001 to about 250 years after. At the far end, 7.9e9 seconds, neighbouring doubles are
        // 2^-20 s or about 0.95 microseconds apart, still under one; from 2^33 seconds on, the gap
        // is about 1.9 and distinct microseconds would collide.
        std::mt19937_64 random(12);
        std::uniform_int_distribution<std::int64_t> micros(-3'000'000'000'000'000, 7'900'000'000'000'000);
        const std::int64_t reference = 978'307'200'000'000;
        int failures = 0;
        for (int i = 0; i < 100'000; ++i) {
            const Instant instant{std::chrono::microseconds{reference + micros(random)}};
            const auto back = instantFromReferenceSeconds(secondsSinceReferenceDate(instant), "date");
            // Failures are counted so that 100,000 draws end in a single comparison. A refused
            // conversion counts as one too, and the short circuit keeps it from being
            // dereferenced.
            failures += !back || *back != instant;
        }
        QCOMPARE(failures, 0);
    }

    void readsDatesAsSecondsSince2001()
    {
        const auto zero = readInstant(Json(0), "d");
        QVERIFY(zero);
        QCOMPARE(std::chrono::floor<std::chrono::seconds>(*zero).time_since_epoch().count(), qint64(978'307'200));
        const auto fraction = readInstant(Json(-0.5), "d");
        QVERIFY(fraction);
        // Half a second before 2001 is 978,307,200 s minus 0.5 s, so the fraction must count
        // backwards from the reference date.
        QCOMPARE(fraction->time_since_epoch().count(), qint64(978'307'199'500'000));
        QVERIFY(!readInstant(Json("2024-01-01T00:00:00Z"), "d"));
        QVERIFY(!readInstant(Json(1e300), "d"));
        // This is some 31,700 years before 2001. As microseconds it would still fit a 64-bit
        // count, so the accepted range is narrower than the integer's.
        QVERIFY(!readInstant(Json(-1e12), "d"));
        QVERIFY(!readInstant(Json(std::numeric_limits<double>::quiet_NaN()), "d"));
    }

    void encodesATask()
    {
        ScheduledTask t = task(taskA);
        Json json = t.toJson();
        // Compares the whole text, which fixes the key order and shows that an unset agentID or
        // projectID is left out instead of being written as null.
        QCOMPARE(json.dump(), std::string(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Morning digest",)"
                                          R"("prompt":"Summarise","model":"vendor/model","cron":"0 9 * * *",)"
                                          R"("enabled":true,"notify":false,"createdAt":700000000.25})"));
        t.model.reset();
        t.agentID = taskB;
        t.projectID = taskB;
        json = t.toJson();
        QVERIFY(!json.contains("model"));
        QCOMPARE(json["agentID"], Json("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
        const auto back = ScheduledTask::fromJson(*parseJson(*encodeJson(json)));
        QVERIFY(back);
        QVERIFY(*back == t);
    }

    void decodesTasks_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("cronError");
        // The %1 after createdAt is where a row adds extra keys. Rows that add none must still
        // call arg with an empty string, or the marker stays in the text and parseJson fails
        // before the decoder is reached.
        const QString base = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","prompt":"p",)"
                             R"("cron":"0 9 * * *","enabled":true,"notify":false,"createdAt":1%1})";
        QTest::addRow("lower-case identifier") << base.arg("") << true << false;
        QTest::addRow("null optionals") << base.arg(R"(,"model":null,"agentID":null,"projectID":null)") << true
                                        << false;
        QTest::addRow("unknown keys ignored") << base.arg(R"(,"colour":"red")") << true << false;
        QTest::addRow("without enabled") << QString(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n",)"
                                                    R"("prompt":"p","cron":"0 9 * * *","notify":false,"createdAt":1})")
                                         << false << false;
        QTest::addRow("without notify") << QString(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n",)"
                                                   R"("prompt":"p","cron":"0 9 * * *","enabled":true,"createdAt":1})")
                                        << false << false;
        QTest::addRow("without createdAt") << QString(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n",)"
                                                      R"("prompt":"p","cron":"0 9 * * *","enabled":true,"notify":true})")
                                           << false << false;
        // Four cron fields instead of five. Only this row expects a CronError, so a schedule that
        // doesn't parse can be told apart from a malformed record. QString(base) makes a copy
        // because replace edits in place.
        QTest::addRow("schedule no longer parses") << QString(base).replace("0 9 * * *", "0 9 * *").arg("") << false
                                                   << true;
        QTest::addRow("date as text") << QString(base).replace("\"createdAt\":1%1", "\"createdAt\":\"1\"") << false
                                      << false;
        QTest::addRow("enabled as number") << QString(base).replace("\"enabled\":true", "\"enabled\":1").arg("")
                                           << false << false;
        QTest::addRow("identifier with braces") << QString(base).replace("\"0f8fad5b", "\"{0f8fad5b").arg("")
                                                << false << false;
        QTest::addRow("bad agent identifier") << base.arg(R"(,"agentID":"x")") << false << false;
    }
    void decodesTasks()
    {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(bool, cronError);
        const auto parsed = parseJson(json.toStdString());
        QVERIFY(parsed);
        const auto decoded = ScheduledTask::fromJson(*parsed);
        QCOMPARE(decoded.ok(), valid);
        if (valid) {
            // Every valid row describes taskA without a model, so these checks suit them all. The
            // input identifier is in lower case and is written back in upper case.
            QCOMPARE(decoded->id, taskA);
            QVERIFY(!decoded->model);
            QCOMPARE(decoded->toJson()["id"], Json("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        } else {
            QCOMPARE(decoded.error().is<CronError>(), cronError);
        }
    }

    // The preview is left out of the JSON in both directions: it isn't written, and one found in
    // stored JSON is ignored.
    void runsLeaveThePreviewInMemory()
    {
        TaskRun r = run(taskA, 700'000'100.5);
        r.finishedAt = r.startedAt + 1500ms;
        r.chatID = taskB;
        r.preview = "The answer starts here";
        r.error = "none";
        const auto encoded = encodeJson(r.toJson());
        QVERIFY(encoded);
        QVERIFY(encoded->find("preview") == std::string::npos);
        auto back = TaskRun::fromJson(*parseJson(*encoded));
        QVERIFY(back);
        QVERIFY(!back->preview);
        QVERIFY(*back != r);
        // Putting the preview back makes the runs equal, which proves that it was the only field
        // lost.
        back->preview = r.preview;
        QVERIFY(*back == r);

        const auto withPreview = TaskRun::fromJson(parsedJson(
            R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","taskID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
            R"("scheduledFor":1,"startedAt":2,"status":"queued","preview":"kept?"})"));
        QVERIFY(withPreview);
        QVERIFY(!withPreview->preview);
    }

    void readsStatusesExactly_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("pending");
        QTest::addRow("queued") << "queued" << true << true;
        QTest::addRow("running") << "running" << true << true;
        QTest::addRow("succeeded") << "succeeded" << true << false;
        QTest::addRow("failed") << "failed" << true << false;
        QTest::addRow("skipped") << "skipped" << true << false;
        QTest::addRow("capitalised") << "Queued" << false << false;
        QTest::addRow("unknown") << "paused" << false << false;
    }
    // Matching is case-sensitive, so "Queued" is refused. The pending column is read only for
    // valid rows; queued and running are the two pending statuses.
    void readsStatusesExactly()
    {
        QFETCH(QString, status);
        QFETCH(bool, valid);
        QFETCH(bool, pending);
        Json json = run(taskA, 1).toJson();
        json["status"] = status.toStdString();
        const auto decoded = TaskRun::fromJson(json);
        QCOMPARE(decoded.ok(), valid);
        if (valid) {
            QCOMPARE(isPending(decoded->status), pending);
            QCOMPARE(QString::fromStdString(std::string(rawValue(decoded->status))), status);
        }
    }

    void outcomeKeepsTheFirst280Characters()
    {
        const Uuid chat = Uuid::random();
        QCOMPARE(TaskRunOutcome(chat, std::string(300, 'a')).preview(), std::string(280, 'a'));
        QCOMPARE(TaskRunOutcome(chat, std::string(280, 'b')).preview(), std::string(280, 'b'));
        // A family emoji is seven code points and one character.
        const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
        // Each family takes 25 bytes, so a limit of 280 bytes would stop inside the twelfth and
        // one of 280 code points after the fortieth. Only counting whole characters keeps 280 of
        // the 281.
        std::string emoji;
        for (int i = 0; i < 281; ++i)
            emoji += family;
        std::string expected;
        for (int i = 0; i < 280; ++i)
            expected += family;
        QCOMPARE(TaskRunOutcome(chat, emoji).preview(), expected);
        // The letter and its combining accent come back as the same bytes, neither split nor
        // composed into one code point.
        QCOMPARE(TaskRunOutcome(chat, "a\u0301b").preview(), std::string("a\u0301b"));
        QCOMPARE(TaskRunOutcome(chat, "").preview(), std::string());
    }

    void storedTasksCodeTheirFireMapAsPairs()
    {
        StoredTasks stored;
        stored.tasks = {task(taskA), task(taskB)};
        stored.lastScheduledFire = {{taskA, instantFromReferenceSeconds(10.5, "t").value()},
                                    {taskB, instantFromReferenceSeconds(20, "t").value()}};
        const Json json = stored.toJson();
        // The map is one flat array of identifier, date, identifier, date, so two entries give
        // four elements.
        QCOMPARE(json["lastScheduledFire"].size(), std::size_t(4));
        QVERIFY(json["claimedRuns"].is_array());
        const auto back = StoredTasks::fromJson(json);
        QVERIFY(back);
        QVERIFY(*back == stored);

        // claimedRuns may be absent or null, but the other two lists are required.
        const auto withoutClaims = StoredTasks::fromJson(parsedJson(R"({"tasks":[],"lastScheduledFire":[]})"));
        QVERIFY(withoutClaims && withoutClaims->claimedRuns.empty());
        QVERIFY(StoredTasks::fromJson(parsedJson(R"({"tasks":[],"lastScheduledFire":[],"claimedRuns":null})")));
        QVERIFY(!StoredTasks::fromJson(parsedJson(R"({"tasks":[]})")));
        QVERIFY(!StoredTasks::fromJson(parsedJson(R"({"lastScheduledFire":[]})")));
        // Three elements leave the last identifier without a date, which fails the whole record.
        QVERIFY(!StoredTasks::fromJson(
            parsedJson(R"({"tasks":[],"lastScheduledFire":["0F8FAD5B-D9CB-469F-A165-70867728950E",1,)"
                       R"("7C9E6679-7425-40DE-944B-E07FC1F90AE7"]})")));
        // Both spellings name taskA, so the map ends with one entry, and the later date, 2,
        // replaces 1.
        const auto repeated = StoredTasks::fromJson(parsedJson(
            R"({"tasks":[],"lastScheduledFire":["0F8FAD5B-D9CB-469F-A165-70867728950E",1,)"
            R"("0f8fad5b-d9cb-469f-a165-70867728950e",2]})"));
        QVERIFY(repeated);
        QCOMPARE(repeated->lastScheduledFire.size(), std::size_t(1));
        QCOMPARE(secondsSinceReferenceDate(repeated->lastScheduledFire.at(taskA)), 2.0);
    }

    void validatesTheTaskRecord_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("claimedRuns");
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<int>("promptBytes");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("valid");
        // The limits are inclusive: each value here passes, and the rows below go one past a
        // single limit. The claimed runs belong to taskA while the tasks get random identifiers,
        // so this row also shows that a claim may name a task the record doesn't hold.
        QTest::addRow("at every limit") << 100 << 5000 << 800 << 131072 << "" << true;
        QTest::addRow("101 tasks") << 101 << 0 << 4 << 4 << "" << false;
        QTest::addRow("5001 claimed runs") << 1 << 5001 << 4 << 4 << "" << false;
        QTest::addRow("name of 801 bytes") << 1 << 0 << 801 << 4 << "" << false;
        QTest::addRow("prompt of 131073 bytes") << 1 << 0 << 4 << 131073 << "" << false;
        QTest::addRow("empty name") << 1 << 0 << 0 << 4 << "" << false;
        QTest::addRow("empty prompt") << 1 << 0 << 4 << 0 << "" << false;
        QTest::addRow("blank name passes") << 1 << 0 << 4 << 4 << "blank name" << true;
        QTest::addRow("two tasks, one id") << 2 << 0 << 4 << 4 << "duplicate task" << false;
        QTest::addRow("two claimed runs, one id") << 1 << 2 << 4 << 4 << "duplicate claim" << false;
    }
    void validatesTheTaskRecord()
    {
        QFETCH(int, tasks);
        QFETCH(int, claimedRuns);
        QFETCH(int, nameBytes);
        QFETCH(int, promptBytes);
        QFETCH(QString, variant);
        QFETCH(bool, valid);
        StoredTasks stored;
        for (int i = 0; i < tasks; ++i)
            stored.tasks.push_back(task(Uuid::random(), std::string(std::size_t(nameBytes), 'n'),
                                        std::string(std::size_t(promptBytes), 'p')));
        for (int i = 0; i < claimedRuns; ++i)
            stored.claimedRuns.push_back(run(taskA, i, TaskRun::Status::queued));
        // A single space passes because only an empty name is refused. The duplicate variants
        // below index the second element, so their rows must ask for at least two tasks or two
        // claims.
        if (variant == "blank name")
            stored.tasks[0].name = " ";
        if (variant == "duplicate task")
            stored.tasks[1].id = stored.tasks[0].id;
        if (variant == "duplicate claim")
            stored.claimedRuns[1].id = stored.claimedRuns[0].id;
        const auto result = TaskStore::validate(stored);
        QCOMPARE(result.ok(), valid);
        if (!valid)
            QVERIFY(isInvalidRecord(result));
    }

    void trimsTheHistory()
    {
        // 60 finished runs of one task: the 50 latest, latest first.
        std::vector<TaskRun> runs;
        // Starts run from 1000 to 1059, added oldest first. Keeping 50 drops 1000 to 1009 and
        // reverses the order, leaving 1059 in front and 1010 at the back.
        for (int i = 0; i < 60; ++i)
            runs.push_back(run(taskA, 1000 + i));
        auto kept = TaskStore::trim(runs);
        QCOMPARE(kept.size(), std::size_t(50));
        QCOMPARE(secondsSinceReferenceDate(kept.front().startedAt), 1059.0);
        QCOMPARE(secondsSinceReferenceDate(kept.back().startedAt), 1010.0);

        // 3 queued runs among the oldest are kept, in start order with the rest.
        runs.clear();
        for (int i = 0; i < 57; ++i)
            runs.push_back(run(taskA, 1000 + i));
        // The queued runs start at 10 to 12, older than all 57 finished ones, so a cut by date
        // alone would drop them. They count toward the 50, leaving room for 47 finished runs, and
        // still sort last by their start.
        for (int i = 0; i < 3; ++i)
            runs.push_back(run(taskA, 10 + i, TaskRun::Status::queued));
        kept = TaskStore::trim(runs);
        QCOMPARE(kept.size(), std::size_t(50));
        QCOMPARE(std::count_if(kept.begin(), kept.end(), [](const TaskRun& r) { return isPending(r.status); }), 3);
        QVERIFY(kept.back().status == TaskRun::Status::queued);

        // Runs of a task no task holds are kept too, 50 per identifier.
        runs.clear();
        // Interleaving two tasks shows that the limit applies to each identifier separately: 55
        // runs each become 50 each, 100 in total.
        for (int i = 0; i < 55; ++i) {
            runs.push_back(run(taskA, 2000 + i));
            runs.push_back(run(taskB, 2000 + i));
        }
        QCOMPARE(TaskStore::trim(runs).size(), std::size_t(100));
        QVERIFY(TaskStore::trim({}).empty());
    }

    void trimBreaksTiesByIdentifierText()
    {
        // As text, "0A" sorts before "B0" in the last two digits, the only place where the
        // identifiers differ.
        const Uuid low = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
        const Uuid high = *Uuid::parse("00000000-0000-4000-8000-0000000000B0");
        std::vector<TaskRun> runs;
        for (int i = 0; i < 49; ++i)
            runs.push_back(run(taskA, 5000 + i));
        // With the 49 later runs these make 51, so one of the two that start at 100 must go. The
        // lower identifier is added last, so keeping it can't be an effect of input order.
        runs.push_back(run(taskA, 100, TaskRun::Status::succeeded, high));
        runs.push_back(run(taskA, 100, TaskRun::Status::succeeded, low));
        const auto kept = TaskStore::trim(runs);
        QCOMPARE(kept.size(), std::size_t(50));
        QCOMPARE(kept.back().id, low);
    }
};

QTEST_GUILESS_MAIN(TestSchedulingRecords)
#include "tst_SchedulingRecords.moc"

/*
 * Checks how a TaskDraft is opened, turned into a cron expression, previewed and validated into a
 * ScheduledTask. The constants and helpers at the top give the tests one catalog, one list of
 * agents and one fixed current time, so expected dates don't depend on the day of the run. Drafts
 * start either from nothing or from a stored task. The table-driven tests then change a few fields
 * and compare the result or the exact error, and also check that validating leaves the draft as it
 * was.
 */
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Scheduling/SchedulePreset.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <date/tz.h>

#include <QtTest>

using namespace qm;

namespace {

// These ids are parsed during static initialisation and dereferenced unchecked, so a malformed one
// would break the program before any test runs. They must stay above the agents list, which copies
// them.
const Uuid agentA = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid agentStale = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const Uuid projectA = *Uuid::parse("16FD2706-8BAF-433B-82EB-8C7FADA847DA");

CatalogModel model(const char* id, bool available)
{
    CatalogModel m;
    m.id = id;
    m.available = available;
    return m;
}

// One model is available and one is not. The second agent below uses the unavailable one, which
// makes it the stale agent of the validation rows.
const std::vector<CatalogModel> catalog = {model("vendor/model", true), model("vendor/old", false)};
const std::vector<Agent> agents = {{agentA, "Agent", "i", "vendor/model", std::nullopt, std::nullopt},
                                   {agentStale, "Stale", "i", "vendor/old", std::nullopt, std::nullopt}};

// Turns a wall time in a zone into an instant. Asking for the earliest choice keeps the conversion
// from throwing when clocks go back and a local time occurs twice. For example, 10:00 on 2 May
// 2025 in New York, four hours behind UTC, becomes 14:00 UTC.
Instant wall(const char* zone, int y, unsigned m, unsigned d, int hh = 0, int mm = 0)
{
    const auto local = date::local_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{hh}
        + std::chrono::minutes{mm};
    return Instant{date::locate_zone(zone)->to_sys(local, date::choose::earliest)};
}

const date::time_zone& newYork() { return *date::locate_zone("America/New_York"); }
// At 10:00, the default 09:00 run of this day has already passed, which is why the first expected
// occurrence is on 3 May.
const Instant now = wall("America/New_York", 2025, 5, 2, 10);

// Builds a stored task that has either an agent or a model, never both. It is disabled and
// notifies, the reverse of a new draft's defaults, so a draft that failed to copy these flags
// would be caught. The cron text must parse, since the result is dereferenced unchecked.
ScheduledTask existing(const char* cron, std::optional<Uuid> agent = std::nullopt)
{
    return ScheduledTask{agentA,       "Digest",
                         "Summarise",  agent,
                         agent ? std::nullopt : std::optional<std::string>("vendor/model"),
                         projectA,     *CronExpression::parse(cron),
                         false,        true,
                         now};
}

// A new draft with the two texts it lacks filled in, so that each test can spoil a single thing.
// Its schedule stays at the default, daily at 09:00.
TaskDraft valid()
{
    TaskDraft draft(std::nullopt, "vendor/model", now);
    draft.name = "Digest";
    draft.prompt = "Summarise";
    return draft;
}

} // namespace

// Qt Test calls the slot ending in _data first, then runs the slot of the same name once for each
// row it added.
class TestTaskDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensANewTask()
    {
        const TaskDraft draft(std::nullopt, "vendor/model", now);
        QVERIFY(draft.name.empty() && draft.prompt.empty());
        QVERIFY(!draft.usesAgent && !draft.agentID && !draft.projectID);
        QCOMPARE(draft.model, std::string("vendor/model"));
        QVERIFY(draft.cadence == TaskDraft::Cadence::daily);
        QCOMPARE(draft.hour, 9);
        QCOMPARE(draft.minute, 0);
        QCOMPARE(draft.weekday, 1);
        QCOMPARE(draft.customCron, std::string("0 9 * * *"));
        QVERIFY(draft.enabled && !draft.notify);
        QVERIFY(draft.createdAt == now);
        // Two new drafts must not share an id, or saving one could be taken for an edit of the
        // other.
        QVERIFY(draft.id != TaskDraft(std::nullopt, "", now).id);
    }

    void opensAnExistingTask_data()
    {
        QTest::addColumn<QString>("cron");
        QTest::addColumn<int>("cadence");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("weekday");
        using C = TaskDraft::Cadence;
        // Parts the expression does not fix keep the new draft's defaults: here the hour stays 9
        // and the weekday 1, while the minute becomes 30.
        QTest::addRow("hourly at 30") << "30 * * * *" << int(C::hourly) << 9 << 30 << 1;
        // A step expression fits none of the simple cadences, so it opens as custom with hour,
        // minute and weekday all at their defaults.
        QTest::addRow("every 15 minutes") << "*/15 * * * *" << int(C::custom) << 9 << 0 << 1;
        QTest::addRow("daily") << "45 7 * * *" << int(C::daily) << 7 << 45 << 1;
        QTest::addRow("weekdays") << "0 8 * * 1-5" << int(C::weekdays) << 8 << 0 << 1;
        // Cron accepts both 0 and 7 for Sunday; the draft holds it as 0.
        QTest::addRow("weekly on Sunday") << "15 18 * * 7" << int(C::weekly) << 18 << 15 << 0;
    }
    void opensAnExistingTask()
    {
        QFETCH(QString, cron);
        QFETCH(int, cadence);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, weekday);
        const TaskDraft draft(existing(cron.toStdString().c_str()), "vendor/default", now);
        QCOMPARE(int(draft.cadence), cadence);
        QCOMPARE(int(draft.hour), hour);
        QCOMPARE(int(draft.minute), minute);
        QCOMPARE(int(draft.weekday), weekday);
        QCOMPARE(QString::fromStdString(draft.customCron), cron);
        // The task's own model wins over the default passed to the constructor.
        QCOMPARE(draft.model, std::string("vendor/model"));
        QVERIFY(!draft.enabled && draft.notify);
        QCOMPARE(draft.projectID, std::optional<Uuid>(projectA));
        // Opened and validated unchanged, the task comes back as it was, its schedule in the same shape.
        const ScheduledTask original = existing(cron.toStdString().c_str());
        auto task = draft.validated(catalog, agents, now, newYork());
        QVERIFY2(task, task ? "" : task.error().description().c_str());
        // The rebuilt expression may be spelled differently, such as MON-FRI for 1-5, so the
        // recognised presets are compared instead of the text.
        QVERIFY(SchedulePreset::recognise(task->cron) == SchedulePreset::recognise(original.cron)
                || draft.cadence == TaskDraft::Cadence::custom);
        // With the schedule already checked, the original expression is put back so that the
        // whole-task comparison covers all the other fields.
        task->cron = original.cron;
        QVERIFY(*task == original);
    }

    void anAgentTaskOpensWithTheDefaultModel()
    {
        // An agent task stores no model, so the draft takes the default one and has a value ready
        // if the user switches to model mode.
        const TaskDraft draft(existing("0 9 * * *", agentA), "vendor/default", now);
        QVERIFY(draft.usesAgent);
        QCOMPARE(draft.agentID, std::optional<Uuid>(agentA));
        QCOMPARE(draft.model, std::string("vendor/default"));
    }

    void buildsItsExpression_data()
    {
        QTest::addColumn<int>("cadence");
        QTest::addColumn<QString>("expression"); // empty: refused
        QTest::addColumn<QString>("error");
        using C = TaskDraft::Cadence;
        QTest::addRow("hourly") << int(C::hourly) << "5 * * * *" << "";
        QTest::addRow("daily") << int(C::daily) << "5 14 * * *" << "";
        QTest::addRow("weekdays") << int(C::weekdays) << "5 14 * * MON-FRI" << "";
        QTest::addRow("weekly") << int(C::weekly) << "5 14 * * 3" << "";
        QTest::addRow("custom") << int(C::custom) << "*/10 * * * *" << "";
    }
    void buildsItsExpression()
    {
        QFETCH(int, cadence);
        QFETCH(QString, expression);
        TaskDraft draft(std::nullopt, "", now);
        // All fields are filled for every row, so each cadence must pick only what it needs:
        // hourly uses just minute 5, daily adds hour 14, weekly adds weekday 3, and custom passes
        // its own text through.
        draft.cadence = TaskDraft::Cadence(cadence);
        draft.hour = 14;
        draft.minute = 5;
        draft.weekday = 3;
        draft.customCron = "*/10 * * * *";
        const auto cron = draft.cron();
        QVERIFY(cron);
        QCOMPARE(QString::fromStdString(cron->expression()), expression);
    }

    void nextOccurrencesAreTheFollowingThree()
    {
        const auto dates = valid().nextOccurrences(now, newYork());
        QVERIFY(dates);
        QCOMPARE(dates->size(), std::size_t(3));
        QVERIFY((*dates)[0] == wall("America/New_York", 2025, 5, 3, 9));
        QVERIFY((*dates)[1] == wall("America/New_York", 2025, 5, 4, 9));
        QVERIFY((*dates)[2] == wall("America/New_York", 2025, 5, 5, 9));
        TaskDraft never = valid();
        never.cadence = TaskDraft::Cadence::custom;
        // Each field is in range, so the expression parses, but February never has 31 days. The
        // failure therefore comes from the search for a date, not from cron().
        never.customCron = "0 0 31 2 *";
        QVERIFY(never.cron());
        const auto none = never.nextOccurrences(now, newYork());
        QVERIFY(!none);
        QCOMPARE(none.error().as<CronError>()->kind, CronError::noNextFire);
    }

    void validates_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("field"); // -1 valid, -2 CronError
        QTest::addColumn<QString>("message");
        using F = EditorValidationError::Field;
        // Name and prompt are both empty here; the name is reported first.
        QTest::addRow("new draft unchanged") << "new" << int(F::name) << "Enter a name.";
        QTest::addRow("valid") << "" << -1 << "";
        QTest::addRow("name of 200 characters") << "name 200" << -1 << "";
        QTest::addRow("name of 201 characters") << "name 201" << int(F::name) << "Keep the name under 201 characters.";
        // 200 characters at 11 bytes each make 2200 bytes, so the name is refused for its size in
        // bytes although its character count is allowed.
        QTest::addRow("200 emoji need over 800 bytes") << "emoji name" << int(F::name)
                                                       << "Keep the name under 201 characters.";
        QTest::addRow("blank prompt") << "blank prompt" << int(F::prompt) << "Enter a prompt.";
        QTest::addRow("prompt of 131072 bytes") << "prompt 131072" << -1 << "";
        QTest::addRow("prompt of 131073 bytes") << "prompt 131073" << int(F::prompt)
                                                << "Keep task prompts within 128 KiB.";
        // One space, 131071 letters and a newline add up to 131073 bytes, one over 128 × 1024. The
        // prompt is measured untrimmed, although one of whitespace alone counts as blank.
        QTest::addRow("spaces around the prompt count") << "padded prompt" << int(F::prompt)
                                                        << "Keep task prompts within 128 KiB.";
        QTest::addRow("agent mode without an agent") << "agent none" << int(F::agent) << "Choose an agent.";
        // The draft's own model is available, but in agent mode it is the agent's model that
        // counts.
        QTest::addRow("agent with an unavailable model") << "agent stale" << int(F::agent)
                                                         << "This agent\u2019s model is unavailable.";
        QTest::addRow("agent mode keeps no model") << "agent ok" << -1 << "";
        QTest::addRow("unavailable model") << "model old" << int(F::model) << "Choose an available model.";
        QTest::addRow("model mode keeps no agent") << "model with agent" << -1 << "";
        // Errors from the cron parser come through as CronError, not wrapped in an editor error.
        QTest::addRow("minute 75") << "minute 75" << -2 << "Invalid minute field in schedule.";
        QTest::addRow("31 February") << "31 February" << -2 << "This schedule has no upcoming date.";
    }
    void validates()
    {
        QFETCH(QString, variant);
        QFETCH(int, field);
        QFETCH(QString, message);
        TaskDraft draft = variant == "new" ? TaskDraft(std::nullopt, "vendor/model", now) : valid();
        if (variant.startsWith("name ")) {
            // The added space and newline make the raw text two characters longer than the number
            // in the row, so the 200 row passes only because the name is trimmed before it is
            // counted.
            draft.name = " " + std::string(std::size_t(variant.mid(5).toInt()), 'n') + "\n";
        } else if (variant == "emoji name") {
            draft.name.clear();
            for (int i = 0; i < 200; ++i)
                draft.name += "\U0001F469\u200D\U0001F4BB"; // 11 bytes, one character
        } else if (variant == "blank prompt") {
            draft.prompt = " \n\t";
        } else if (variant.startsWith("prompt ")) {
            draft.prompt = std::string(std::size_t(variant.mid(7).toInt()), 'p');
        } else if (variant == "padded prompt") {
            draft.prompt = " " + std::string(131071, 'p') + "\n";
        } else if (variant == "agent none") {
            draft.usesAgent = true;
        } else if (variant == "agent stale") {
            draft.usesAgent = true;
            draft.agentID = agentStale;
        } else if (variant == "agent ok") {
            draft.usesAgent = true;
            draft.agentID = agentA;
            // The unavailable model left in the draft must not matter while an agent is used.
            draft.model = "vendor/old";
        } else if (variant == "model old") {
            draft.model = "vendor/old";
            draft.agentID = agentA;
        } else if (variant == "model with agent") {
            draft.agentID = agentA;
        } else if (variant == "minute 75") {
            draft.cadence = TaskDraft::Cadence::hourly;
            draft.minute = 75;
        } else if (variant == "31 February") {
            draft.cadence = TaskDraft::Cadence::custom;
            draft.customCron = "0 9 31 2 *";
        }
        // The draft is not const here, so this copy is what shows that validating changed nothing
        // in it.
        const TaskDraft before = draft;
        const auto task = draft.validated(catalog, agents, now, newYork());
        QVERIFY(draft == before);
        if (field == -1) {
            QVERIFY2(task, task ? "" : task.error().description().c_str());
            // The name is stored trimmed, the prompt exactly as typed. Of agent and model, the
            // task keeps just the one its mode calls for.
            QCOMPARE(task->name, std::string(utf8::trimmed(draft.name)));
            QCOMPARE(task->prompt, draft.prompt);
            QCOMPARE(task->agentID.has_value(), draft.usesAgent);
            QCOMPARE(task->model.has_value(), !draft.usesAgent);
            QCOMPARE(task->projectID, draft.projectID);
            QVERIFY(task->createdAt == now);
            return;
        }
        QVERIFY(!task);
        QCOMPARE(QString::fromStdString(task.error().description()), message);
        if (field == -2) {
            QVERIFY(task.error().is<CronError>());
        } else {
            QVERIFY(task.error().as<EditorValidationError>());
            QCOMPARE(int(task.error().as<EditorValidationError>()->field), field);
        }
    }

    void cadencesHaveTheirLabels()
    {
        // The lookup goes by the exact label, so a different case or a shortened form finds
        // nothing.
        QCOMPARE(taskCadence("Custom cron"), std::optional(TaskDraft::Cadence::custom));
        QVERIFY(!taskCadence("custom"));
        QStringList labels;
        for (auto cadence : TaskDraft::allCadences)
            labels << QString::fromStdString(std::string(rawValue(cadence)));
        QCOMPARE(labels, QStringList({"Hourly", "Daily", "Weekdays", "Weekly", "Custom cron"}));
    }
};

QTEST_GUILESS_MAIN(TestTaskDraft)
#include "tst_TaskDraft.moc"

// The scheduling screen's lists as their views get them: the task rows (status filter, name search,
// order, status and run lines), the run history's cards, and the time picker's menus for the clock
// patterns of several locales.
#include "Quillmere/ScheduledTasks/RunHistoryModel.h"
#include "Quillmere/ScheduledTasks/ScheduleTimeFormat.h"
#include "Quillmere/ScheduledTasks/TaskListModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace qm;
using namespace qm::ui;

namespace {

// Taken once when the program starts. Run times are set as offsets from it, so their order is
// fixed however long the tests take; tasks share it as their creation time, which therefore cannot
// separate two of them.
const Instant base = instantNow();

// Each call draws a new random id, so tasks of the same name stay distinct. The cron text is
// parsed and dereferenced without a check, so callers must pass a valid expression.
ScheduledTask task(std::string name, bool enabled = true, std::string cron = "0 9 * * *")
{
    // The prompt text matters: the "prompt is not searched" row looks for the word "Report" and
    // expects nothing back.
    return ScheduledTask{.id = Uuid::random(), .name = std::move(name), .prompt = "Report.", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = {}, .cron = *CronExpression::parse(cron),
                         .enabled = enabled, .notify = false, .createdAt = base};
}

// Both instants of the run are the same moment, minutesAfter past base. The optional fields start
// empty; a test that needs an error, a chat or a preview sets it on the returned value.
TaskRun run(const Uuid& taskID, int minutesAfter, TaskRun::Status status)
{
    const Instant at = base + std::chrono::minutes(minutesAfter);
    return TaskRun{Uuid::random(), taskID, at, at, std::nullopt, status, std::nullopt, std::nullopt, std::nullopt};
}

// The inputs of taskRows with empty defaults, so a test fills in just what its case depends on.
// Rows are built anew on each call and so reflect the fields as they are then.
struct Lists {
    std::vector<ScheduledTask> tasks;
    // Keyed by task id; a task without an entry gets an empty next-run line.
    TaskDates next;
    TaskIDs running;
    TaskIDs queued;
    std::optional<Uuid> selected;
    LatestRunIndex runs;

    // The locale is passed explicitly, which keeps the rows' wording independent of the machine.
    // The query is only a view, so its text must live until the call returns.
    std::vector<TaskRow> rows(TaskFilter filter = TaskFilter::all, std::string_view query = {}) const
    {
        return taskRows({tasks, next, running, queued, selected, filter, query}, runs, QLocale(QLocale::English));
    }
    QStringList names(TaskFilter filter = TaskFilter::all, std::string_view query = {}) const
    {
        QStringList names;
        for (const TaskRow& row : rows(filter, query))
            names << row.name;
        return names;
    }
};

QStringList titles(const std::vector<ScheduleTimeFormat::Option>& options)
{
    QStringList result;
    for (const auto& option : options)
        result << option.title;
    return result;
}

QList<int> values(const std::vector<ScheduleTimeFormat::Option>& options)
{
    QList<int> result;
    for (const auto& option : options)
        result << option.value;
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data function once per row
// of that table. QFETCH finds a column by name, so the names and types in the two functions must
// agree.
class tst_ScheduledTaskLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots. Code that falls back on the default locale then behaves
    // the same whatever the machine's settings are.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Sorting and searching: digit runs by value, case and accents ignored, the prompt never searched,
    // equal names in the model's order.
    void sortAndSearch_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");

        // Compared as text, "agent 10" would come before "Agent 2", since 1 sorts before 2;
        // compared by value, 2 comes before 10. The small "a" must not move it either.
        QTest::newRow("numbers by value") << QStringList{"agent 10", "Agent 2", "Agent 1"} << ""
                                          << QStringList{"Agent 1", "Agent 2", "agent 10"};
        QTest::newRow("capitals without accents find accents")
            << QStringList{"Résumé du jour", "Weekly report"} << "RESUME" << QStringList{"Résumé du jour"};
        // A query of nothing but white space counts as no query, and the full list still comes out
        // sorted.
        QTest::newRow("blank query shows all") << QStringList{"B", "A"} << " \n\t" << QStringList{"A", "B"};
        // The task's prompt is "Report.", so a search that also read prompts would return Digest
        // here.
        QTest::newRow("prompt is not searched") << QStringList{"Digest"} << "Report" << QStringList{};
        QTest::newRow("no match") << QStringList{"Digest"} << "zzz" << QStringList{};
    }
    void sortAndSearch()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        Lists lists;
        for (const QString& name : names)
            lists.tasks.push_back(task(name.toStdString()));
        QCOMPARE(lists.names(TaskFilter::all, query.toStdString()), expected);
    }

    // The names are identical, so only the random ids can show whether the sort moved anything.
    // This needs a stable order: an unstable sort could swap equal rows between refreshes.
    void equalNamesKeepTheModelsOrder()
    {
        Lists lists;
        lists.tasks = {task("Same"), task("Same"), task("Same")};
        const auto rows = lists.rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].id, lists.tasks[i].id);
    }

    // The status filter goes by the enabled flag alone, whatever the status word says.
    void pausedByEnabled_data()
    {
        // The filter travels through the table as an int and is cast back to TaskFilter in the
        // test body.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << int(TaskFilter::all) << QStringList{"Off running", "On", "On queued", "Paused"};
        QTest::newRow("active") << int(TaskFilter::active) << QStringList{"On", "On queued"};
        // "Off running" has a run in progress but is disabled, so it belongs to the paused tasks
        // and is missing from the active ones.
        QTest::newRow("paused") << int(TaskFilter::paused) << QStringList{"Off running", "Paused"};
    }
    void pausedByEnabled()
    {
        QFETCH(int, filter);
        QFETCH(QStringList, expected);
        Lists lists;
        lists.tasks = {task("On"), task("Paused", false), task("On queued"), task("Off running", false)};
        // The sets hold ids, which are random, so they can only be filled once the tasks exist.
        // Index 2 is "On queued" and index 3 "Off running".
        lists.queued.insert(lists.tasks[2].id);
        lists.running.insert(lists.tasks[3].id);
        QCOMPARE(lists.names(TaskFilter(filter)), expected);
    }

    // Each row's status word, next run and last run, the last run from the index of runs.
    void rowLines()
    {
        Lists lists;
        // The names are already in sorted order, so rows[i] below is the row of tasks[i].
        lists.tasks = {task("A"), task("B", false), task("C"), task("D")};
        lists.queued.insert(lists.tasks[2].id);
        // C is put in both sets on purpose, to settle which status word wins.
        lists.running.insert(lists.tasks[2].id);
        lists.running.insert(lists.tasks[3].id);
        lists.next[lists.tasks[0].id] = base + std::chrono::hours(24);
        lists.selected = lists.tasks[1].id;
        // Newest first, as the model keeps them: C's newest run is still running.
        lists.runs.rebuild({run(lists.tasks[2].id, 30, TaskRun::Status::running),
                            run(lists.tasks[0].id, 20, TaskRun::Status::failed),
                            run(lists.tasks[2].id, 10, TaskRun::Status::succeeded),
                            run(lists.tasks[0].id, 5, TaskRun::Status::succeeded)});
        const auto rows = lists.rows();
        QCOMPARE(rows.size(), 4u);
        QCOMPARE(rows[0].status, QStringLiteral("Active"));
        QCOMPARE(rows[1].status, QStringLiteral("Paused"));
        // Queued takes precedence over Running when a task has both a waiting and a current run.
        QCOMPARE(rows[2].status, QStringLiteral("Queued"));
        QCOMPARE(rows[3].status, QStringLiteral("Running"));
        QVERIFY(rows[0].nextRun.startsWith(QStringLiteral("Next ")));
        QCOMPARE(rows[0].nextRun, QStringLiteral("Next ") + formatRunDate(base + std::chrono::hours(24), QLocale(QLocale::English)));
        QVERIFY(rows[1].nextRun.isEmpty());
        // A has two runs, a success at 5 minutes and a failure at 20; the later one decides the
        // line.
        QCOMPARE(rows[0].lastRun, QStringLiteral("Last run: Failed"));
        QCOMPARE(rows[1].lastRun, QStringLiteral("No runs yet"));
        // The status word comes from the queued and running sets, the last run from the index, so
        // C can read Queued in one and Running in the other.
        QCOMPARE(rows[2].lastRun, QStringLiteral("Last run: Running"));
        // For English the row repeats the expression's own description; other locales get their
        // own clock in it, as datesAndTimesFollowTheLocale checks.
        QCOMPARE(rows[0].schedule, QString::fromStdString(lists.tasks[0].cron.humanDescription()));
        QVERIFY(rows[1].selected && !rows[0].selected);
    }

    // Run dates in the locale's own order, and one clock, the locale's, in the dates and in the
    // schedules' words alike.
    void datesAndTimesFollowTheLocale_data()
    {
        // The expected texts belong to fixed inputs in the test body: 17 December 2026 at 21:05, a
        // daily schedule at 9:00 and a monthly one on day 5 at 21:30.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("daily");
        QTest::addColumn<QString>("monthly");
        QTest::newRow("en_US") << "en_US" << "Dec 17, 2026, 9:05 PM" << "Every day at 9:00 AM"
                               << "At 9:30 PM on day 5 of the month";
        QTest::newRow("en_GB") << "en_GB" << "17 Dec 2026, 21:05" << "Every day at 09:00"
                               << "At 21:30 on day 5 of the month";
        QTest::newRow("de_DE") << "de_DE" << "17. Dez. 2026, 21:05" << "Every day at 09:00"
                               << "At 21:30 on day 5 of the month";
        // Japanese also uses a 24-hour clock but does not pad the hour: 9:00, where British and
        // German times read 09:00.
        QTest::newRow("ja_JP") << "ja_JP" << "2026年12月17日, 21:05" << "Every day at 9:00"
                               << "At 21:30 on day 5 of the month";
    }

    void datesAndTimesFollowTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        QFETCH(QString, daily);
        QFETCH(QString, monthly);
        const QLocale written(locale);
        // Built in local time because the expected texts are local too. The instant differs from
        // one time zone to another, but converted back it reads 21:05 in each.
        const QDateTime evening(QDate(2026, 12, 17), QTime(21, 5), Qt::LocalTime);
        const Instant at{std::chrono::milliseconds(evening.toMSecsSinceEpoch())};
        QCOMPARE(formatRunDate(at, written), date);
        QCOMPARE(scheduleDescription(*CronExpression::parse("0 9 * * *"), written), daily);
        QCOMPARE(scheduleDescription(*CronExpression::parse("30 21 5 * *"), written), monthly);
        // Without a time of day, the words stay as they are.
        QCOMPARE(scheduleDescription(*CronExpression::parse("5 * * * *"), written), QStringLiteral("Every hour at :05"));
        // An hour is given, but the minutes run in steps, so there is no single time of day to
        // word; the expression itself is shown.
        QCOMPARE(scheduleDescription(*CronExpression::parse("*/5 9 * * *"), written), QStringLiteral("*/5 9 * * *"));
    }

    // The list model over rows: every change passes the item model tester.
    void listModelRows()
    {
        TaskListModel model;
        // Attached before the first rows arrive, so that it sees each change signal. In this mode
        // an inconsistent signal or index fails the test instead of only being logged.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Lists lists;
        lists.tasks = {task("A"), task("B", false)};
        model.apply(lists.rows());
        QCOMPARE(model.rowCount(), 2);
        // The accessible name joins the name, status, schedule and last run with commas. B has no
        // next run, and no empty part is left in its place.
        QCOMPARE(model.data(model.index(1), TaskListModel::AccessibleNameRole).toString(),
                 QStringLiteral("B, Paused, ") + QString::fromStdString(lists.tasks[1].cron.humanDescription())
                     + QStringLiteral(", No runs yet"));
        // The filtering happens in taskRows; the model receives a shorter list and has to drop A
        // while keeping B.
        model.apply(lists.rows(TaskFilter::paused));
        QCOMPARE(model.rowCount(), 1);
        // Text that names no filter must leave the model showing all tasks.
        model.setFilterText(QStringLiteral("Nonsense"));
        QCOMPARE(model.filter(), TaskFilter::all);
    }

    // Covers the order of the cards and how optional run fields reach the view: a missing error or
    // chat becomes an empty string or a false flag.
    void runHistoryCards()
    {
        const Uuid id = Uuid::random();
        TaskRun older = run(id, 0, TaskRun::Status::failed);
        older.error = "The service is unavailable.";
        older.chatID = Uuid::random();
        // Shares its start, 10 minutes after base, with sameB, so the two show what happens to
        // ties when the order is reversed.
        TaskRun sameA = run(id, 10, TaskRun::Status::skipped);
        sameA.error = "This task was disabled before it could start.";
        TaskRun sameB = run(id, 10, TaskRun::Status::succeeded);
        // Present but empty, unlike the missing previews of the other runs; the card's preview
        // must be empty as well.
        sameB.preview = "";
        TaskRun newest = run(id, 20, TaskRun::Status::running);
        newest.preview = "Today:";

        // Oldest first in, latest first out; equal starts keep their order.
        auto cards = runCards({older, sameA, sameB, newest}, false, QLocale(QLocale::English));
        QCOMPARE(cards.size(), 4u);
        QCOMPARE(cards[0].id, newest.id);
        // Simply reversing the input would put sameB first; the sort has to go by start time and
        // leave ties alone.
        QCOMPARE(cards[1].id, sameA.id);
        QCOMPARE(cards[2].id, sameB.id);
        QCOMPARE(cards[3].id, older.id);
        QCOMPARE(cards[0].status, QStringLiteral("Running"));
        QCOMPARE(cards[0].icon, QStringLiteral("progress"));
        QCOMPARE(cards[0].preview, QStringLiteral("Today:"));
        QCOMPARE(cards[1].status, QStringLiteral("Skipped"));
        QCOMPARE(cards[1].error, QString::fromStdString(*sameA.error));
        QVERIFY(cards[2].preview.isEmpty() && !cards[2].hasError && cards[2].chatID.isEmpty());
        // Only a failed status sets the flag. The skipped run carries an error text too, yet its
        // card does not count as failed.
        QVERIFY(cards[3].failed && !cards[0].failed && !cards[1].failed);
        QCOMPARE(cards[3].chatID, QString::fromStdString(older.chatID->toString()));

        // With a run of the task waiting, a running card reads Queued and keeps its indicator.
        cards = runCards({newest}, true, QLocale(QLocale::English));
        QCOMPARE(cards[0].status, QStringLiteral("Queued"));
        QCOMPARE(cards[0].icon, QStringLiteral("progress"));
    }

    // The clock style and menus follow the locale's pattern.
    void timePatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("twelveHour");
        QTest::addColumn<bool>("periodFirst");
        QTest::addColumn<QString>("firstHour");
        QTest::addColumn<QString>("lastHour");
        QTest::addColumn<int>("hourCount");

        QTest::newRow("h:mm a") << "h:mm a" << true << false << "1" << "12" << 12;
        QTest::newRow("a h:mm") << "a h:mm" << true << true << "1" << "12" << 12;
        QTest::newRow("HH:mm") << "HH:mm" << false << false << "00" << "23" << 24;
        // The letter k counts hours from 1 to 24, so midnight is labelled 24. The menu still
        // starts at midnight, value 0, and therefore reads 24, 1, 2 and so on up to 23.
        QTest::newRow("k:mm") << "k:mm" << false << false << "24" << "23" << 24;
        // The day-period letter alone is enough for a 12-hour clock. The period is not reported as
        // first, although the letter leads the pattern.
        QTest::newRow("a without an hour") << "a mm" << true << false << "1" << "12" << 12;
    }
    void timePatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, twelveHour);
        QFETCH(bool, periodFirst);
        QFETCH(QString, firstHour);
        QFETCH(QString, lastHour);
        QFETCH(int, hourCount);

        ScheduleTimeFormat format;
        format.setLocaleName(QStringLiteral("en_US"));
        // Set after the locale, because a locale name brings a clock style of its own, as
        // localePatterns shows.
        format.setPattern(pattern);
        QCOMPARE(format.twelveHour(), twelveHour);
        QCOMPARE(format.periodFirst(), periodFirst);
        const auto hours = format.hours();
        QCOMPARE(int(hours.size()), hourCount);
        QCOMPARE(hours.front().title, firstHour);
        QCOMPARE(hours.back().title, lastHour);
        // On a 12-hour clock an entry's value is the hours since the half-day began. The entry
        // labelled 12 thus has the value 0, though it stands last in the menu.
        if (twelveHour)
            QCOMPARE(values(hours), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
        else
            QCOMPARE(hours.front().value, 0);
        // Minute labels have two digits and cover the full hour whichever pattern is set.
        const auto minutes = format.minutes();
        QCOMPARE(minutes.size(), 60u);
        QCOMPARE(minutes.front().title, QStringLiteral("00"));
        QCOMPARE(minutes.back().title, QStringLiteral("59"));
        QCOMPARE(titles(format.periods()), (QStringList{QStringLiteral("AM"), QStringLiteral("PM")}));
    }

    void localePatterns()
    {
        ScheduleTimeFormat format;
        // Qt writes the day period as AP or ap, CLDR patterns as a; the rest of the pattern and
        // its spacing must come through unchanged.
        QCOMPARE(ScheduleTimeFormat::cldrPattern(QStringLiteral("h:mm AP")), QStringLiteral("h:mm a"));
        QCOMPARE(ScheduleTimeFormat::cldrPattern(QStringLiteral("ap h:mm")), QStringLiteral("a h:mm"));
        format.setLocaleName(QStringLiteral("de_DE"));
        QVERIFY(!format.twelveHour());
        format.setLocaleName(QStringLiteral("en_US"));
        QVERIFY(format.twelveHour());
        // A locale with digits of its own labels with them, without grouping.
        format.setLocaleName(QStringLiteral("ar_EG"));
        format.setPattern(QStringLiteral("HH:mm"));
        const QString zero = QLocale(QStringLiteral("ar_EG")).zeroDigit();
        // The pattern HH pads midnight to two digits, so the label is the locale's own zero twice.
        QCOMPARE(format.hours().front().title, zero + zero);
        // The last hour is 23, so a Latin 2 in its label would mean that the locale's digits were
        // not used.
        QVERIFY(!format.hours().back().title.contains(QLatin1Char('2')));
    }

    // Choosing entries on a 12-hour clock keeps the half of the day, and the other way round.
    void twelveHourChoices()
    {
        ScheduleTimeFormat format;
        format.setPattern(QStringLiteral("h:mm a"));
        // The stored hour stays on the 24-hour scale, 0 to 23; the menus' entries are converted to
        // and from it.
        int hour = 0;
        QCOMPARE(format.hourSelection(hour), 0); // labelled 12
        QCOMPARE(format.periodSelection(hour), 0);
        // Choosing PM at midnight adds half a day: 0 becomes 12, which is noon.
        hour = format.hourAfterPeriodChoice(hour, 1);
        QCOMPARE(hour, 12);
        // The hour is in the afternoon, so entry 3 gives 12 + 3 = 15 rather than 3.
        hour = format.hourAfterHourChoice(hour, 3);
        QCOMPARE(hour, 15);
        // Entry 0, labelled 12, is the start of the current half: from 15 it leads to noon, not
        // midnight. The last hour of that half is 12 + 11 = 23.
        QCOMPARE(format.hourAfterHourChoice(15, 0), 12);
        QCOMPARE(format.hourAfterHourChoice(15, 11), 23);
        QCOMPARE(format.hourAfterPeriodChoice(12, 0), 0);
        format.setPattern(QStringLiteral("HH:mm"));
        // On a 24-hour clock the entry is the hour itself, so 7 replaces 15 and the afternoon is
        // not kept.
        QCOMPARE(format.hourAfterHourChoice(15, 7), 7);
        QCOMPARE(format.hourSelection(15), 15);
    }
};

// Runs the tests on a core application without a window system. The moc output is included below
// because the class with Q_OBJECT is declared in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_ScheduledTaskLists)
#include "tst_ScheduledTaskLists.moc"

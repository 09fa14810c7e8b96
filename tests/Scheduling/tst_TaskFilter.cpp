/*
 * Checks that applyTaskFilter narrows tasks by status and search text and returns them sorted by
 * name, and that the filters convert to and from their labels. Sorting follows the default
 * QLocale, which the tests therefore set themselves.
 */
#include "QuillmereKit/Scheduling/TaskFilter.h"

#include <QLocale>
#include <QtTest>

using namespace qm;

namespace {

// Each task gets a random id, which lets the tests tell tasks with equal names apart.
ScheduledTask task(const char* name, bool enabled)
{
    return ScheduledTask{Uuid::random(), name,    "p",  std::nullopt, std::string("m"), std::nullopt,
                         *CronExpression::parse("0 9 * * *"), enabled, false, Instant{}};
}

// Marks paused tasks in the text, so one list comparison covers order and status together.
QStringList names(const std::vector<ScheduledTask>& tasks)
{
    QStringList list;
    for (const auto& t : tasks)
        list << QString::fromStdString(t.name) + (t.enabled ? "" : " (paused)");
    return list;
}

} // namespace

class TestTaskFilter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without a fixed locale, the expected order could vary with the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void filtersAndSorts_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const int all = int(TaskFilter::all);
        const int active = int(TaskFilter::active);
        const int paused = int(TaskFilter::paused);
        // Digit runs compare as numbers, so 2 comes before 10; case is ignored, and Ü sorts as a
        // U, between T and W.
        QTest::addRow("all, by name with digit runs")
            << all << "" << QStringList{"Task 1", "task 2", "Task 10", "Über digest (paused)", "Weekly Report (paused)"};
        // A query of whitespace alone is trimmed to nothing and filters nothing out; only the
        // status does.
        QTest::addRow("blank query") << active << " \n\t" << QStringList{"Task 1", "task 2", "Task 10"};
        QTest::addRow("paused") << paused << "" << QStringList{"Über digest (paused)", "Weekly Report (paused)"};
        QTest::addRow("trimmed, any case") << all << "  report " << QStringList{"Weekly Report (paused)"};
        QTest::addRow("without diacritics") << all << "uber" << QStringList{"Über digest (paused)"};
        // The name must contain the query, not the other way round.
        QTest::addRow("query is not searched in reverse") << all << "Task 10 and more" << QStringList{};
        // Both conditions must hold: the only task matching the text is paused.
        QTest::addRow("query and status") << active << "digest" << QStringList{};
    }
    void filtersAndSorts()
    {
        QFETCH(int, filter);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const std::vector<ScheduledTask> tasks = {task("Task 10", true), task("Weekly Report", false),
                                                  task("task 2", true), task("\u00dcber digest", false),
                                                  task("Task 1", true)};
        QCOMPARE(names(applyTaskFilter(TaskFilter(filter), tasks, query.toStdString())), expected);
    }

    void equalNamesKeepTheirOrder()
    {
        // Names differing only in case count as equal, so the ids must come out in input order,
        // which needs a stable sort.
        std::vector<ScheduledTask> tasks = {task("Same", true), task("same", true), task("Same", true)};
        const auto sorted = applyTaskFilter(TaskFilter::all, tasks, "");
        QCOMPARE(sorted.size(), std::size_t(3));
        for (std::size_t i = 0; i < tasks.size(); ++i)
            QCOMPARE(sorted[i].id, tasks[i].id);
        QVERIFY(applyTaskFilter(TaskFilter::paused, {task("a", true)}, "").empty());
        QVERIFY(applyTaskFilter(TaskFilter::all, {}, "x").empty());
    }

    void sortsInTheCLocaleToo()
    {
        // Plain code point order would put "Task 10" first, since capitals precede small letters;
        // the natural order must hold here as well.
        QLocale::setDefault(QLocale::c());
        const auto sorted = applyTaskFilter(TaskFilter::all, {task("Task 10", true), task("task 2", true)}, "");
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the C locale set for later tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(names(sorted), QStringList({"task 2", "Task 10"}));
    }

    void rawValuesAreTheLabels()
    {
        QCOMPARE(taskFilter("Active"), std::optional(TaskFilter::active));
        QVERIFY(!taskFilter("active"));
        QStringList labels;
        for (auto filter : allTaskFilters)
            labels << QString::fromStdString(std::string(rawValue(filter)));
        QCOMPARE(labels, QStringList({"All", "Active", "Paused"}));
    }
};

QTEST_GUILESS_MAIN(TestTaskFilter)
#include "tst_TaskFilter.moc"

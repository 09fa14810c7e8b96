/*
 * Checks SchedulePreset in both directions: cron text is parsed, recognised as a preset and
 * described, and a preset is written as cron text or refused with an error. Qt Test calls each
 * `_data` slot first and then runs the slot of the same name once for every row. Accepted rows of
 * the writing table are also recognised again, so they cover the round trip. The last slot checks
 * equality and weekday names without a table.
 */
#include "QuillmereKit/Scheduling/SchedulePreset.h"

#include <QtTest>

using namespace qm;

namespace {

// Stops the whole test program on text that does not parse, since QVERIFY cannot return from a
// function with a result. Use it only for rows whose expression must be valid.
CronExpression parsed(const QString& text)
{
    auto expression = CronExpression::parse(text.toStdString());
    if (!expression)
        qFatal("%s does not parse", qPrintable(text));
    return *expression;
}

} // namespace

class TestSchedulePreset : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recognisesAndDescribes_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<SchedulePreset>("preset");
        QTest::addColumn<QString>("description");
        const auto custom = [](const char* text) { return SchedulePreset::customExpression(text); };
        QTest::addRow("top of the hour") << "0 * * * *" << SchedulePreset::hourly(0) << "Every hour at :00";
        QTest::addRow("five past") << "5 * * * *" << SchedulePreset::hourly(5) << "Every hour at :05";
        // A step of 60 from minute 0 leaves the range 0-59 at once, so only minute 0 matches.
        QTest::addRow("*/60 is minute 0") << "*/60 * * * *" << SchedulePreset::hourly(0) << "Every hour at :00";
        QTest::addRow("daily 9") << "0 9 * * *" << SchedulePreset::daily(9, 0) << "Every day at 9:00 AM";
        // Hour 0 must read as 12 AM, hour 12 as 12 PM and hour 23 as 11 PM.
        QTest::addRow("half past midnight") << "30 0 * * *" << SchedulePreset::daily(0, 30) << "Every day at 12:30 AM";
        QTest::addRow("noon") << "0 12 * * *" << SchedulePreset::daily(12, 0) << "Every day at 12:00 PM";
        QTest::addRow("late evening") << "45 23 * * *" << SchedulePreset::daily(23, 45) << "Every day at 11:45 PM";
        QTest::addRow("weekdays by number") << "0 9 * * 1-5" << SchedulePreset::weekdays(9, 0)
                                            << "Every weekday at 9:00 AM";
        QTest::addRow("weekdays by name") << "0 9 * * mon-fri" << SchedulePreset::weekdays(9, 0)
                                          << "Every weekday at 9:00 AM";
        // Weekdays count as a set: neither the order here nor the repeated Monday below changes
        // the preset.
        QTest::addRow("weekdays listed backwards") << "0 9 * * 5,4,3,2,1" << SchedulePreset::weekdays(9, 0)
                                                   << "Every weekday at 9:00 AM";
        QTest::addRow("Sunday as 7") << "0 9 * * 7" << SchedulePreset::weekly(0, 9, 0) << "Every Sunday at 9:00 AM";
        QTest::addRow("Sunday by name") << "0 9 * * SUN" << SchedulePreset::weekly(0, 9, 0)
                                        << "Every Sunday at 9:00 AM";
        QTest::addRow("Monday twice") << "0 9 * * 1,1" << SchedulePreset::weekly(1, 9, 0) << "Every Monday at 9:00 AM";
        // Saturday makes this one day more than the weekdays preset, so it stays custom and its
        // description falls back to the expression text.
        QTest::addRow("Monday to Saturday") << "0 9 * * 1-6" << custom("0 9 * * 1-6") << "0 9 * * 1-6";
        QTest::addRow("two weekdays") << "0 9 * * 1,3" << custom("0 9 * * 1,3") << "0 9 * * 1,3";
        QTest::addRow("quarter hours") << "*/15 * * * *" << custom("*/15 * * * *") << "*/15 * * * *";
        // Matches the same times as `0 * * * *`, yet is expected to stay custom: a stepped hour
        // field is not treated as a plain star.
        QTest::addRow("restricted every hour") << "0 */1 * * *" << custom("0 */1 * * *") << "0 */1 * * *";
        // A custom preset can still have a worded description, here with a 24-hour time.
        // Restricting the month or weekday too, as in the next two rows, brings back the raw text.
        QTest::addRow("day of the month") << "30 9 15 * *" << custom("30 9 15 * *") << "At 09:30 on day 15 of the month";
        QTest::addRow("day of one month") << "30 9 15 1 *" << custom("30 9 15 1 *") << "30 9 15 1 *";
        QTest::addRow("day of the month and Monday") << "30 9 15 * MON" << custom("30 9 15 * MON") << "30 9 15 * MON";
        QTest::addRow("hourly but only Mondays") << "0 * * * 1" << custom("0 * * * 1") << "0 * * * 1";
        // Runs of spaces shrink to one before the text reaches the custom preset; otherwise the
        // comparison would fail.
        QTest::addRow("normalised text kept") << "0  9 15  * *" << custom("0 9 15 * *") << "At 09:00 on day 15 of the month";
    }
    void recognisesAndDescribes()
    {
        QFETCH(QString, expression);
        QFETCH(SchedulePreset, preset);
        QFETCH(QString, description);
        const CronExpression cron = parsed(expression);
        QVERIFY(SchedulePreset::recognise(cron) == preset);
        QCOMPARE(QString::fromStdString(cron.humanDescription()), description);
    }

    // In refused rows the default preset only fills the last column, because the test returns
    // before comparing it.
    void writesExpressions_data()
    {
        QTest::addColumn<SchedulePreset>("preset");
        QTest::addColumn<QString>("text");         // empty: refused
        QTest::addColumn<QString>("error");
        QTest::addColumn<SchedulePreset>("recognised");
        QTest::addRow("minute first") << SchedulePreset::daily(9, 5) << "5 9 * * *" << QString()
                                      << SchedulePreset::daily(9, 5);
        QTest::addRow("weekdays by name") << SchedulePreset::weekdays(9, 0) << "0 9 * * MON-FRI" << QString()
                                          << SchedulePreset::weekdays(9, 0);
        QTest::addRow("Sunday as 0") << SchedulePreset::weekly(0, 9, 0) << "0 9 * * 0" << QString()
                                     << SchedulePreset::weekly(0, 9, 0);
        // The 7 is written as given but recognised as 0, which is why the expected preset has its
        // own column.
        QTest::addRow("Sunday as 7") << SchedulePreset::weekly(7, 9, 0) << "0 9 * * 7" << QString()
                                     << SchedulePreset::weekly(0, 9, 0);
        QTest::addRow("hourly") << SchedulePreset::hourly(30) << "30 * * * *" << QString()
                                << SchedulePreset::hourly(30);
        QTest::addRow("custom as typed") << SchedulePreset::customExpression("*/5 * * * *") << "*/5 * * * *"
                                         << QString() << SchedulePreset::customExpression("*/5 * * * *");
        // The factories accept out-of-range numbers; the refusal comes from `cronExpression()`.
        // Hour 24 and weekday 8 are each one past the last accepted value.
        QTest::addRow("minute 75") << SchedulePreset::hourly(75) << QString() << "Invalid minute field in schedule."
                                   << SchedulePreset();
        QTest::addRow("minute -1") << SchedulePreset::hourly(-1) << QString() << "Invalid minute field in schedule."
                                   << SchedulePreset();
        QTest::addRow("hour 24") << SchedulePreset::daily(24, 0) << QString() << "Invalid hour field in schedule."
                                 << SchedulePreset();
        QTest::addRow("weekday 8") << SchedulePreset::weekly(8, 9, 0) << QString()
                                   << "Invalid weekday field in schedule." << SchedulePreset();
        QTest::addRow("custom of four fields") << SchedulePreset::customExpression("0 9 * *") << QString()
                                               << "Enter five fields: minute, hour, day, month, weekday."
                                               << SchedulePreset();
    }
    void writesExpressions()
    {
        QFETCH(SchedulePreset, preset);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(SchedulePreset, recognised);
        const auto cron = preset.cronExpression();
        // This branch has to return, as a refused preset leaves no expression to dereference
        // below.
        if (text.isEmpty()) {
            QVERIFY(!cron);
            QVERIFY(cron.error().is<CronError>());
            QCOMPARE(QString::fromStdString(cron.error().description()), error);
            return;
        }
        QVERIFY(cron);
        QCOMPARE(QString::fromStdString(cron->expression()), text);
        QVERIFY(SchedulePreset::recognise(*cron) == recognised);
    }

    void presetsCompareTheirPayloads()
    {
        // Equal times are not enough: the kind of preset counts as well.
        QVERIFY(SchedulePreset::daily(9, 0) != SchedulePreset::weekdays(9, 0));
        QVERIFY(SchedulePreset::daily(9, 0) != SchedulePreset::daily(9, 1));
        // Neither text is a cron expression, but custom presets can be built and compared before
        // any parsing.
        QVERIFY(SchedulePreset::customExpression("a") != SchedulePreset::customExpression("b"));
        QCOMPARE(weekdayDisplayName(6), std::string_view("Saturday"));
        // Only 0 to 6 have names here, although `weekly()` takes 7 for Sunday.
        QVERIFY(weekdayDisplayName(7).empty());
    }
};

QTEST_GUILESS_MAIN(TestSchedulePreset)
#include "tst_SchedulePreset.moc"

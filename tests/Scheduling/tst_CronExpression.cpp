/*
 * Checks five-field schedules from their text to the instants at which they fire. Rows of text are
 * parsed and compared by normalised text, field values or refusal sentence, and the search is
 * asked for the next or the most recent fire around an instant in a given zone. Expected instants
 * are built from UTC or wall-clock parts and compared as UTC text, so a mismatch is readable. The
 * last test reads a table whose zone, offset and expression lines must come before the rows that
 * use them, because those rows refer to them by position.
 */
#include "QuillmereKit/Scheduling/CronExpression.h"

#include "common/JsonCompare.h"
#include "common/TestData.h"

#include <date/tz.h>

#include <QtTest>

#include <algorithm>
#include <sstream>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Shared by the refusal and the JSON tests, since a wrong number of fields has to read the same by
// either way in.
const std::string fiveFields = "Enter five fields: minute, hour, day, month, weekday.";

// The parts are added as durations to midnight of the date. utc(2024, 5, 2, 9) is 09:00:00Z on 2
// May 2024.
Instant utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    return Instant{date::sys_days{date::year{y} / date::month{m} / date::day{d}}} + std::chrono::hours{hh}
        + std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

// A wall-clock time in `zone`; a repeated time means its earlier instant.
Instant wall(const char* zone, int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    const auto local = date::local_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{hh}
        + std::chrono::minutes{mm} + std::chrono::seconds{ss};
    // With a choose argument to_sys does not throw. A time the zone skips becomes the instant of
    // the change itself, so it should not be used to express an expected fire at a time that does
    // not exist.
    return Instant{date::locate_zone(zone)->to_sys(local, date::choose::earliest)};
}

const date::time_zone& zone(const char* name) { return *date::locate_zone(name); }

// A zone's UTC offset at the start of 2001 and each change of it up to 2038, written as the
// golden table's generator writes them: "<offset>" then " <Unix seconds>:<offset after>" per change.
std::string offsetChanges(const date::time_zone& zone)
{
    using namespace std::chrono;
    // For New York the text begins "-18000 986108400:-14400": five hours behind at the start of
    // 2001, then four hours behind from 07:00Z on 1 April 2001.
    const date::sys_seconds start = date::sys_days{date::year{2001} / 1 / 1};
    const date::sys_seconds end = date::sys_days{date::year{2038} / 1 / 1};
    date::sys_info info = zone.get_info(start);
    std::string text = std::to_string(info.offset.count());
    seconds offset = info.offset;
    // info.end is the first instant of the following period, so looking it up moves on by exactly
    // one. The loop ends at a change in 2038 or later, which also covers zones whose last period
    // is open-ended.
    while (info.end < end) {
        const date::sys_seconds change = info.end;
        info = zone.get_info(change);
        if (info.offset == offset)
            continue; // only the abbreviation or the saving changed
        offset = info.offset;
        text += ' ' + std::to_string(change.time_since_epoch().count()) + ':' + std::to_string(offset.count());
    }
    return text;
}

QString text(Instant instant)
{
    // Fractions of a second are floored away, so comparisons through this text are exact to the
    // second only.
    return QString::fromStdString(date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(instant)));
}

QString valuesOf(const CronField& field)
{
    QStringList list;
    // Joined in the order the field gives them. The expectations are written ascending, so "5-7"
    // for weekdays has to come out as 0,5,6 and not 5,6,0.
    for (auto value : field.values())
        list << QString::number(value);
    return list.join(',');
}

CronExpression parsed(const char* text)
{
    auto expression = CronExpression::parse(text);
    // For expressions a test takes as given. One that does not parse is a mistake in the test's
    // own data, so the program stops with the reason instead of going on without a value.
    if (!expression)
        qFatal("%s does not parse: %s", text, expression.error().description().c_str());
    return *expression;
}

} // namespace

class TestCronExpression : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesFields_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expression");
        // Counts the fields as they are written: 0 minute, 1 hour, 2 day of month, 3 month, 4
        // weekday.
        QTest::addColumn<int>("fieldIndex");
        // Left empty when the field holds its full range, in which case the test compares the
        // number of values instead.
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("unrestricted");
        QTest::addRow("plain minute") << "0 9 * * *" << "0 9 * * *" << 0 << "0" << false;
        QTest::addRow("star day is unrestricted") << "0 9 * * *" << "0 9 * * *" << 2
                                                  << "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,"
                                                     "25,26,27,28,29,30,31"
                                                  << true;
        // Weekdays are accepted from 0 to 7, and 7 is folded into 0, so a star gives seven values
        // and not eight.
        QTest::addRow("star weekday drops 7") << "0 9 * * *" << "0 9 * * *" << 4 << "0,1,2,3,4,5,6" << true;
        // Leading and trailing blanks go and each run of white space becomes one space, the
        // no-break space included. Letter case is kept, so the normalised text still says mon-fri.
        QTest::addRow("white space of every kind")
            << " 0\t9  *   *\u00a0mon-fri \u2003" << "0 9 * * mon-fri" << 4 << "1,2,3,4,5" << false;
        QTest::addRow("line breaks separate") << "0\r\n9\n*\u2028*\u3000*" << "0 9 * * *" << 1 << "9" << false;
        // A single start with a step runs to the field's maximum: 5, 20, 35, 50, and then 65 is
        // past 59.
        QTest::addRow("start with step") << "5/15 * * * *" << "5/15 * * * *" << 0 << "5,20,35,50" << false;
        QTest::addRow("star with step") << "*/15 * * * *" << "*/15 * * * *" << 0 << "0,15,30,45" << false;
        QTest::addRow("range with step") << "10-20/5 * * * *" << "10-20/5 * * * *" << 0 << "10,15,20" << false;
        QTest::addRow("mixed list") << "1-5/2,10,20-22 * * * *" << "1-5/2,10,20-22 * * * *" << 0
                                    << "1,3,5,10,20,21,22" << false;
        QTest::addRow("leading zeros") << "05 * * * *" << "05 * * * *" << 0 << "5" << false;
        QTest::addRow("huge leading zeros") << "0000000000000000000000000005 * * * *"
                                            << "0000000000000000000000000005 * * * *" << 0 << "5" << false;
        // The values equal those of a plain star, but the field still counts as restricted. That
        // matters for the days, where it decides how day of month and weekday are combined.
        QTest::addRow("star step 1 is restricted") << "*/1 * * * *" << "*/1 * * * *" << 0 << QString() << false;
        QTest::addRow("full range is restricted") << "0-59 * * * *" << "0-59 * * * *" << 0 << QString() << false;
        QTest::addRow("star list is restricted") << "*,* * * * *" << "*,* * * * *" << 0 << QString() << false;
        QTest::addRow("weekday 7 is Sunday") << "0 0 * * 7" << "0 0 * * 7" << 4 << "0" << false;
        QTest::addRow("weekday 5-7") << "0 0 * * 5-7" << "0 0 * * 5-7" << 4 << "0,5,6" << false;
        QTest::addRow("weekday 0-7") << "0 0 * * 0-7" << "0 0 * * 0-7" << 4 << "0,1,2,3,4,5,6" << false;
        QTest::addRow("weekday every other") << "0 0 * * */2" << "0 0 * * */2" << 4 << "0,2,4,6" << false;
        // The open end for weekdays is 7, not 6. The steps give 1, 3, 5 and 7, and the 7 then
        // becomes 0.
        QTest::addRow("weekday 1/2 ends on Sunday") << "0 0 * * 1/2" << "0 0 * * 1/2" << 4 << "0,1,3,5" << false;
        // The way to write a range that ends on Sunday, since the name SUN stands for 0 and would
        // make the range run backwards.
        QTest::addRow("weekday FRI-7") << "0 0 * * FRI-7" << "0 0 * * FRI-7" << 4 << "0,5,6" << false;
        QTest::addRow("weekday name and number") << "0 0 * * 1-FRI" << "0 0 * * 1-FRI" << 4 << "1,2,3,4,5" << false;
        QTest::addRow("month name with step") << "0 0 1 JAN/3 *" << "0 0 1 JAN/3 *" << 3 << "1,4,7,10" << false;
        QTest::addRow("month names lower case") << "0 0 1 jan-mar *" << "0 0 1 jan-mar *" << 3 << "1,2,3" << false;
        QTest::addRow("dotless i upper-cases to I") << "0 0 * * fr\u0131" << "0 0 * * fr\u0131" << 4 << "5" << false;
        QTest::addRow("long s upper-cases to S") << "0 0 * * \u017fun" << "0 0 * * \u017fun" << 4 << "0" << false;
        // Adding this step to 5 would overflow a signed 64-bit integer. The walk has to stop after
        // the first value without forming the sum, instead of wrapping round to a negative one.
        QTest::addRow("step near the 64-bit maximum") << "5/9223372036854775807 * * * *"
                                                      << "5/9223372036854775807 * * * *" << 0 << "5" << false;
        QTest::addRow("step at the maximum on a range") << "*/9223372036854775807 0-23/9223372036854775806 * * *"
                                                        << "*/9223372036854775807 0-23/9223372036854775806 * * *" << 1
                                                        << "0" << false;
    }
    void parsesFields()
    {
        QFETCH(QString, input);
        QFETCH(QString, expression);
        QFETCH(int, fieldIndex);
        QFETCH(QString, values);
        QFETCH(bool, unrestricted);
        const auto cron = CronExpression::parse(input.toStdString());
        QVERIFY2(cron, cron ? "" : cron.error().description().c_str());
        QCOMPARE(QString::fromStdString(cron->expression()), expression);
        // The order matches fieldIndex in the table. The pointers refer into cron, which lives to
        // the end of the function.
        const CronField* fields[] = {&cron->minute(), &cron->hour(), &cron->dayOfMonth(), &cron->month(),
                                     &cron->dayOfWeek()};
        const CronField& field = *fields[fieldIndex];
        // The rows with empty values use just the minute or the hour field, hence the choice
        // between 60 and 24.
        if (!values.isEmpty())
            QCOMPARE(valuesOf(field), values);
        else
            QCOMPARE(field.count(), fieldIndex == 0 ? std::size_t(60) : std::size_t(24));
        QCOMPARE(field.unrestricted(), unrestricted);
        // The normalised text parses back to an equal expression.
        const auto again = CronExpression::parse(cron->expression());
        QVERIFY(again);
        // Equality goes by text, so this also shows that normalising an already normalised
        // expression changes nothing.
        QVERIFY(*again == *cron);
    }

    void refusesWithTheFirstFailingField_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("sentence");
        const QString minute = "Invalid minute field in schedule.";
        const QString hour = "Invalid hour field in schedule.";
        const QString day = "Invalid day of month field in schedule.";
        const QString month = "Invalid month field in schedule.";
        const QString weekday = "Invalid weekday field in schedule.";
        const QString five = QString::fromStdString(fiveFields);
        // The number of fields is settled before any field is read, so these rows get the general
        // sentence and no field is named.
        QTest::addRow("four fields") << "0 9 * *" << five;
        QTest::addRow("six fields") << "0 0 9 * * *" << five;
        QTest::addRow("one word") << "daily" << five;
        QTest::addRow("empty") << "" << five;
        QTest::addRow("only blanks") << " \t " << five;
        // Nine characters and 4088 blanks make 4097 bytes, one over the limit. The text would
        // otherwise be valid, so the length alone is refused.
        QTest::addRow("over 4096 bytes") << ("0 9 * * *" + QString(4088, ' ')) << five;
        QTest::addRow("invalid UTF-8 is not text") << QString() << five; // filled in below
        QTest::addRow("minute 60") << "60 * * * *" << minute;
        QTest::addRow("hour 24") << "* 24 * * *" << hour;
        QTest::addRow("day 0") << "* * 0 * *" << day;
        QTest::addRow("day 32") << "* * 32 * *" << day;
        QTest::addRow("month 13") << "* * * 13 *" << month;
        // Month names have three letters. A longer word is refused instead of being read by its
        // beginning.
        QTest::addRow("month JANUARY") << "* * * JANUARY *" << month;
        QTest::addRow("weekday 8") << "* * * * 8" << weekday;
        // The hour is wrong as well, but the fields are judged from left to right and the first
        // failure is the one reported.
        QTest::addRow("minute reported first") << "60 24 * * *" << minute;
        QTest::addRow("name in the hour") << "0 MON * * *" << hour;
        QTest::addRow("name as a step") << "0 0 * * */MON" << weekday;
        QTest::addRow("plus sign") << "+5 * * * *" << minute;
        QTest::addRow("minus sign") << "-5 * * * *" << minute;
        QTest::addRow("decimal point") << "5.0 * * * *" << minute;
        QTest::addRow("full-width digit") << "\uff15 * * * *" << minute;
        QTest::addRow("Arabic-Indic digit") << "\u0665 * * * *" << minute;
        QTest::addRow("reversed range") << "5-3 * * * *" << minute;
        // SAT is 6 and SUN is 0, so this is a reversed range. Ranges do not wrap round the end of
        // the week.
        QTest::addRow("reversed weekday names") << "0 0 * * SAT-SUN" << weekday;
        QTest::addRow("step 0") << "*/0 * * * *" << minute;
        QTest::addRow("two dashes") << "1-2-3 * * * *" << minute;
        QTest::addRow("two slashes") << "*/2/3 * * * *" << minute;
        QTest::addRow("empty item inside") << "1,,2 * * * *" << minute;
        QTest::addRow("empty item last") << "1, * * * *" << minute;
        QTest::addRow("empty item first") << ",1 * * * *" << minute;
        QTest::addRow("empty step") << "5/ * * * *" << minute;
        // One more than the largest signed 64-bit value. A step of exactly that largest value is
        // accepted above, so the limit lies between the two rows.
        QTest::addRow("step past the 64-bit maximum") << "*/9223372036854775808 * * * *" << minute;
        QTest::addRow("value past the 64-bit maximum") << "99999999999999999999 * * * *" << minute;
        QTest::addRow("name with a step sign") << "0 0 * * MON/+1" << weekday;
        // This letter upper-cases to two letters, which turns the word into SSUN, and that is no
        // weekday.
        QTest::addRow("other letters that upper-case") << "0 0 * * \u00dfun" << weekday;
        QTest::addRow("weekday 7 has no name") << "0 0 * * SUN-7X" << weekday;
    }
    void refusesWithTheFirstFailingField()
    {
        QFETCH(QString, input);
        QFETCH(QString, sentence);
        std::string bytes = input.toStdString();
        // A QString holds UTF-16 and could not carry the malformed byte through the table, so the
        // row is recognised by its tag. The byte 0xff never occurs in UTF-8.
        if (QByteArray(QTest::currentDataTag()) == "invalid UTF-8 is not text")
            bytes = "0 9 * * \xff";
        const auto cron = CronExpression::parse(bytes);
        QVERIFY(!cron);
        const auto* error = cron.error().as<CronError>();
        QVERIFY(error);
        // All refusals share one kind, and only the sentence tells which field was at fault.
        QCOMPARE(error->kind, CronError::invalidExpression);
        QCOMPARE(QString::fromStdString(cron.error().description()), sentence);
    }

    void textOfExactly4096BytesParses()
    {
        // The nine characters of the schedule and 4087 blanks. The limit applies to the text as
        // given, before the blanks are dropped, and 4096 itself is still allowed.
        const std::string text = "0 9 * * *" + std::string(4096 - 9, ' ');
        QCOMPARE(text.size(), std::size_t(4096));
        QVERIFY(CronExpression::parse(text));
    }

    void codesAsOneJsonString()
    {
        const auto cron = parsed("0 9 * * MON-FRI");
        QCOMPARE(cron.toJson(), Json("0 9 * * MON-FRI"));
        const auto back = CronExpression::fromJson(Json("0 9 * * MON-FRI"));
        QVERIFY(back && *back == cron);
        // A string that does not parse keeps its CronError through JSON decoding, so callers can
        // show the same sentence as for typed input.
        const auto bad = CronExpression::fromJson(Json("0 9 * *"));
        QVERIFY(!bad);
        QVERIFY(bad.error().is<CronError>());
        QCOMPARE(bad.error().description(), fiveFields);
        QVERIFY(!CronExpression::fromJson(Json(5)));
    }

    void equalityFollowsTheText()
    {
        // Both mean Monday to Friday at 9:00 but are unequal, because the normalised text is
        // compared and not the set of values. The spacing in the next line is normalised away
        // first, so it makes no difference.
        QVERIFY(parsed("0 9 * * MON-FRI") != parsed("0 9 * * 1-5"));
        QVERIFY(parsed("0  9 * * 1-5") == parsed("0 9 * * 1-5"));
        QVERIFY(CronError::invalid("a") != CronError::invalid("b"));
        QVERIFY(CronError::noUpcomingDate() == CronError::noUpcomingDate());
        QCOMPARE(CronError::noUpcomingDate().description(), std::string("This schedule has no upcoming date."));
    }

    void findsFires_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("fromUnix");
        QTest::addColumn<bool>("next"); // otherwise the most recent
        QTest::addColumn<QString>("expected"); // empty: no fire in the window
        // The table carries whole Unix seconds, a type Qt can store in a column without
        // registration.
        const auto unix = [](Instant i) { return qint64(std::chrono::floor<std::chrono::seconds>(i).time_since_epoch().count()); };
        const char* ny = "America/New_York";
        // The next fire is strictly after the instant given, so asking at 9:00 yields the
        // following day. The most recent fire, two rows down, may be the instant itself.
        QTest::addRow("daily after the fire itself") << "0 9 * * *" << ny << unix(wall(ny, 2024, 5, 2, 9)) << true
                                                     << text(wall(ny, 2024, 5, 3, 9));
        QTest::addRow("daily a second before") << "0 9 * * *" << ny << unix(wall(ny, 2024, 5, 2, 8, 59, 59)) << true
                                               << text(wall(ny, 2024, 5, 2, 9));
        QTest::addRow("most recent includes the instant") << "0 9 * * *" << ny << unix(wall(ny, 2024, 5, 2, 9))
                                                          << false << text(wall(ny, 2024, 5, 2, 9));
        QTest::addRow("most recent a second before") << "0 9 * * *" << ny << unix(wall(ny, 2024, 5, 2, 8, 59, 59))
                                                     << false << text(wall(ny, 2024, 5, 1, 9));
        QTest::addRow("leap day four years on") << "0 0 29 2 *" << "UTC" << unix(utc(2024, 3, 1)) << true
                                                << text(utc(2028, 2, 29));
        QTest::addRow("leap day most recent") << "0 0 29 2 *" << "UTC" << unix(utc(2024, 3, 1)) << false
                                              << text(utc(2024, 2, 29));
        QTest::addRow("30 February never") << "0 0 30 2 *" << "UTC" << unix(utc(2024, 3, 1)) << true << QString();
        QTest::addRow("30 February never before") << "0 0 30 2 *" << "UTC" << unix(utc(2024, 3, 1)) << false
                                                  << QString();
        QTest::addRow("31 April never") << "0 0 31 4 *" << ny << unix(utc(2024, 3, 1)) << true << QString();
        // When both day fields are restricted, either may match. From Wednesday 1 May 2024 the
        // Friday comes first, on the 3rd, while in the next row Monday the 13th fires on its date
        // alone.
        QTest::addRow("day or weekday: Friday") << "0 9 13 * FRI" << "UTC" << unix(utc(2024, 5, 1)) << true
                                                << text(utc(2024, 5, 3, 9));
        QTest::addRow("day or weekday: the 13th") << "0 9 13 * FRI" << "UTC" << unix(utc(2024, 5, 11)) << true
                                                  << text(utc(2024, 5, 13, 9));
        // A day that never exists in February does not spoil the expression, because the Mondays
        // of that month still match. The first after 15 January 2024 is 5 February.
        QTest::addRow("31 February or Monday") << "0 0 31 2 MON" << "UTC" << unix(utc(2024, 1, 15)) << true
                                               << text(utc(2024, 2, 5));
        // The day field matches all days yet counts as restricted, so either field is enough and
        // Thursday 2 May fires. Treated as a star, it would leave Mondays only.
        QTest::addRow("restricted */1 day with Monday") << "0 9 */1 * MON" << "UTC" << unix(utc(2024, 5, 1, 10))
                                                        << true << text(utc(2024, 5, 2, 9));
        // New York's clocks go from 2:00 to 3:00 on 9 March 2025, so 2:30 does not occur that day.
        // The fire is left out, not moved to 3:00 or 3:30.
        QTest::addRow("skipped 2:30 fires the next day") << "30 2 * * *" << ny << unix(wall(ny, 2025, 3, 9)) << true
                                                         << text(wall(ny, 2025, 3, 10, 2, 30));
        QTest::addRow("skipped 2:30 most recent is the day before") << "30 2 * * *" << ny
                                                                    << unix(wall(ny, 2025, 3, 9, 12)) << false
                                                                    << text(wall(ny, 2025, 3, 8, 2, 30));
        // On 2 November 2025 the hour from 1:00 to 2:00 passes twice in New York. 1:30 is 05:30Z
        // the first time and 06:30Z the second, and only the first counts.
        QTest::addRow("repeated 1:30 fires at daylight time") << "30 1 * * *" << ny << unix(utc(2025, 11, 2, 4))
                                                              << true << text(utc(2025, 11, 2, 5, 30));
        QTest::addRow("repeated 1:30 never at standard time") << "30 1 * * *" << ny
                                                              << unix(utc(2025, 11, 2, 5, 30)) << true
                                                              << text(wall(ny, 2025, 11, 3, 1, 30));
        // 06:10Z is 1:10 in the repeated hour, whose minutes do not fire again. The next fire is
        // therefore at 2:00 standard time, 07:00Z, and the most recent in the row below is 1:59
        // daylight time, 05:59Z.
        QTest::addRow("second pass: next after the overlap") << "* * * * *" << ny << unix(utc(2025, 11, 2, 6, 10))
                                                             << true << text(utc(2025, 11, 2, 7, 0));
        QTest::addRow("second pass: most recent is the first pass") << "* * * * *" << ny
                                                                    << unix(utc(2025, 11, 2, 6, 10)) << false
                                                                    << text(utc(2025, 11, 2, 5, 59));
        QTest::addRow("fraction of a second after a fire") << "* * * * *" << "UTC" << unix(utc(2024, 1, 1)) << true
                                                           << text(utc(2024, 1, 1, 0, 1));
        // Samoa had no 30 December 2011, so after the 29th at 13:00 the next noon is on the 31st.
        QTest::addRow("skipped day in Apia") << "0 12 * * *" << "Pacific/Apia" << unix(wall("Pacific/Apia", 2011, 12, 29, 13)) << true
                                             << text(wall("Pacific/Apia", 2011, 12, 31, 12));
        // Clocks there jumped from midnight to 1:00 on 4 November 2018, so that day has no 0:00
        // and the next fire belongs to the 5th.
        QTest::addRow("skipped midnight in Sao Paulo") << "0 0 * * *" << "America/Sao_Paulo"
                                                       << unix(utc(2018, 11, 3, 12)) << true
                                                       << text(wall("America/Sao_Paulo", 2018, 11, 5, 0));
        // At 02:31Z the clock fell back from 0:01 on the 28th to 23:01 on the 27th. The fire at
        // 02:30Z thus lies on a later local date than the instant asked from, and a backward
        // search starting at the instant's own date would miss it.
        QTest::addRow("fall-back across midnight: the next day's first minute")
            << "0 0 * * *" << "America/St_Johns" << unix(utc(2001, 10, 28, 2, 31)) << false
            << text(utc(2001, 10, 28, 2, 30));
        QTest::addRow("last day of the window") << "0 0 1 1 *" << "UTC" << unix(utc(2024, 1, 1, 0, 0, 1)) << true
                                                << text(utc(2025, 1, 1));
        // About 9,500 years before 1970. The search has to answer with its ordinary error instead
        // of computing with dates it cannot represent.
        QTest::addRow("before the supported range") << "* * * * *" << "UTC" << qint64(-300'000'000'000) << true
                                                     << QString();
    }
    void findsFires()
    {
        QFETCH(QString, expression);
        QFETCH(QString, zone);
        QFETCH(qint64, fromUnix);
        QFETCH(bool, next);
        QFETCH(QString, expected);
        const CronExpression cron = parsed(expression.toStdString().c_str());
        Instant from{std::chrono::seconds{fromUnix}};
        // The column holds whole seconds, so the fraction is added here. One microsecond past
        // midnight the fire at 00:00 is over and the next is 00:01.
        if (QByteArray(QTest::currentDataTag()) == "fraction of a second after a fire")
            from += 1us;
        const auto& tz = *date::locate_zone(zone.toStdString());
        const auto fire = next ? cron.nextFire(from, tz) : cron.mostRecentFire(from, tz);
        if (expected.isEmpty()) {
            QVERIFY(!fire);
            QVERIFY(fire.error().as<CronError>());
            // Both directions report the same kind and sentence, so a caller cannot tell from the
            // error which way was searched.
            QCOMPARE(fire.error().as<CronError>()->kind, CronError::noNextFire);
            QCOMPARE(fire.error().description(), std::string("This schedule has no upcoming date."));
        } else {
            QVERIFY2(fire, fire ? "" : fire.error().description().c_str());
            QCOMPARE(text(*fire), expected);
        }
    }

    // The window holds the day of the instant through the same day eight calendar years later: 2100
    // is no leap year, so from the 2096 leap day the next one is exactly on the window's last day.
    void searchesEightCalendarYearsInclusive()
    {
        const auto cron = parsed("0 0 29 2 *");
        const auto next = cron.nextFire(utc(2096, 2, 29, 0, 0, 1), zone("UTC"));
        QVERIFY(next);
        QCOMPARE(text(*next), text(utc(2104, 2, 29)));
        // The instant is 0:10, before that day's fire at 0:30, so the search has to go back to the
        // leap day of 2096, eight calendar years earlier and on the window's first day.
        const auto recent = parsed("30 0 29 2 *").mostRecentFire(utc(2104, 2, 29, 0, 10), zone("UTC"));
        QVERIFY(recent);
        QCOMPARE(text(*recent), text(utc(2096, 2, 29, 0, 30)));
    }

    // Every fire around each UTC-offset change of 27 zones from 2001 to 2037 against tables written
    // by our own brute-force walk over zoneinfo (tools/cron-golden). The zone database is the
    // system's, and its releases rewrite zones' history (Europe/Chisinau's 2022 changes moved between
    // two of Debian 12's updates): a zone whose offset changes here differ from those the table was
    // written from has its rows skipped, and most zones must still match.
    void matchesTheZoneinfoTables()
    {
        std::istringstream lines(test::readTestData("cron-fires-dst.txt"));
        // These three lists are filled in the order of the file and looked up by position. A zone
        // and its offset line share an index, which the checks on reading enforce.
        std::vector<const date::time_zone*> zones;
        std::vector<CronExpression> expressions;
        std::vector<bool> sameZoneData;
        std::string line;
        int rows = 0;
        int checked = 0;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream row(line);
            if (line[0] == 'T') {
                std::string tag, change;
                std::size_t index;
                std::int64_t startOffset;
                row >> tag >> index >> startOffset;
                QCOMPARE(index, sameZoneData.size());
                // A zone's offset line may come only after the line that names the zone, since the
                // comparison needs the zone already looked up.
                QVERIFY(index < zones.size());
                std::string written = std::to_string(startOffset);
                // Rebuilds the text with single spaces, the form offsetChanges writes, so a plain
                // string comparison tells whether the two histories agree.
                while (row >> change)
                    written += ' ' + change;
                const std::string here = offsetChanges(*zones[index]);
                sameZoneData.push_back(here == written);
                if (here != written)
                    qInfo("%s: this system's zone data differs from the table's; its rows are skipped",
                          std::string(zones[index]->name()).c_str());
                continue;
            }
            if (line[0] == 'Z') {
                std::string tag, name;
                int index;
                row >> tag >> index >> name;
                QCOMPARE(index, int(zones.size()));
                zones.push_back(date::locate_zone(name));
                continue;
            }
            if (line[0] == 'E') {
                std::string tag;
                int index;
                row >> tag >> index;
                std::string rest;
                // The rest of the line still begins with the blank after the index. Parsing drops
                // it, so it needs no trimming here.
                std::getline(row, rest);
                expressions.push_back(parsed(rest.c_str()));
                continue;
            }
            std::size_t zoneIndex;
            std::int64_t anchorUnix;
            row >> zoneIndex >> anchorUnix;
            // Requires the zone's offset line to have been read. Without it there would be no
            // telling whether the row applies to this system's zone data.
            QVERIFY(zoneIndex < sameZoneData.size());
            if (!sameZoneData[zoneIndex])
                continue;
            const Instant anchor{std::chrono::seconds{anchorUnix}};
            ++rows;
            // Each row has two cells per expression, next and then most recent, in the order in
            // which the expressions were read.
            for (const CronExpression& cron : expressions) {
                std::string nextCell, recentCell;
                row >> nextCell >> recentCell;
                // Reading past the end of the row leaves the strings empty, so this catches a row
                // with too few cells.
                QVERIFY(!recentCell.empty());
                // Returns a bool because a failing QVERIFY inside the lambda would leave only the
                // lambda. The caller's QVERIFY ends the test function itself.
                const auto check = [&](const char* which, const std::string& cell, bool next) {
                    // A dash holds no distance to compare, so the cell passes without a search and
                    // is not added to checked.
                    if (cell == "-")
                        return true;
                    const auto fire = next ? cron.nextFire(anchor, *zones[zoneIndex])
                                           : cron.mostRecentFire(anchor, *zones[zoneIndex]);
                    // A cell is the distance in seconds from the anchor, positive in both
                    // directions. With an anchor at 12:00:30, a fire at 12:01:00 is 30 for next
                    // and one at 12:00:00 is 30 for most recent.
                    const std::chrono::seconds expected{std::stoll(cell)};
                    ++checked;
                    if (fire && (next ? *fire - anchor : anchor - *fire) == expected)
                        return true;
                    qWarning("%s of \"%s\" from %s in %s gave %s, expected %s away", which, cron.expression().c_str(),
                             qPrintable(text(anchor)), std::string(zones[zoneIndex]->name()).c_str(),
                             fire ? qPrintable(text(*fire)) : "no fire", cell.c_str());
                    return false;
                };
                QVERIFY(check("next", nextCell, true));
                QVERIFY(check("most recent", recentCell, false));
            }
        }
        QCOMPARE(zones.size(), std::size_t(27));
        QCOMPARE(sameZoneData.size(), zones.size());
        const auto matching = std::count(sameZoneData.begin(), sameZoneData.end(), true);
        // At least 20 of the 27 zones have to match, or the skipping could hide a table that
        // hardly tests anything on this system.
        QVERIFY2(matching >= 20, qPrintable(QString::number(matching) + " zones match the table"));
        // Scaled to the zones that were not skipped: more than 9000 rows with all 27, and more
        // than 6666 with 20. A truncated table fails here although each row it still has is right.
        QVERIFY(rows > 9000 * matching / 27);
        // Requires more than 20 compared cells per row on average, so a table made up mostly of
        // dashes cannot pass.
        QVERIFY(checked > rows * 20);
    }
};

QTEST_GUILESS_MAIN(TestCronExpression)
#include "tst_CronExpression.moc"

/*
 * Checks how date-time text becomes an instant, how saved-chat JSON becomes summaries, and how a
 * summary is placed in a section such as "Today" for a given moment and time zone. A slot whose
 * name ends in _data fills a table, and Qt Test runs the slot of the same name without that suffix
 * once per row. Tables carry instants as plain integers since the Unix epoch, and the tests
 * rebuild time points from them. The current time and the zone are passed in as arguments, so
 * results do not depend on the clock or zone of the machine running the tests.
 */
#include "QuillmereKit/Support/Rfc3339.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/SavedChatSummary.h"

#include "common/TestData.h"

#include <date/tz.h>

#include <QtTest>

using namespace qm;
using namespace std::chrono_literals;
using TimePoint = SavedChatSummary::TimePoint;

namespace {

// Builds an instant straight from UTC fields without using the zone database. The daylight-saving
// rows use it for expected values, so a mistake in local-time conversion cannot cancel itself out.
TimePoint utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    return TimePoint{date::sys_days{date::year{y} / date::month{m} / date::day{d}}} + std::chrono::hours{hh}
        + std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

// A wall-clock time in `zone`; a repeated time means its earlier instant.
TimePoint wall(const char* zone, int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    // This is still zone-less local time: the hours are added to local midnight as plain
    // arithmetic, before any offset is known.
    const auto local = date::local_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{hh}
        + std::chrono::minutes{mm} + std::chrono::seconds{ss};
    // Without a choose argument, to_sys throws for a local time that is repeated or skipped. With
    // it, a skipped time maps to the instant of the change. Example: 15:00 on 15 May 2024 in
    // Berlin, at UTC+2, gives 13:00Z.
    return date::locate_zone(zone)->to_sys(local, date::choose::earliest);
}

// Tells a ClientError with the code invalidResponse from other failures. An error of another type
// gives a null pointer and so false, which lets callers pass a DecodingError without checking its
// type first.
bool isInvalidResponse(const Error& error)
{
    const auto* client = error.as<ClientError>();
    return client && client->code == ClientError::Code::invalidResponse;
}

} // namespace

// Qt Test finds the private slots through the meta-object that moc generates, so a new test has to
// be declared under Q_SLOTS to run.
class TestSavedChatSummary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsInternetDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("epochMs");
        // 2 May 2024 is day 19845 after the epoch: 19845 * 86400 + 33330 seconds for 09:15:30
        // gives 1714641330, followed by the 250 milliseconds.
        QTest::addRow("Z with millis") << "2024-05-02T09:15:30.250Z" << true << qint64(1714641330250);
        QTest::addRow("Z whole seconds") << "2024-05-02T09:15:30Z" << true << qint64(1714641330000);
        // The offset is subtracted to reach UTC: 11:15:30 minus 2:00 is 09:15:30Z. In the next row
        // 05:45:30 plus 3:30 gives the same instant, so the sign has to apply to the minutes of
        // the offset as well as to the hours.
        QTest::addRow("plus two hours") << "2024-05-02T11:15:30+02:00" << true << qint64(1714641330000);
        QTest::addRow("minus offset with minutes") << "2024-05-02T05:45:30-03:30" << true << qint64(1714641330000);
        // Fraction digits count by position, so .5 means 500 milliseconds and not 5.
        QTest::addRow("one fraction digit") << "2024-05-02T09:15:30.5Z" << true << qint64(1714641330500);
        QTest::addRow("leap day") << "2024-02-29T00:00:00Z" << true << qint64(1709164800000);
        // From here to "signed digits" the rows are near misses. Each must be refused outright,
        // not repaired or read as far as it makes sense.
        QTest::addRow("date only") << "2024-05-02" << false << qint64(0);
        QTest::addRow("no designator") << "2024-05-02T09:15:30" << false << qint64(0);
        QTest::addRow("space for T") << "2024-05-02 09:15:30Z" << false << qint64(0);
        QTest::addRow("lower-case t") << "2024-05-02t09:15:30Z" << false << qint64(0);
        QTest::addRow("offset without colon") << "2024-05-02T09:15:30+0200" << false << qint64(0);
        QTest::addRow("hours-only offset") << "2024-05-02T09:15:30+02" << false << qint64(0);
        QTest::addRow("empty fraction") << "2024-05-02T09:15:30.Z" << false << qint64(0);
        // Every field is within its own range here, so the day has to be checked against the
        // length of that month in that year.
        QTest::addRow("31 February") << "2023-02-31T00:00:00Z" << false << qint64(0);
        QTest::addRow("29 February, common year") << "2023-02-29T00:00:00Z" << false << qint64(0);
        QTest::addRow("hour 24") << "2024-05-02T24:00:00Z" << false << qint64(0);
        // A leap second is refused, because Unix time has no separate count for second 60.
        QTest::addRow("second 60") << "2024-06-30T23:59:60Z" << false << qint64(0);
        QTest::addRow("month 13") << "2024-13-01T00:00:00Z" << false << qint64(0);
        QTest::addRow("offset hour 24") << "2024-05-02T09:15:30+24:00" << false << qint64(0);
        QTest::addRow("trailing space") << "2024-05-02T09:15:30Z " << false << qint64(0);
        QTest::addRow("leading space") << " 2024-05-02T09:15:30Z" << false << qint64(0);
        QTest::addRow("short year") << "24-05-02T09:15:30Z" << false << qint64(0);
        // Common integer parsers accept a leading sign and would read "+5" as 5. The month must be
        // two digits.
        QTest::addRow("signed digits") << "2024-+5-02T09:15:30Z" << false << qint64(0);
        // The clock holds 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
        QTest::addRow("year 1600") << "1600-01-01T00:00:00Z" << false << qint64(0);
        QTest::addRow("year 0000") << "0000-01-01T00:00:00Z" << false << qint64(0);
        QTest::addRow("year 9999") << "9999-12-31T23:59:59.999Z" << false << qint64(0);
        // The clock's largest count is 9223372036854775807 nanoseconds. Cutting it to milliseconds
        // leaves 9223372036854, and the next row is a single nanosecond more.
        QTest::addRow("last instant") << "2262-04-11T23:47:16.854775807Z" << true << qint64(9223372036854);
        QTest::addRow("one past the last") << "2262-04-11T23:47:16.854775808Z" << false << qint64(0);
        // The cast to milliseconds truncates toward zero, so -9223372036854775808 nanoseconds
        // becomes -9223372036854 and not -9223372036855.
        QTest::addRow("first instant") << "1677-09-21T00:12:43.145224192Z" << true << qint64(-9223372036854);
        QTest::addRow("one before the first") << "1677-09-21T00:12:43.145224191Z" << false << qint64(0);
        // The written time lies within the clock's range, but applying the offset gives 23:48:16Z,
        // past the end. The range check must therefore use the UTC result and not the fields as
        // written.
        QTest::addRow("offset moves it out") << "2262-04-11T23:47:16-00:01" << false << qint64(0);
        // The reverse case: the written time is past the end, yet minus one hour it is 23:30:00Z
        // on 11 April, 1036 seconds before the last whole second.
        QTest::addRow("offset brings it in") << "2262-04-12T00:30:00+01:00" << true << qint64(9223371000000);
    }
    void readsInternetDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, epochMs);
        const auto parsed = rfc3339::parseInternetDateTime(text.toStdString());
        // QCOMPARE leaves the function when it fails, so a missing value is not dereferenced
        // below. The 0 in the invalid rows is only filler and is not compared.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(qint64(std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count()),
                     epochMs);
    }

    // A date the clock cannot hold fails the record, as any unreadable date does; it is never
    // grouped under some other day.
    void aSummaryFromBeforeTheClocksRangeIsRefused()
    {
        // The id and title are well formed, which leaves the date as the reason for the refusal.
        const auto json = parseJson(R"({"id":"5B1D0C7E-4A4F-4D8B-9C55-1F0E2A3B4C5D","title":"Old","updated_at":"1600-01-01T00:00:00Z"})");
        QVERIFY(json);
        QVERIFY(!SavedChatSummary::fromJson(*json));
    }

    void fractionIsRequiredOrForbiddenPerPass()
    {
        // parseInternetDateTime accepts text with and without a fraction, as the rows above show.
        // parse is told which form to expect and refuses the other.
        QVERIFY(!rfc3339::parse("2024-05-02T09:15:30Z", rfc3339::Fraction::required));
        QVERIFY(!rfc3339::parse("2024-05-02T09:15:30.1Z", rfc3339::Fraction::forbidden));
        // Twelve digits are more than a nanosecond clock can hold. The digits after the ninth are
        // dropped, so .123456789123 gives 123456789; starting at the epoch makes the count equal
        // to the fraction itself.
        const auto fine = rfc3339::parse("1970-01-01T00:00:00.123456789123Z", rfc3339::Fraction::required);
        QVERIFY(fine);
        QCOMPARE(qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(fine->time_since_epoch()).count()),
                 qint64(123456789));
    }

    void decodesTheList()
    {
        const auto json = parseJson(test::readTestData("summaries-list.json"));
        QVERIFY(json);
        const auto list = SavedChatSummary::listFromJson(*json);
        QVERIFY(list);
        QCOMPARE(list->size(), std::size_t(2));
        QCOMPARE(list->at(0).id.toString(), std::string("5B1D0C7E-4A4F-4D8B-9C55-1F0E2A3B4C5D"));
        QCOMPARE(list->at(0).title, std::string("Trip notes"));
        // The milliseconds must survive decoding; a comparison by whole seconds would hide their
        // loss.
        QVERIFY(list->at(0).updatedAt == utc(2024, 5, 2, 9, 15, 30) + 250ms);
        QCOMPARE(list->at(1).id.toString(), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        QVERIFY(list->at(1).updatedAt == utc(2024, 5, 1, 21));
    }

    // The list is all or nothing: one unreadable date yields an error and no shortened list, so a
    // caller cannot mistake a partial list for the full one.
    void oneBadDateFailsTheWholeList()
    {
        const auto json = parseJson(test::readTestData("summaries-one-bad-date.json"));
        QVERIFY(json);
        const auto list = SavedChatSummary::listFromJson(*json);
        QVERIFY(!list);
        QVERIFY(isInvalidResponse(list.error()));
        // The exact wording is compared, so a change to this message has to be made here too.
        QCOMPARE(list.error().description(), std::string("Quillmere returned an unreadable response."));
    }

    // Separates two kinds of failure. A missing member or one of the wrong shape is a
    // DecodingError, while a date that is a string but cannot be read is an invalidResponse.
    void refusesMalformedRows_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("invalidResponse"); // otherwise a decoding error
        QTest::addRow("id not a UUID") << R"({"id":"chat-1","title":"t","updated_at":"2024-05-02T09:15:30Z"})" << false;
        QTest::addRow("braced id") << R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","title":"t","updated_at":"2024-05-02T09:15:30Z"})" << false;
        QTest::addRow("missing title") << R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","updated_at":"2024-05-02T09:15:30Z"})" << false;
        QTest::addRow("null title") << R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":null,"updated_at":"2024-05-02T09:15:30Z"})" << false;
        // A number is the wrong JSON type and fails as decoding; in the next row the type is right
        // and the content is not, so the error kind changes.
        QTest::addRow("numeric date") << R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","updated_at":1714641330})" << false;
        QTest::addRow("date only") << R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","updated_at":"2024-05-02"})" << true;
        QTest::addRow("not an object") << R"(["0F8FAD5B-D9CB-469F-A165-70867728950E"])" << false;
    }
    void refusesMalformedRows()
    {
        QFETCH(QString, json);
        QFETCH(bool, invalidResponse);
        const auto value = parseJson(json.toStdString());
        // Each row is valid JSON, so the refusal comes from fromJson and not from the parser.
        QVERIFY(value);
        const auto summary = SavedChatSummary::fromJson(*value);
        QVERIFY(!summary);
        // Together the two comparisons require exactly one of the two error kinds for every row.
        QCOMPARE(isInvalidResponse(summary.error()), invalidResponse);
        QCOMPARE(summary.error().is<DecodingError>(), !invalidResponse);
    }

    void groupsByCalendarDay_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("nowSeconds");
        QTest::addColumn<qint64>("updatedSeconds");
        QTest::addColumn<QString>("section");
        // Whole seconds as qint64 fit a Qt Test column without registering a type for TimePoint.
        const auto s = [](TimePoint t) {
            return qint64(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
        };
        const char* berlin = "Europe/Berlin";
        const auto now = wall(berlin, 2024, 5, 15, 15);
        QTest::addRow("midnight today") << berlin << s(now) << s(wall(berlin, 2024, 5, 15)) << "Today";
        QTest::addRow("a second before midnight") << berlin << s(now) << s(wall(berlin, 2024, 5, 14, 23, 59, 59)) << "Yesterday";
        QTest::addRow("midnight yesterday") << berlin << s(now) << s(wall(berlin, 2024, 5, 14)) << "Yesterday";
        // The window opens at the start of the day seven days before today: 15 May minus 7 is 8
        // May, 00:00. One second earlier is already "Older".
        QTest::addRow("midnight six days before yesterday") << berlin << s(now) << s(wall(berlin, 2024, 5, 8)) << "Previous 7 days";
        QTest::addRow("a second earlier") << berlin << s(now) << s(wall(berlin, 2024, 5, 7, 23, 59, 59)) << "Older";
        // An update later than now, for instance from a clock that runs ahead, counts as "Today";
        // that section has no upper limit.
        QTest::addRow("tomorrow") << berlin << s(now) << s(wall(berlin, 2024, 5, 16, 9)) << "Today";

        // 31 March 2024 has 23 hours in Berlin: yesterday starts 23 hours before today does.
        const auto afterSpring = wall(berlin, 2024, 4, 1, 10);
        QTest::addRow("spring: start of the short day") << berlin << s(afterSpring) << s(utc(2024, 3, 30, 23)) << "Yesterday";
        // 22:30Z is 23:30 on 30 March in Berlin, but only 23.5 hours before today's midnight at
        // 22:00Z on 31 March. Subtracting a fixed 24 hours would wrongly call it "Yesterday".
        QTest::addRow("spring: 24 hours before midnight") << berlin << s(afterSpring) << s(utc(2024, 3, 30, 22, 30)) << "Previous 7 days";
        // 27 October 2024 has 25 hours.
        const auto afterAutumn = wall(berlin, 2024, 10, 28, 10);
        // Yesterday began 25 hours before today's midnight at 23:00Z on 27 October. Subtracting 24
        // hours would miss its first hour.
        QTest::addRow("autumn: start of the long day") << berlin << s(afterAutumn) << s(utc(2024, 10, 26, 22)) << "Yesterday";
        QTest::addRow("autumn: just before it") << berlin << s(afterAutumn) << s(utc(2024, 10, 26, 21, 59, 59)) << "Previous 7 days";
        // A week window spanning the spring change: 2024-03-26 00:00 CET is 2024-03-25T23:00Z.
        const auto weekAfterSpring = wall(berlin, 2024, 4, 2, 8);
        QTest::addRow("week across spring: first day") << berlin << s(weekAfterSpring) << s(utc(2024, 3, 25, 23)) << "Previous 7 days";
        // Going back 7 * 24 hours from midnight at 22:00Z on 1 April would reach 22:00Z on 25
        // March and wrongly take this instant into the week.
        QTest::addRow("week across spring: before it") << berlin << s(weekAfterSpring) << s(utc(2024, 3, 25, 22, 59, 59)) << "Older";

        // Santiago skips midnight on 8 September 2024 (00:00 becomes 01:00): that day starts at 01:00.
        const char* santiago = "America/Santiago";
        const auto skipped = wall(santiago, 2024, 9, 8, 12);
        // The clocks go from UTC-4 to UTC-3 at 04:00Z, so this instant reads 01:00 on 8 September
        // and the one in the next row reads 23:59:59 on 7 September.
        QTest::addRow("skipped midnight: first instant") << santiago << s(skipped) << s(utc(2024, 9, 8, 4)) << "Today";
        QTest::addRow("skipped midnight: an instant before") << santiago << s(skipped) << s(utc(2024, 9, 8, 3, 59, 59)) << "Yesterday";

        // The same instant seen from two zones.
        const auto instant = utc(2024, 5, 16, 0, 30);
        const auto shared = utc(2024, 5, 15, 23);
        QTest::addRow("UTC sees yesterday") << "Etc/UTC" << s(instant) << s(shared) << "Yesterday";
        // Tokyo is nine hours ahead, so the two instants read 09:30 and 08:00 on the same day, 16
        // May.
        QTest::addRow("Tokyo sees today") << "Asia/Tokyo" << s(instant) << s(shared) << "Today";
    }
    void groupsByCalendarDay()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, nowSeconds);
        QFETCH(qint64, updatedSeconds);
        QFETCH(QString, section);
        const SavedChatSummary summary{Uuid::random(), "t", TimePoint{std::chrono::seconds{updatedSeconds}}};
        // locate_zone throws for a name the zone database does not have. The database owns the
        // zone it returns, so nothing is freed here.
        const auto* tz = date::locate_zone(zone.toStdString());
        QCOMPARE(QString::fromUtf8(summary.group(TimePoint{std::chrono::seconds{nowSeconds}}, *tz)), section);
    }

    // The sections can change only where the next calendar day starts; a skipped midnight starts it
    // at the end of the gap. Just before that instant every chat keeps the section it has at `now`.
    void nextRegroupingIsTheNextDayStart_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("nowSeconds");
        QTest::addColumn<qint64>("expectedSeconds");
        const auto s = [](TimePoint t) {
            return qint64(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
        };
        const char* berlin = "Europe/Berlin";
        QTest::addRow("afternoon") << berlin << s(wall(berlin, 2024, 5, 15, 15)) << s(wall(berlin, 2024, 5, 16));
        // At midnight itself the answer is the following midnight: the result lies after `now` and
        // does not equal it.
        QTest::addRow("at midnight") << berlin << s(wall(berlin, 2024, 5, 15)) << s(wall(berlin, 2024, 5, 16));
        QTest::addRow("a second before midnight") << berlin << s(wall(berlin, 2024, 5, 15, 23, 59, 59)) << s(wall(berlin, 2024, 5, 16));
        // The next day starts under summer time, at UTC+2, so 00:00 on 1 April is 22:00Z. The long
        // day below ends under UTC+1, at 23:00Z.
        QTest::addRow("short day") << berlin << s(wall(berlin, 2024, 3, 31, 1)) << s(utc(2024, 3, 31, 22));
        QTest::addRow("long day") << berlin << s(wall(berlin, 2024, 10, 27, 1)) << s(utc(2024, 10, 27, 23));
        const char* santiago = "America/Santiago";
        QTest::addRow("skipped midnight") << santiago << s(wall(santiago, 2024, 9, 7, 12)) << s(utc(2024, 9, 8, 4));
        QTest::addRow("UTC") << "Etc/UTC" << s(utc(2024, 12, 31, 23, 59, 59)) << s(utc(2025, 1, 1));
    }
    void nextRegroupingIsTheNextDayStart()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, nowSeconds);
        QFETCH(qint64, expectedSeconds);
        const auto* tz = date::locate_zone(zone.toStdString());
        const TimePoint now{std::chrono::seconds{nowSeconds}};
        const TimePoint next = SavedChatSummary::nextRegrouping(now, *tz);
        QCOMPARE(qint64(std::chrono::duration_cast<std::chrono::seconds>(next.time_since_epoch()).count()), expectedSeconds);
        // A chat updated just before the boundary is Today until it and Yesterday from it on.
        const SavedChatSummary chat{Uuid::random(), "t", next - 1ms};
        // The chat and its update time stay the same in both checks. Only the moment passed as now
        // moves by one millisecond, which shows that the boundary belongs to the new day.
        QCOMPARE(QString::fromUtf8(chat.group(next - 1ms, *tz)), QStringLiteral("Today"));
        QCOMPARE(QString::fromUtf8(chat.group(next, *tz)), QStringLiteral("Yesterday"));
    }

    void equalityIsExact()
    {
        const auto id = Uuid::random();
        const SavedChatSummary a{id, "t", utc(2024, 1, 1)};
        // The inner parentheses are needed because QVERIFY is a macro and would take the commas
        // inside the braces as separators between arguments.
        QVERIFY(a == (SavedChatSummary{id, "t", utc(2024, 1, 1)}));
        QVERIFY(a != (SavedChatSummary{id, "t", utc(2024, 1, 1) + 1ms}));
        QVERIFY(a != (SavedChatSummary{id, "T", utc(2024, 1, 1)}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSavedChatSummary)
#include "tst_SavedChatSummary.moc"

/*
 * Runs byte streams through the incremental server-sent-events parser and checks the events and
 * the final status, above all that neither depends on where the reads are cut. `parse` feeds one
 * body to a fresh parser and finishes it, and `verifySplitInvariance` repeats that for many cuts
 * and compares the outcomes as text. Other tests drive a parser by hand, to look at it between
 * reads or to let the sink fail or stop. The parser keeps its state between reads, so they must
 * arrive in order, and a failure is final.
 */
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/SSEParser.h"

#include "common/TestData.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace qm;

namespace {

// Everything a parse produced: its events and how it ended, as text so failures show a readable diff.
struct Outcome {
    // Holds the events delivered before a failure as well, so a test can require that they are
    // kept.
    std::vector<SSEEvent> events;
    QString end; // "ok", a ClientError case name, or another error's description

    QString describe() const
    {
        QString text;
        for (const auto& event : events) {
            // An event without a name shows as "-", and line feeds in the data show as a visible
            // \n, so one event "a", "b" on two lines reads "[-|a\nb] ok". Both values go into a
            // single `arg` call, so a "%2" inside an event name is not replaced.
            text += QStringLiteral("[%1|%2] ")
                        .arg(event.event ? QString::fromStdString(*event.event) : QStringLiteral("-"),
                             QString::fromStdString(event.data).replace(QLatin1Char('\n'), QLatin1String("\\n")));
        }
        return text + end;
    }
};

QString endOf(const Result<void>& result)
{
    if (result)
        return QStringLiteral("ok");
    if (const auto* client = result.error().as<ClientError>()) {
        // Only the two codes that the tables name get a short name; other codes leave the switch
        // and show their description.
        switch (client->code) {
        case ClientError::Code::streamTooLarge: return QStringLiteral("streamTooLarge");
        case ClientError::Code::invalidResponse: return QStringLiteral("invalidResponse");
        default: break;
        }
    }
    return QString::fromStdString(result.error().description());
}

// Feeds `body` in the reads that `cuts` (ascending offsets) mark out.
Outcome parse(std::string_view body, std::vector<std::size_t> cuts = {},
              std::int64_t maxEvent = SSEParser::streamMaxEventBytes,
              std::int64_t maxTotal = SSEParser::streamMaxTotalBytes)
{
    SSEParser parser(maxEvent, maxTotal);
    Outcome outcome;
    // Returning `proceed` keeps the parser going to the end of each read, so the outcome holds all
    // events.
    const SSEParser::EventSink sink = [&](const SSEEvent& event) -> Result<SSEParser::Next> {
        outcome.events.push_back(event);
        return SSEParser::Next::proceed;
    };
    // The end of the body becomes the last cut, so the rest is always fed: ten bytes with a cut at
    // 3 give reads of 3 and 7 bytes, and no cuts give one read. Cuts have to ascend and lie within
    // the body, or the length below wraps around. Equal cuts are allowed and give an empty read.
    cuts.push_back(body.size());
    std::size_t start = 0;
    Result<void> result;
    for (std::size_t cut : cuts) {
        result = parser.feed(body.substr(start, cut - start), sink);
        start = cut;
        // Stops at the first failure and skips `finish` below, so the recorded end is the one from
        // the failing read.
        if (!result)
            break;
    }
    if (result)
        result = parser.finish();
    outcome.end = endOf(result);
    return outcome;
}

// Checks that every way of cutting `body` into reads gives `expected`: every single cut, every pair of
// cuts for short bodies, byte by byte, and random multi-cuts from a fixed seed.
void verifySplitInvariance(std::string_view body, const Outcome& expected,
                           std::int64_t maxEvent = SSEParser::streamMaxEventBytes,
                           std::int64_t maxTotal = SSEParser::streamMaxTotalBytes)
{
    // A QCOMPARE that fails in here returns from this helper only, not from the test that called
    // it. The tests therefore make this call their last step.
    const QString want = expected.describe();
    // The cuts at 0 and at the end of the body add an empty read before or after the whole text.
    for (std::size_t cut = 0; cut <= body.size(); ++cut)
        QCOMPARE(parse(body, {cut}, maxEvent, maxTotal).describe(), want);
    // The number of pairs grows with the square of the length: 256 bytes already take 32,640
    // parses, so longer bodies skip this part.
    if (body.size() <= 256) {
        // The second cut starts at the first, so each position also gets an empty read in the
        // middle of the stream.
        for (std::size_t first = 1; first < body.size(); ++first)
            for (std::size_t second = first; second < body.size(); ++second)
                QCOMPARE(parse(body, {first, second}, maxEvent, maxTotal).describe(), want);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < body.size(); ++cut)
        everyByte.push_back(cut);
    QCOMPARE(parse(body, everyByte, maxEvent, maxTotal).describe(), want);

    // The fixed seed repeats the same cuts on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(0x5e5e5eu);
    for (int round = 0; round < 200; ++round) {
        std::uniform_int_distribution<std::size_t> count(1, 12);
        std::uniform_int_distribution<std::size_t> offset(0, body.size());
        // Holds 1 to 12 cuts, so up to 13 reads. Offsets may repeat, which again gives empty
        // reads.
        std::vector<std::size_t> cuts(count(random));
        for (auto& cut : cuts)
            cut = offset(random);
        // `parse` needs ascending offsets, and the random ones come in any order.
        std::sort(cuts.begin(), cuts.end());
        QCOMPARE(parse(body, cuts, maxEvent, maxTotal).describe(), want);
    }
}

// The name is absent rather than empty, which is what the parser reports for an event that had no
// event line.
SSEEvent data(std::string value) { return SSEEvent{std::nullopt, std::move(value)}; }
SSEEvent named(std::string name, std::string value) { return SSEEvent{std::move(name), std::move(value)}; }

} // namespace

class TestSSEParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fields, line breaks, comments and the byte-order mark, each cut into reads in every way.
    void fields_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::vector<SSEEvent>>("events");
        QTest::addColumn<QString>("end");
        using V = std::vector<SSEEvent>;
        const QString ok = QStringLiteral("ok");
        QTest::addRow("data with CR LF") << QByteArray("data: x\r\n\r\n") << V{data("x")} << ok;
        QTest::addRow("no space after colon") << QByteArray("data:x\n\n") << V{data("x")} << ok;
        // Only the first space after the colon belongs to the syntax; a second one is part of the
        // value.
        QTest::addRow("two spaces keep one") << QByteArray("data:  x\n\n") << V{data(" x")} << ok;
        QTest::addRow("two data lines") << QByteArray("data: a\ndata: b\n\n") << V{data("a\nb")} << ok;
        // Two empty values are joined by one line feed, which gives "\n". A single empty data
        // line, as in the next row, gives an empty string and still counts as an event.
        QTest::addRow("empty data values") << QByteArray("data:\ndata\n\n") << V{data("\n")} << ok;
        QTest::addRow("data without colon") << QByteArray("data\n\n") << V{data("")} << ok;
        // A blank line clears the event name even when there was no data to deliver, so the next
        // event has no name.
        QTest::addRow("event without data does not carry over")
            << QByteArray("event: a\n\ndata: x\n\n") << V{data("x")} << ok;
        QTest::addRow("last event name wins")
            << QByteArray("event: a\nevent: b\ndata: x\n\n") << V{named("b", "x")} << ok;
        QTest::addRow("comment") << QByteArray(": hello\n\n") << V{} << ok;
        QTest::addRow("id and retry change nothing")
            << QByteArray("id: 7\nretry: 10\ndata: x\nid: 8\n\n") << V{data("x")} << ok;
        QTest::addRow("field names are case-sensitive") << QByteArray("Data: x\nEVENT: y\n\n") << V{} << ok;
        QTest::addRow("value keeps later colons") << QByteArray("data: a:b: c\n\n") << V{data("a:b: c")} << ok;
        // The literal is split after the mark because "da" are hexadecimal digits and would extend
        // the \xBF escape.
        QTest::addRow("byte-order mark on first line")
            << QByteArray("\xEF\xBB\xBF" "data: x\n\n") << V{data("x")} << ok;
        // The mark is skipped only at the very start of the stream. On a later line it becomes
        // part of the field name, which then matches nothing.
        QTest::addRow("byte-order mark on second line makes the name unknown")
            << QByteArray("\n\xEF\xBB\xBF" "data: x\n\n") << V{} << ok;
        QTest::addRow("byte-order mark alone is a blank line")
            << QByteArray("\xEF\xBB\xBF\r\ndata: x\n\n") << V{data("x")} << ok;
        QTest::addRow("byte-order mark before a comment")
            << QByteArray("\xEF\xBB\xBF: c\n\ndata: y\n\n") << V{data("y")} << ok;
        QTest::addRow("CR line breaks") << QByteArray("data: a\rdata: b\r\r") << V{data("a\nb")} << ok;
        QTest::addRow("CR CR") << QByteArray("data: x\r\rdata: y\r\r") << V{data("x"), data("y")} << ok;
        QTest::addRow("LF LF") << QByteArray("data: x\n\n") << V{data("x")} << ok;
        QTest::addRow("CR LF CR LF") << QByteArray("data: x\r\n\r\ndata: y\r\n\r\n") << V{data("x"), data("y")} << ok;
        QTest::addRow("LF then CR LF") << QByteArray("data: a\n\r\ndata: b\n\r\n") << V{data("a"), data("b")} << ok;
        // An LF followed by a CR is not a pair: the LF ends the data line and the CR makes a blank
        // line, so the event is delivered at once.
        QTest::addRow("LF CR is two breaks") << QByteArray("data: a\n\rdata: b\n\n") << V{data("a"), data("b")} << ok;
        // Only a blank line delivers an event. The end of the stream does not, so "y" is lost
        // although its line is complete.
        QTest::addRow("unfinished event is dropped") << QByteArray("data: x\n\ndata: y\n") << V{data("x")} << ok;
        QTest::addRow("unfinished line is dropped") << QByteArray("data: x\n\ndata: y") << V{data("x")} << ok;
        // Text is checked when its line ends, so a bad byte in a line that never ends causes no
        // failure.
        QTest::addRow("unfinished invalid line is never examined")
            << QByteArray("data: x\n\ndata: \xff") << V{data("x")} << ok;
        QTest::addRow("data keeps a later byte-order mark")
            << QByteArray("data: \xEF\xBB\xBFx\n\n") << V{data("\xEF\xBB\xBFx")} << ok;
        QTest::addRow("invalid UTF-8 data") << QByteArray("data: \xff\n\n") << V{} << QStringLiteral("invalidResponse");
        QTest::addRow("invalid UTF-8 comment") << QByteArray(": \xff\n\n") << V{} << QStringLiteral("invalidResponse");
        // Two bytes for a character that fits in one are not valid UTF-8. This body and the next
        // have a single line break and no blank line, so the refusal comes as soon as the line
        // ends.
        QTest::addRow("overlong form") << QByteArray("data: \xc0\xaf\n") << V{} << QStringLiteral("invalidResponse");
        QTest::addRow("surrogate") << QByteArray("data: \xed\xa0\x80\n") << V{} << QStringLiteral("invalidResponse");
        // Each line is checked by itself. The three bytes would form one character, but the LF
        // between them leaves an incomplete sequence on the first line.
        QTest::addRow("sequence cut by the line break")
            << QByteArray("data: \xe2\x82\n\xac\n\n") << V{} << QStringLiteral("invalidResponse");
        // The first event was delivered before the bad line was reached. A field that is otherwise
        // ignored, such as id, is still checked for valid text.
        QTest::addRow("events before the invalid line are kept")
            << QByteArray("data: a\n\nid: \xfe\ndata: b\n\n") << V{data("a")} << QStringLiteral("invalidResponse");
        QTest::addRow("invalid byte inside a long line")
            << QByteArray("data: abcdefghijklmno\x80pqrstuvwxyz\n\n") << V{} << QStringLiteral("invalidResponse");
        QTest::addRow("multi-byte text inside a long line")
            << QByteArray("data: abcdefghij\xc3\xa9klmnopqrstuvwxyz\n\n") << V{data("abcdefghij\xc3\xa9klmnopqrstuvwxyz")} << ok;
        QTest::addRow("multi-byte text across lines")
            << QByteArray("data: \xe2\x82\xac\ndata: \xf0\x9f\x96\x8b\n\n") << V{data("\xe2\x82\xac\n\xf0\x9f\x96\x8b")} << ok;
    }
    void fields()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::vector<SSEEvent>, events);
        QFETCH(QString, end);
        verifySplitInvariance(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                              Outcome{events, end});
    }

    // Recorded streams: every cut gives what the unsplit body gives.
    void recordedStreamsAreSplitInvariant_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("eventCount");
        QTest::addColumn<QString>("end");
        const QString ok = QStringLiteral("ok");
        // The first three rows expect the same 8 events whichever line break the recording uses.
        QTest::addRow("text, LF") << QStringLiteral("stream-text-usage-billing.sse") << 8 << ok;
        QTest::addRow("text, CR LF") << QStringLiteral("stream-text-crlf.sse") << 8 << ok;
        QTest::addRow("text, CR") << QStringLiteral("stream-text-cr.sse") << 8 << ok;
        QTest::addRow("tool calls") << QStringLiteral("stream-tool-call-fragments.sse") << 11 << ok;
        QTest::addRow("fields and comments") << QStringLiteral("stream-bom-comments-fields.sse") << 4 << ok;
        QTest::addRow("error event") << QStringLiteral("stream-error-event.sse") << 5 << ok;
        // "[DONE]" is ordinary data to this parser, as recordedFieldsAreRead shows, so a stream
        // that lacks its end marker still finishes as ok.
        QTest::addRow("missing end marker") << QStringLiteral("stream-missing-done.sse") << 3 << ok;
        QTest::addRow("invalid UTF-8") << QStringLiteral("stream-invalid-utf8.sse") << 1 << QStringLiteral("invalidResponse");
    }
    void recordedStreamsAreSplitInvariant()
    {
        QFETCH(QString, fixture);
        QFETCH(int, eventCount);
        QFETCH(QString, end);
        const std::string body = test::readTestData(fixture);
        // The unsplit parse is the reference for all the cuts. Its end and event count are checked
        // against the table first, since cuts that agree with each other could all be wrong in the
        // same way.
        const Outcome whole = parse(body);
        QCOMPARE(whole.end, end);
        QCOMPARE(int(whole.events.size()), eventCount);
        verifySplitInvariance(body, whole);
    }

    void recordedFieldsAreRead()
    {
        const Outcome outcome = parse(test::readTestData(QStringLiteral("stream-bom-comments-fields.sse")));
        QCOMPARE(outcome.end, QStringLiteral("ok"));
        QCOMPARE(outcome.events.size(), std::size_t(4));
        QCOMPARE(outcome.events[0].event, std::optional<std::string>("message"));
        // The line feeds come from joining several data lines, so JSON spread over lines arrives
        // as one value.
        QVERIFY(outcome.events[1].data.starts_with("{\n \"choices\": [\n"));
        QVERIFY(!outcome.events[1].event);
        // "B" is a hexadecimal digit, so it needs a literal of its own to stay out of the escape.
        QVERIFY(outcome.events[2].data.find("\xEF\xBB\xBF" "B") != std::string::npos);
        QCOMPARE(outcome.events[3].data, std::string("[DONE]"));
    }

    // A CR that ends one read and an LF that begins the next make one line break.
    void crAndLfSplitAcrossReadsStayOneBreak()
    {
        SSEParser parser;
        std::vector<SSEEvent> events;
        const SSEParser::EventSink sink = [&](const SSEEvent& event) -> Result<SSEParser::Next> {
            events.push_back(event);
            return SSEParser::Next::proceed;
        };
        QVERIFY(parser.feed("data: a\r", sink));
        QVERIFY(parser.feed("\n", sink));
        QVERIFY(parser.feed("data: b\r", sink));
        QVERIFY(parser.feed("\n", sink));
        // If either LF had counted as a break of its own, it would have made a blank line and an
        // event would be here already.
        QVERIFY(events.empty());
        QVERIFY(parser.feed("\r\n", sink));
        QCOMPARE(events, std::vector<SSEEvent>{data("a\nb")});
        // Every byte fed is counted, including each LF after a CR: 8 + 1 + 8 + 1 + 2 = 20.
        QCOMPARE(parser.totalBytes(), std::int64_t(20));
    }

    // Each limit exactly at its bound passes and one byte past it fails, with the design's numbers.
    void eventLimit_data()
    {
        QTest::addColumn<QByteArray>("lineBreak");
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("end");
        QTest::addRow("LF at bound") << QByteArray("\n") << 0 << QStringLiteral("ok");
        QTest::addRow("LF one past") << QByteArray("\n") << 1 << QStringLiteral("streamTooLarge");
        // The LF of a CR LF is not counted toward the event, so the same content fits.
        QTest::addRow("CR LF at bound") << QByteArray("\r\n") << 0 << QStringLiteral("ok");
        QTest::addRow("CR LF one past") << QByteArray("\r\n") << 1 << QStringLiteral("streamTooLarge");
    }
    void eventLimit()
    {
        QFETCH(QByteArray, lineBreak);
        QFETCH(int, extra);
        QFETCH(QString, end);
        const std::string newline = lineBreak.toStdString();
        const auto max = SSEParser::streamMaxEventBytes;
        // "data: " + value + break + break counts 6 + value + 2 bytes.
        const std::string value(static_cast<std::size_t>(max - 8 + extra), 'x');
        const std::string body = "data: " + value + newline + newline + "data: next" + newline + newline;
        Outcome expected;
        // One byte past the bound no event arrives at all: the first never completes, and the one
        // after it is not reached.
        if (extra == 0)
            expected.events = {data(value), data("next")};
        expected.end = end;
        QCOMPARE(parse(body).describe(), expected.describe());
        // The cut at 5 falls between the colon and the space that is dropped, and the last one
        // leaves a single LF for the final read. The offsets must ascend within the body, so a
        // much smaller event limit would need other numbers here.
        QCOMPARE(parse(body, {5, 70000, 1048570, body.size() - 1}).describe(), expected.describe());
    }

    void eventLimitCountsCommentsAndResetsAtBlankLines_data()
    {
        QTest::addColumn<int>("commentLines");
        QTest::addColumn<bool>("blankBetween");
        QTest::addColumn<QString>("end");
        // Each comment line is ":abc\n", 5 counted bytes; the limit below is 20.
        QTest::addRow("four lines fill the event") << 4 << false << QStringLiteral("ok");
        QTest::addRow("a fifth line breaks it") << 5 << false << QStringLiteral("streamTooLarge");
        QTest::addRow("blank lines reset the count") << 40 << true << QStringLiteral("ok");
    }
    void eventLimitCountsCommentsAndResetsAtBlankLines()
    {
        QFETCH(int, commentLines);
        QFETCH(bool, blankBetween);
        QFETCH(QString, end);
        std::string body;
        for (int i = 0; i < commentLines; ++i)
            body += blankBetween ? ":abc\n\n" : ":abc\n";
        // With blank lines, each group counts 5 bytes for the comment and 1 for the blank line, so
        // it fills the limit of 6 exactly. Without a reset the second group would already fail.
        // The 240 bytes of that body are short enough for pairs of cuts as well.
        verifySplitInvariance(body, Outcome{{}, end}, /*maxEvent=*/blankBetween ? 6 : 20);
    }

    void totalLimit_data()
    {
        QTest::addColumn<bool>("onePast");
        QTest::addRow("at bound") << false;
        QTest::addRow("one past, an LF after a CR") << true;
    }
    void totalLimit()
    {
        QFETCH(bool, onePast);
        const auto max = static_cast<std::size_t>(SSEParser::streamMaxTotalBytes);
        const std::string event = "data: " + std::string(1000, 'y') + "\r\n\r\n"; // 1010 bytes
        std::string body;
        body.reserve(max + 1);
        // Adds whole events while they fit, which leaves fewer than 1010 bytes to pad.
        while (body.size() + event.size() <= max)
            body += event;
        const std::size_t fullEvents = body.size() / event.size();
        // Pad with comment lines up to exactly the limit, ending in a CR.
        body += ':';
        // The colon is already in `body.size()`, so the padding ends at max exactly. This needs a
        // limit that is not a multiple of 1010, since otherwise the colon itself would pass it.
        body += std::string(max - body.size(), 'p');
        body.back() = '\r';
        QCOMPARE(body.size(), max);
        // This LF completes the line break begun by the CR and starts no new line, yet it still
        // counts toward the total.
        if (onePast)
            body += '\n';

        SSEParser parser;
        std::size_t events = 0;
        Result<void> result;
        // The loop ends at the first failure, so the result is not overwritten by a later read.
        // Reads of 4096 bytes do not line up with events of 1010, so events also run across reads.
        for (std::size_t start = 0; start < body.size() && result; start += 4096)
            result = parser.feed(std::string_view(body).substr(start, 4096), [&](const SSEEvent&) -> Result<SSEParser::Next> {
                ++events;
                return SSEParser::Next::proceed;
            });
        // Both rows deliver the same events, because the byte too many comes after the last full
        // one.
        QCOMPARE(events, fullEvents);
        QCOMPARE(endOf(result), onePast ? QStringLiteral("streamTooLarge") : QStringLiteral("ok"));
        // The byte that breaks the limit is counted before the failure, so the total shows max +
        // 1.
        QCOMPARE(parser.totalBytes(), std::int64_t(onePast ? max + 1 : max));
    }

    // A line that never ends fails as soon as it passes the event limit, read by read: the parser
    // never holds more than the limit.
    void endlessLineFailsAtTheLimit()
    {
        // The total limit is a hundred times the event limit, so only the event limit can be the
        // cause. Ten reads of 1000 bytes reach 10,000 and pass; the single byte after them fails
        // without any line break.
        SSEParser parser(10'000, 1'000'000);
        const std::string read(1000, 'z');
        const auto ignore = [](const SSEEvent&) -> Result<SSEParser::Next> { return SSEParser::Next::proceed; };
        for (int i = 0; i < 10; ++i)
            QVERIFY(parser.feed(read, ignore));
        const auto result = parser.feed("z", ignore);
        QCOMPARE(endOf(result), QStringLiteral("streamTooLarge"));
        // Spent: the same failure again, whatever comes next.
        QCOMPARE(endOf(parser.feed("\n\n", ignore)), QStringLiteral("streamTooLarge"));
        QCOMPARE(endOf(parser.finish()), QStringLiteral("streamTooLarge"));
    }

    void sinkFailureAndStopEndTheParse()
    {
        // Not a ClientError, so `endOf` shows its description; that makes the sink's own error
        // recognisable when it comes back from `feed`.
        struct Refused {
            std::string description() const { return "refused"; }
        };
        SSEParser failing;
        int calls = 0;
        const auto refuse = [&](const SSEEvent&) -> Result<SSEParser::Next> {
            ++calls;
            return Refused{};
        };
        QCOMPARE(endOf(failing.feed("data: a\n\ndata: b\n\n", refuse)), QStringLiteral("refused"));
        // The read holds two events, but the refusal of the first ends the parse at once and the
        // second never reaches the sink.
        QCOMPARE(calls, 1);
        // The parser keeps the sink's error and returns it for later reads without calling the
        // sink again.
        QCOMPARE(endOf(failing.feed("data: c\n\n", refuse)), QStringLiteral("refused"));
        QCOMPARE(calls, 1);

        SSEParser stopping;
        std::vector<SSEEvent> seen;
        const auto stopAfterFirst = [&](const SSEEvent& event) -> Result<SSEParser::Next> {
            seen.push_back(event);
            return SSEParser::Next::stop;
        };
        // Bytes after the stopping event are not examined, not even the invalid ones.
        QVERIFY(stopping.feed("data: a\n\n\xff\n", stopAfterFirst));
        // Stopping is a success and is final: later reads succeed as well, but their events are
        // not delivered.
        QVERIFY(stopping.feed("data: b\n\n", stopAfterFirst));
        QCOMPARE(seen, std::vector<SSEEvent>{data("a")});
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated code has to be included
// after it; without the .moc line the program would not link.
QTEST_GUILESS_MAIN(TestSSEParser)
#include "tst_SSEParser.moc"

/*
 * Checks how JSON records from the service become typed values: catalog entries, accounts,
 * billing, token counts and stream events. Small helpers build the JSON text, fromJson reads it,
 * and the tests look first at whether the result is ok and then at its fields. The tables mostly
 * vary one member at a time, so a failing row points at one rule. Across the records, null stands
 * for an absent optional member, money travels as text, and a wrong type fails the record.
 */
#include "QuillmereKit/Wire/Account.h"
#include "QuillmereKit/Wire/BillingUsage.h"
#include "QuillmereKit/Wire/Catalog.h"
#include "QuillmereKit/Wire/ChatStreamEvent.h"
#include "QuillmereKit/Wire/TokenUsage.h"

#include <QtTest>

using namespace qm;

namespace {

// The parse result is dereferenced unchecked, so a row may hold JSON of the wrong shape but not
// text that fails to parse.
Json json(const QByteArray& text) { return *parseJson(text.toStdString()); }

// One catalog entry with every required member; `extra` is spliced in before the closing brace.
QByteArray entry(const QByteArray& extra = {}, bool withDefaultOutput = true)
{
    // The text is left open, without its closing brace, so that more members can follow. A
    // non-empty `extra` must therefore start with a comma.
    QByteArray text = R"({"id":"m-1","display_name":"Model One","available":true,"description":"Fast.","max_output_tokens":8192)";
    if (withDefaultOutput)
        text += R"(,"default_output_tokens":4096)";
    return text + extra + "}";
}

// Bare members without the outer braces, so a row can put an id in front of them and close the
// object itself.
constexpr const char* accountBase = R"("zero_retention":{"enabled":false},"email":"a@example.org","balance_usd":"12.50","held_usd":"0.25","available_usd":"12.25")";

} // namespace

class TestServiceRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("required members only") << entry() << true;
        // The unknown "family" member is ignored, so the service can add fields without breaking
        // the reader.
        QTest::addRow("everything") << entry(R"(,"capabilities":{"tool_calling":true,"response_format":false},"context_tokens":200000,"pricing":{"input_usd_per_mtok":"3","cached_input_usd_per_mtok":"0.3","output_usd_per_mtok":"15"},"family":"x")") << true;
        QTest::addRow("null optionals") << entry(R"(,"capabilities":null,"context_tokens":null,"pricing":null)") << true;
        // Each price is optional by itself, so an empty pricing object is valid.
        QTest::addRow("empty pricing") << entry(R"(,"pricing":{})") << true;
        QTest::addRow("no default output") << entry({}, false) << false;
        // Capabilities may be absent as a whole, but once the object is there it needs both flags.
        QTest::addRow("half capabilities") << entry(R"(,"capabilities":{"tool_calling":true})") << false;
        // Prices must be JSON strings; the number 3 is refused, not converted.
        QTest::addRow("numeric price") << entry(R"(,"pricing":{"input_usd_per_mtok":3})") << false;
        QTest::addRow("fractional context") << entry(R"(,"context_tokens":1.5)") << false;
    }
    void catalogEntries()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(CatalogModel::fromJson(json(text)).ok(), valid);
        // One bad entry fails the whole catalog.
        QCOMPARE(Catalog::fromJson(json(R"({"models":[)" + entry() + "," + text + "]}")).ok(), valid);
    }

    void catalogKeepsOrderAndValues()
    {
        // The ids run m-1, then m-0, so a reader that sorted by id would fail the checks below.
        const auto catalog = Catalog::fromJson(json(R"({"models":[)" + entry(R"(,"pricing":{})") + R"(,{"id":"m-0","display_name":"Zero","available":false,"description":"","max_output_tokens":1,"default_output_tokens":1,"capabilities":{"tool_calling":false,"response_format":true},"context_tokens":32768}]})"));
        QVERIFY(catalog);
        QCOMPARE(catalog->models.size(), std::size_t(2));
        const CatalogModel& first = catalog->models[0];
        QCOMPARE(first.id, std::string("m-1"));
        QCOMPARE(first.displayName, std::string("Model One"));
        QVERIFY(!first.capabilities && !first.contextTokens);
        // An empty pricing object stays a present value with no prices in it, which differs from
        // the absent capabilities checked above.
        QVERIFY(first.pricing && !first.pricing->inputUSDPerMTok && !first.pricing->outputUSDPerMTok);
        QCOMPARE(first.maxOutputTokens, std::int64_t(8192));
        QCOMPARE(first.defaultOutputTokens, std::int64_t(4096));
        const CatalogModel& second = catalog->models[1];
        QCOMPARE(second.id, std::string("m-0"));
        // The order is tool calling, then response format, so {false, true} shows that the two
        // flags are not swapped.
        QVERIFY(second.capabilities == (CatalogModel::Capabilities{false, true}));
        QCOMPARE(second.contextTokens, std::optional<std::int64_t>(32768));
        // A null list is an error, not an empty catalog.
        QVERIFY(!Catalog::fromJson(json(R"({"models":null})")));
    }

    void accounts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("id");
        QTest::addRow("no id") << QByteArray("{") + accountBase + "}" << true << QString();
        QTest::addRow("null id") << QByteArray(R"({"id":null,)") + accountBase + "}" << true << QString();
        // The id is parsed as a UUID and written back in upper case, so the text that comes out
        // differs from the text that went in.
        QTest::addRow("lower-case id") << QByteArray(R"({"id":"1f0e4a52-7c3b-4e8a-9d21-5b6c7d8e9f00",)") + accountBase + "}" << true
                                       << "1F0E4A52-7C3B-4E8A-9D21-5B6C7D8E9F00";
        QTest::addRow("id not a uuid") << QByteArray(R"({"id":"user-17",)") + accountBase + "}" << false << QString();
        // Only the bare form of a UUID is accepted here; the same id in braces fails the account.
        QTest::addRow("braced id") << QByteArray(R"({"id":"{1f0e4a52-7c3b-4e8a-9d21-5b6c7d8e9f00}",)") + accountBase + "}" << false << QString();
        QTest::addRow("numeric balance") << QByteArray(R"({"zero_retention":{"enabled":true},"email":"e","balance_usd":12.5,"held_usd":"0","available_usd":"0"})") << false << QString();
        QTest::addRow("no retention") << QByteArray(R"({"email":"e","balance_usd":"1","held_usd":"0","available_usd":"1"})") << false << QString();
    }
    void accounts()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QString, id);
        const auto account = Account::fromJson(json(text));
        QCOMPARE(account.ok(), valid);
        if (!valid)
            return;
        // An absent id is mapped to an empty QString to match the rows that expect none.
        QCOMPARE(account->id ? QString::fromStdString(account->id->toString()) : QString(), id);
        // The trailing zero must survive: going through a floating-point number would turn "12.50"
        // into 12.5.
        QCOMPARE(account->balanceUSD, std::string("12.50"));
        QCOMPARE(account->availableUSD, std::string("12.25"));
        QVERIFY(!account->zeroRetention.enabled);
    }

    void billingRecords_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("summary");
        // The amount is shown digit for digit, so "0.001230" keeps its last zero.
        QTest::addRow("settled with amount") << QByteArray(R"({"object":"quillmere.billing","state":"settled","charged_usd":"0.001230","prompt_tokens":12})") << true << "Charged $0.001230";
        QTest::addRow("settled without amount") << QByteArray(R"({"state":"settled"})") << true << "Charge confirmation not received; see Activity.";
        // An unresolved charge hides its amount even when one was sent, since the sentence says
        // that nothing is charged yet.
        QTest::addRow("unresolved") << QByteArray(R"({"state":"unresolved","charged_usd":"1"})") << true << "Usage pending; not charged unless confirmed";
        QTest::addRow("released") << QByteArray(R"({"state":"released"})") << true << "No charge. Credit reservation released.";
        QTest::addRow("unknown state") << QByteArray(R"({"state":"pending"})") << false << QString();
        // State names are matched with case, so "Settled" is as unknown as "pending".
        QTest::addRow("state case") << QByteArray(R"({"state":"Settled"})") << false << QString();
        QTest::addRow("negative tokens") << QByteArray(R"({"state":"settled","prompt_tokens":-1})") << false << QString();
        QTest::addRow("numeric amount") << QByteArray(R"({"state":"settled","charged_usd":0.5})") << false << QString();
        QTest::addRow("no state") << QByteArray(R"({"charged_usd":"0.5"})") << false << QString();
    }
    void billingRecords()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QString, summary);
        const auto billing = BillingUsage::fromJson(json(text));
        QCOMPARE(billing.ok(), valid);
        if (valid)
            QCOMPARE(QString::fromStdString(billing->summary()), summary);
    }

    void billingValues()
    {
        // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. It would not fit a
        // signed count and would lose digits in a double.
        const auto billing = BillingUsage::fromJson(json(R"({"state":"settled","charged_usd":"0.10","prompt_tokens":12,"completion_tokens":18446744073709551615})"));
        QVERIFY(billing);
        // The aggregate's order is prompt tokens, completion tokens, amount, state, which is not
        // the order of the JSON members.
        QVERIFY(*billing == (BillingUsage{12, 18446744073709551615ull, "0.10", BillingUsage::State::settled}));
    }

    void tokenUsage()
    {
        // The total is taken as sent: 10 + 5 is 15, yet 99 must come through unchanged.
        const auto usage = TokenUsage::fromJson(json(R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":99})"));
        QVERIFY(usage);
        QVERIFY(*usage == (TokenUsage{10, 5, 99}));
        QVERIFY(!TokenUsage::fromJson(json(R"({"prompt_tokens":10,"completion_tokens":5})")));
        // The sum holds here, -1 + 5 = 4, so it is the negative count alone that gets the record
        // refused.
        QVERIFY(!TokenUsage::fromJson(json(R"({"prompt_tokens":-1,"completion_tokens":5,"total_tokens":4})")));
    }

    void streamEventEquality()
    {
        QVERIFY(ChatStreamEvent::text("a") == ChatStreamEvent::text("a"));
        QVERIFY(!(ChatStreamEvent::text("a") == ChatStreamEvent::text("b")));
        // Equal text is not enough for equality: the kind of event counts too.
        QVERIFY(!(ChatStreamEvent::text("stop") == ChatStreamEvent::finish("stop")));
        QVERIFY(ChatStreamEvent::done() == ChatStreamEvent::done());
        QVERIFY(ChatStreamEvent::done().kind() == ChatStreamEvent::Kind::done);
        QVERIFY(ChatStreamEvent::usage({1, 2, 3}).kind() == ChatStreamEvent::Kind::usage);
        const BillingUsage released{std::nullopt, std::nullopt, std::nullopt, BillingUsage::State::released};
        QVERIFY(ChatStreamEvent::billing(released).kind() == ChatStreamEvent::Kind::billing);
        QVERIFY(ChatStreamEvent::toolCalls({ToolCall("c", "n", "{}")}) == ChatStreamEvent::toolCalls({ToolCall("c", "n", "{}")}));
        QVERIFY(!(ChatStreamEvent::toolCalls({ToolCall("c", "n", "{}")}) == ChatStreamEvent::toolCalls({})));
        QCOMPARE(ChatStreamEvent::finish("tool_calls").as<ChatStreamEvent::Finish>()->reason, std::string("tool_calls"));
    }
};

QTEST_GUILESS_MAIN(TestServiceRecords)
#include "tst_ServiceRecords.moc"

/*
 * Checks that a chat request is encoded only if its estimated cost fits the model's context. The
 * budget is the context, or 131,072 when absent, less the allowance, then clamped to the range 0
 * to 131,072. Against it count the body's bytes, 256 for each message and a fixed 1,024. One table
 * tests that sum through encodedWithinBudget() with bodies of exact size, another tests the
 * clamping alone, and the last tests cover many small messages and requests that cannot be
 * encoded.
 */
#include "QuillmereKit/Wire/ChatRequestBudget.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace qm;
using Role = ChatMessage::Role;

namespace {

// A request with two messages whose encoded body is exactly `bodyBytes` long.
ChatRequest twoMessagesOfSize(std::size_t bodyBytes)
{
    // Measures the body with empty contents, then fills up with "a", which JSON writes as one byte
    // each. bodyBytes must not be below that empty size, or the unsigned subtraction wraps.
    ChatRequest request("m", {ChatMessage(Role::system, ""), ChatMessage(Role::user, "")});
    const std::size_t empty = request.encoded()->size();
    request.messages[1].content.assign(bodyBytes - empty, 'a');
    return request;
}

// False for errors of another type and for other HarnessError codes, so a refusal for a different
// reason does not pass as a limit.
bool isLimit(const Error& error)
{
    const auto* harness = error.as<HarnessError>();
    return harness && harness->code == HarnessError::Code::limit;
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

} // namespace

class TestChatRequestBudget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bodyAtTheBudget_data()
    {
        QTest::addColumn<qint64>("context"); // -1: absent
        QTest::addColumn<qint64>("allowance");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("fits");
        // 131,072 - 2 × 256 - 1,024 = 129,536
        QTest::addRow("default context, at the budget") << qint64(-1) << qint64(0) << qint64(129'536) << true;
        QTest::addRow("default context, one past") << qint64(-1) << qint64(0) << qint64(129'537) << false;
        QTest::addRow("allowance counted") << qint64(-1) << qint64(4'096) << qint64(129'536 - 4'096) << true;
        QTest::addRow("allowance counted, one past") << qint64(-1) << qint64(4'096) << qint64(129'537 - 4'096) << false;
        // 8,192 - 2,048 leaves 6,144; taking off 1,536 for overhead leaves 4,608 bytes for the
        // body.
        QTest::addRow("small model") << qint64(8'192) << qint64(2'048) << qint64(8'192 - 2'048 - 1'536) << true;
        QTest::addRow("small model, one past") << qint64(8'192) << qint64(2'048) << qint64(8'192 - 2'048 - 1'535) << false;
        // The allowance comes off before the cap: 500,000 - 4,096 = 495,904, capped to 131,072.
        // Capping first would leave room for 4,096 bytes less.
        QTest::addRow("large context is capped") << qint64(500'000) << qint64(4'096) << qint64(129'536) << true;
        QTest::addRow("large context is capped, one past") << qint64(500'000) << qint64(4'096) << qint64(129'537) << false;
        // 4,096 - 8,192 is negative and becomes a budget of zero, which the fixed overhead alone
        // exceeds.
        QTest::addRow("allowance above context") << qint64(4'096) << qint64(8'192) << qint64(100) << false;
        QTest::addRow("far beyond the body limit") << qint64(-1) << qint64(0) << qint64(1'000'000) << false;
    }
    void bodyAtTheBudget()
    {
        QFETCH(qint64, context);
        QFETCH(qint64, allowance);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, fits);
        const ChatRequest request = twoMessagesOfSize(std::size_t(bodyBytes));
        // Confirms that the helper hit the requested size, since one byte decides between
        // neighbouring rows.
        QCOMPARE(request.encoded()->size(), std::size_t(bodyBytes));
        const auto body = encodedWithinBudget(request, context < 0 ? std::nullopt : std::optional<std::int64_t>(context),
                                              allowance);
        QCOMPARE(body.ok(), fits);
        if (fits)
            QCOMPARE(*body, *request.encoded());
        else
            QVERIFY(isLimit(body.error()));
    }

    void budgetClamps_data()
    {
        QTest::addColumn<qint64>("context"); // -1: absent
        QTest::addColumn<qint64>("allowance");
        QTest::addColumn<qint64>("budget");
        QTest::addRow("default") << qint64(-1) << qint64(0) << qint64(131'072);
        QTest::addRow("capped") << qint64(500'000) << qint64(4'096) << qint64(131'072);
        QTest::addRow("negative is zero") << qint64(1'000) << qint64(2'000) << qint64(0);
        QTest::addRow("negative allowance is capped") << qint64(-1) << qint64(-10) << qint64(131'072);
        // The plain difference of these extremes does not fit in 64 bits, so the clamp must not
        // rely on computing it directly. The next row overflows the other way.
        QTest::addRow("extreme low") << qint64(int64Min) << qint64(int64Max) << qint64(0);
        QTest::addRow("extreme high") << qint64(int64Max) << qint64(int64Min) << qint64(131'072);
    }
    void budgetClamps()
    {
        QFETCH(qint64, context);
        QFETCH(qint64, allowance);
        QFETCH(qint64, budget);
        // Only -1 means absent here, because int64Min is a real input in this table.
        const auto contextTokens = context == -1 ? std::nullopt : std::optional<std::int64_t>(context);
        QCOMPARE(qint64(ChatRequestBudget::budget(contextTokens, allowance)), budget);
    }

    void perMessageOverhead()
    {
        // Many tiny messages exceed the budget through their overhead alone.
        std::vector<ChatMessage> messages(600, ChatMessage(Role::user, "x"));
        // 600 × 256 = 153,600 is already above 131,072, before a single body byte is counted.
        QVERIFY(isLimit(encodedWithinBudget(ChatRequest("m", messages), std::nullopt, 0).error()));
        // 100 messages cost 25,600 + 1,024 = 26,624, which leaves 104,448 bytes for a small body.
        messages.resize(100);
        QVERIFY(encodedWithinBudget(ChatRequest("m", messages), std::nullopt, 0));
    }

    // NaN and infinity have no JSON form, so encoding fails before any size is known. That error
    // must come back as it is, not turned into a HarnessError.
    void encodingFailurePassesOn()
    {
        const ChatRequest request("m", {ChatMessage(Role::user, "hi")}, std::nullopt, std::nan(""));
        const auto body = encodedWithinBudget(request, std::nullopt, 0);
        QVERIFY(!body);
        QVERIFY(!body.error().is<HarnessError>());
        const ChatRequest infinite("m", {ChatMessage(Role::user, "hi")}, std::nullopt,
                                   std::numeric_limits<double>::infinity());
        QVERIFY(!encodedWithinBudget(infinite, 8'192, 0));
    }
};

QTEST_GUILESS_MAIN(TestChatRequestBudget)
#include "tst_ChatRequestBudget.moc"

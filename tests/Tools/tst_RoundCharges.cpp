/*
 * Tests the running total of what the rounds of a turn cost. Amounts arrive as decimal text and
 * are summed as whole micro-dollars in 64 bits, then printed with six fraction digits. A round
 * whose charge is not confirmed, or whose amount cannot be read or added, returns a
 * billing-pending error and sets a flag that later rounds do not clear, while the sum already
 * reached is kept.
 */
#include "QuillmereKit/Tools/RoundCharges.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QtTest>

using namespace qm;
using State = BillingUsage::State;

namespace {

BillingUsage settled(const char* amount) { return BillingUsage{std::nullopt, std::nullopt, std::string(amount), State::settled}; }
// Carries no amount in any state, so a settled record made here stands for a charge confirmed
// without a figure.
BillingUsage withState(State state) { return BillingUsage{std::nullopt, std::nullopt, std::nullopt, state}; }

// True for this one error code, so a failure of another kind does not pass as pending billing.
bool isBillingPending(const Result<void>& result)
{
    if (result)
        return false;
    const auto* harness = result.error().as<HarnessError>();
    return harness && harness->code == HarnessError::Code::billingPending;
}

} // namespace

class TestRoundCharges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshValue()
    {
        const RoundCharges charges;
        QCOMPARE(charges.chargedUSD(), std::string("0.000000"));
        QVERIFY(!charges.pending);
        QVERIFY(charges == RoundCharges());
    }

    void sums_data()
    {
        QTest::addColumn<QStringList>("amounts");
        QTest::addColumn<quint64>("micro");
        QTest::addColumn<QString>("text");
        // 250'000 + 1'000'001 = 1'250'001 micro-dollars; the smallest digit must survive, which
        // binary fractions would not guarantee.
        QTest::addRow("two rounds") << QStringList{"0.25", "1.000001"} << quint64(1'250'001) << "1.250001";
        QTest::addRow("whole dollars") << QStringList{"12"} << quint64(12'000'000) << "12.000000";
        // A short fraction counts from the left: ".5" means 500'000 micro-dollars, not 5.
        QTest::addRow("leading zeros") << QStringList{"007.5"} << quint64(7'500'000) << "7.500000";
        QTest::addRow("just under a dollar") << QStringList{"0.999999"} << quint64(999'999) << "0.999999";
        QTest::addRow("one dollar") << QStringList{"0.5", "0.500000"} << quint64(1'000'000) << "1.000000";
        // This is 2^64 - 1 micro-dollars, the largest total the field can hold.
        QTest::addRow("largest amount") << QStringList{"18446744073709.551615"} << quint64(18'446'744'073'709'551'615ull)
                                        << "18446744073709.551615";
    }
    void sums()
    {
        QFETCH(QStringList, amounts);
        QFETCH(quint64, micro);
        QFETCH(QString, text);
        RoundCharges charges;
        for (const QString& amount : amounts)
            QVERIFY(charges.append(settled(amount.toUtf8().constData())));
        QCOMPARE(charges.microUSD, std::uint64_t(micro));
        QCOMPARE(QString::fromStdString(charges.chargedUSD()), text);
        QVERIFY(!charges.pending);
    }

    void refusedAmounts_data()
    {
        QTest::addColumn<QString>("amount");
        // A seventh digit is refused and not rounded, although the amount is smaller than a
        // micro-dollar.
        QTest::addRow("seven fraction digits") << "0.0000001";
        QTest::addRow("point without fraction") << "1.";
        QTest::addRow("no whole part") << ".5";
        QTest::addRow("two points") << "1.2.3";
        QTest::addRow("negative") << "-1";
        QTest::addRow("plus") << "+1";
        QTest::addRow("leading space") << " 1";
        QTest::addRow("exponent") << "1e3";
        QTest::addRow("empty") << "";
        QTest::addRow("one micro-dollar past the range") << "18446744073709.551616";
        // This whole part is 2^64, so it overflows before it is even scaled by a million.
        QTest::addRow("whole part past the range") << "18446744073709551616";
        QTest::addRow("huge whole part") << "99999999999999999999999";
    }
    void refusedAmounts()
    {
        QFETCH(QString, amount);
        RoundCharges charges;
        // A known 100'000 micro-dollars is booked first, so the last check can show that a refused
        // amount leaves the total as it was.
        QVERIFY(charges.append(settled("0.10")));
        QVERIFY(isBillingPending(charges.append(settled(amount.toUtf8().constData()))));
        QVERIFY(charges.pending);
        QCOMPARE(charges.microUSD, std::uint64_t(100'000));
    }

    void unconfirmedRounds()
    {
        RoundCharges charges;
        // A released round costs nothing, so it needs no amount and succeeds.
        QVERIFY(charges.append(withState(State::released)));
        QVERIFY(!charges.pending);
        // A missing billing record counts as unconfirmed, not as free.
        QVERIFY(isBillingPending(charges.append(std::nullopt)));
        QVERIFY(charges.pending);

        RoundCharges unresolved;
        QVERIFY(isBillingPending(unresolved.append(withState(State::unresolved))));
        QVERIFY(unresolved.pending);

        RoundCharges noAmount;
        QVERIFY(isBillingPending(noAmount.append(withState(State::settled))));
        QVERIFY(noAmount.pending);
        // A released round after that neither fails nor clears the flag.
        QVERIFY(noAmount.append(withState(State::released)));
        QVERIFY(noAmount.pending);
        QCOMPARE(noAmount.microUSD, std::uint64_t(0));
        // Later confirmed amounts are still added.
        QVERIFY(noAmount.append(settled("2")));
        QCOMPARE(noAmount.chargedUSD(), std::string("2.000000"));
        QVERIFY(noAmount.pending);
    }

    void runningTotalOverflow()
    {
        RoundCharges charges;
        QVERIFY(charges.append(settled("18446744073709.551615")));
        // One micro-dollar more would wrap the total to zero. The amount is refused and the total
        // stays at its maximum.
        QVERIFY(isBillingPending(charges.append(settled("0.000001"))));
        QCOMPARE(charges.microUSD, std::uint64_t(18'446'744'073'709'551'615ull));
        QVERIFY(charges.pending);
    }
};

QTEST_GUILESS_MAIN(TestRoundCharges)
#include "tst_RoundCharges.moc"

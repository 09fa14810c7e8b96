/*
 * Checks how an amount of dollars, given as a decimal string, becomes the text shown for it. A
 * table pairs each input with its expected text, or with a null QString where display must return
 * no value, and one slot runs once per row. A separate case passes true as the second argument and
 * expects the fraction uncut.
 */
#include "QuillmereKit/Service/USDFormatting.h"

#include <QtTest>

using namespace qm;

class TestUSDFormatting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void display_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("shown"); // null: refused
        QTest::addRow("whole") << "12" << "$12.00";
        QTest::addRow("grouped millions") << "1000000.5" << "$1,000,000.50";
        QTest::addRow("truncated to cents") << "12.3456" << "$12.34";
        QTest::addRow("never rounded up") << "1.999" << "$1.99";
        QTest::addRow("trailing zero") << "12.340" << "$12.34";
        // Under a dollar the cut to cents does not apply: 0.004560 loses its trailing zero and
        // nothing else, while 0.5 in the next row is still padded to two places.
        QTest::addRow("under a dollar keeps digits") << "0.004560" << "$0.00456";
        QTest::addRow("half") << "0.5" << "$0.50";
        QTest::addRow("negative") << "-3.1" << "-$3.10";
        QTest::addRow("negative zero") << "-0" << "-$0.00";
        QTest::addRow("negative zero with fraction") << "-0.00" << "-$0.00";
        QTest::addRow("one dollar") << "1.000000" << "$1.00";
        QTest::addRow("one micro-dollar") << "0.000001" << "$0.000001";
        // The whole part decides: at 1 or more the micro-dollar is cut, though 0.000001 alone
        // keeps it.
        QTest::addRow("one dollar and a micro-dollar") << "1.000001" << "$1.00";
        QTest::addRow("999.995") << "999.995" << "$999.99";
        QTest::addRow("thousand") << "1000" << "$1,000.00";
        QTest::addRow("hundred") << "100" << "$100.00";
        QTest::addRow("leading zeros kept") << "007.5" << "$007.50";
        QTest::addRow("leading zeros grouped") << "0001000" << "$0,001,000.00";
        // A seventh decimal is refused, not cut like the fourth in 12.3456.
        QTest::addRow("seven decimals") << "1.1234567" << QString();
        QTest::addRow("point without fraction") << "12." << QString();
        QTest::addRow("leading point") << ".5" << QString();
        QTest::addRow("plus sign") << "+1" << QString();
        QTest::addRow("grouping") << "1,000" << QString();
        QTest::addRow("empty") << "" << QString();
        QTest::addRow("minus only") << "-" << QString();
        QTest::addRow("double minus") << "--1" << QString();
        QTest::addRow("space") << " 1" << QString();
        QTest::addRow("exponent") << "1e3" << QString();
        QTest::addRow("two points") << "1.2.3" << QString();
        // Unicode counts U+0661 as a digit, so this row catches a check that accepts more than 0
        // to 9.
        QTest::addRow("arabic-indic digit") << "\u0661" << QString();
    }
    void display()
    {
        QFETCH(QString, amount);
        QFETCH(QString, shown);
        const auto result = USDFormatting::display(amount.toStdString());
        // Refusal is marked by a null string, which a default-built QString is.
        if (shown.isNull())
            QVERIFY(!result);
        else
            QCOMPARE(QString::fromStdString(result.value_or("<none>")), shown);
    }

    void preciseKeepsTheFraction()
    {
        QCOMPARE(USDFormatting::display("12.3456", true).value_or(""), std::string("$12.3456"));
    }
};

QTEST_GUILESS_MAIN(TestUSDFormatting)
#include "tst_USDFormatting.moc"

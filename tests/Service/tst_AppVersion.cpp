/*
 * Checks that the displayed version falls back to 0.1.0 when none is given, gains " Beta" for a
 * beta, and agrees with the values built into the program.
 */
#include "QuillmereKit/Service/AppVersion.h"

#include <QtTest>

using namespace qm;

class TestAppVersion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QString>("version"); // null: missing
        QTest::addColumn<bool>("beta");
        QTest::addColumn<QString>("display");
        QTest::addRow("release") << "2.3.1" << false << "2.3.1";
        QTest::addRow("beta") << "2.3.1" << true << "2.3.1 Beta";
        QTest::addRow("missing version") << QString() << false << "0.1.0";
        QTest::addRow("missing version, beta") << QString() << true << "0.1.0 Beta";
    }
    void rules()
    {
        QFETCH(QString, version);
        QFETCH(bool, beta);
        QFETCH(QString, display);
        // Only a null string stands for a missing version; an empty one that is not null would be
        // passed on as a given version.
        const auto given = version.isNull() ? std::nullopt : std::optional<std::string>(version.toStdString());
        QCOMPARE(QString::fromStdString(AppVersion::displayFor(given, beta)), display);
    }

    void buildValuesAreFixed()
    {
        QVERIFY(!AppVersion::marketing().empty());
        // Comparing addresses shows that both calls return a reference to the same stored string
        // and not a fresh copy.
        QCOMPARE(&AppVersion::marketing(), &AppVersion::marketing());
        QCOMPARE(AppVersion::display(), AppVersion::displayFor(AppVersion::marketing(), AppVersion::isBeta()));
    }
};

QTEST_GUILESS_MAIN(TestAppVersion)
#include "tst_AppVersion.moc"

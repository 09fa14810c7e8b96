/*
 * Exercises the settings store on files in temporary folders: which values count as absent, which
 * kinds read back, what a hand-edited file means and when a change is announced. Each test has its
 * own folder, declared before the store so that it is removed after the store is gone. The
 * person's own settings are not written; the standard location is checked as a path alone.
 */
#include "QuillmereKit/Support/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace qm;

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty string is a stored value and differs from no value; after remove the key reads as
    // absent again.
    void absentIsNotEmpty()
    {
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("Quillmere/Quillmere.conf"));
        QVERIFY(!defaults.contains("baseURL"));
        QVERIFY(!defaults.string("baseURL"));
        defaults.setString("baseURL", "");
        QVERIFY(defaults.contains("baseURL"));
        QCOMPARE(defaults.string("baseURL"), std::optional<std::string>(""));
        defaults.remove("baseURL");
        QVERIFY(!defaults.string("baseURL"));
    }

    void typedValuesSurviveANewInstance()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("Quillmere/Quillmere.conf");
        {
            // The inner block destroys the first store before the second opens the same path, so
            // the values below have to come from the file. The Quillmere subfolder does not exist
            // beforehand.
            UserDefaults defaults(path);
            // The comma matters: an unquoted one would split the value into a list in this file
            // format.
            defaults.setString("lastUsedModel", "vendor/model, large");
            defaults.setBool("web.searchEnabled", true);
            defaults.setBool("web.fetchEnabled", false);
            defaults.setInteger("desktop.resetMinutes", 15);
            defaults.setNumber("sidebarWidth", 212.5);
        }
        QVERIFY(QFile::exists(path));
        UserDefaults defaults(path);
        QCOMPARE(defaults.string("lastUsedModel"), std::optional<std::string>("vendor/model, large"));
        QCOMPARE(defaults.boolean("web.searchEnabled"), std::optional<bool>(true));
        QCOMPARE(defaults.boolean("web.fetchEnabled"), std::optional<bool>(false));
        QCOMPARE(defaults.integer("desktop.resetMinutes"), std::optional<std::int64_t>(15));
        QCOMPARE(defaults.number("sidebarWidth"), std::optional<double>(212.5));
        // A value of another kind is not read as this kind.
        QVERIFY(!defaults.boolean("lastUsedModel"));
        // 212.5 has a fraction, so it is not rounded to an integer.
        QVERIFY(!defaults.integer("sidebarWidth"));
        // The plain boolean read gives false both for a value of another kind and for a missing
        // key.
        QVERIFY(!defaults.boolValue("lastUsedModel"));
        QVERIFY(!defaults.boolValue("absent"));
    }

    void handWrittenFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("Quillmere.conf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A bare 1 is read as true, but yes is no boolean.
        file.write("[General]\nbaseURL=http://localhost:3000\nweb.searchEnabled=1\nlist=a,b\nenterToSend=yes\n");
        file.close();
        UserDefaults defaults(path);
        QCOMPARE(defaults.string("baseURL"), std::optional<std::string>("http://localhost:3000"));
        QCOMPARE(defaults.boolean("web.searchEnabled"), std::optional<bool>(true));
        QVERIFY(!defaults.string("list")); // an unquoted list is not one string
        QVERIFY(!defaults.boolean("enterToSend"));
    }

    // Three signals are expected: the first true, the change to false, and the first remove. The
    // repeated true, the second remove and the NaN, which is not stored, add none.
    void changedOnlyOnRealChange()
    {
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("Quillmere.conf"));
        QSignalSpy changed(&defaults, &UserDefaults::changed);
        defaults.setBool("showMessageCost", true);
        defaults.setBool("showMessageCost", true);
        defaults.setBool("showMessageCost", false);
        defaults.remove("showMessageCost");
        defaults.remove("showMessageCost");
        defaults.setNumber("sidebarWidth", std::nan(""));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(0).at(0).toString(), QString("showMessageCost"));
        QVERIFY(!defaults.contains("sidebarWidth"));
    }

    void standardLocationIsUnderTheConfigHome()
    {
        // The part in front depends on the environment, so the ending alone is compared.
        QVERIFY(UserDefaults::standardFilePath().endsWith("/Quillmere/Quillmere.conf"));
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_UserDefaults.moc"

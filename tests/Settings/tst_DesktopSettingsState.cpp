// Launch at login as the settings drive it: the entry on disk follows the user's last choice however
// quickly the choices come, failures read as one sentence, and the status is read back each time.
#include "Quillmere/Settings/DesktopSettingsState.h"

#include "common/FileTree.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qm::ui;
using Status = DesktopSettingsState::LoginStatus;

class tst_DesktopSettingsState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_folder = QFile::encodeName(m_root->filePath("config/autostart")).toStdString();
        m_entry = QString::fromStdString(m_folder) + "/com.quillmere.Quillmere.desktop";
    }

    void theLastChoiceWins_data()
    {
        QTest::addColumn<QList<bool>>("choices");
        QTest::addRow("on") << QList<bool>{true};
        QTest::addRow("on, off") << QList<bool>{true, false};
        QTest::addRow("off, on, off, on") << QList<bool>{false, true, false, true};
        QTest::addRow("on, on, off, off, on, off") << QList<bool>{true, true, false, false, true, false};
    }
    void theLastChoiceWins()
    {
        QFETCH(QList<bool>, choices);
        DesktopSettingsState state(m_folder, "/usr/bin/quillmere");
        QCOMPARE(state.loginStatus(), Status::notRegistered);
        QSignalSpy steps(&state, &DesktopSettingsState::loginStepFinished);
        for (bool choice : choices)
            state.setLogin(choice);
        QTRY_COMPARE(steps.size(), choices.size());
        const bool last = choices.last();
        QCOMPARE(QFile::exists(m_entry), last);
        QCOMPARE(state.loginStatus(), last ? Status::enabled : Status::notRegistered);
        QCOMPARE(state.launchesAtLogin(), last);
        QCOMPARE(state.loginError(), QString());
        if (last)
            QVERIFY(qm::test::readFile(QFile::encodeName(m_entry)).contains("Exec=\"/usr/bin/quillmere\" --autostart\n"));
    }

    void aFailureIsShownUntilTheNextSuccess()
    {
        // A file where the configuration folder should be: nothing can be written under it.
        qm::test::writeFile(QFile::encodeName(m_root->filePath("config")), "not a folder");
        DesktopSettingsState state(m_folder, "/usr/bin/quillmere");
        QSignalSpy steps(&state, &DesktopSettingsState::loginStepFinished);
        state.setLogin(true);
        QTRY_COMPARE(steps.size(), 1);
        QCOMPARE(state.loginError(), QStringLiteral("Launch at login could not be changed. Not a directory"));
        QCOMPARE(state.loginStatus(), Status::notRegistered);

        // Refreshing keeps the error; the next success removes it.
        QVERIFY(QFile::remove(m_root->filePath("config")));
        state.refreshLoginStatus();
        QTRY_COMPARE(steps.size(), 2);
        QVERIFY(!state.loginError().isEmpty());
        state.setLogin(true);
        QTRY_COMPARE(steps.size(), 3);
        QCOMPARE(state.loginError(), QString());
        QCOMPARE(state.loginStatus(), Status::enabled);
    }

    void aProgramPathNoEntryCanNameIsRefused()
    {
        DesktopSettingsState state(m_folder, "/opt/quill\nmere/quillmere");
        QSignalSpy steps(&state, &DesktopSettingsState::loginStepFinished);
        state.setLogin(true);
        QTRY_COMPARE(steps.size(), 1);
        QCOMPARE(state.loginError(),
                 QStringLiteral("Launch at login could not be changed. The application's location cannot be started at login."));
        QCOMPARE(state.loginStatus(), Status::notRegistered);
        QVERIFY(!QFile::exists(m_entry));
    }

    void theStatusFollowsChangesMadeElsewhere()
    {
        DesktopSettingsState state(m_folder, "/usr/bin/quillmere");
        QSignalSpy changes(&state, &DesktopSettingsState::loginStatusChanged);
        QVERIFY(QDir().mkpath(QString::fromStdString(m_folder)));
        qm::test::writeFile(QFile::encodeName(m_entry), "[Desktop Entry]\nExec=quillmere\n");
        state.refreshLoginStatus();
        QTRY_COMPARE(state.loginStatus(), Status::enabled);
        qm::test::writeFile(QFile::encodeName(m_entry), "[Desktop Entry]\nExec=quillmere\nHidden=true\n");
        state.refreshLoginStatus();
        QTRY_COMPARE(state.loginStatus(), Status::notRegistered);
        QCOMPARE(changes.size(), 2);

        // Created over an existing entry: it is read at once.
        DesktopSettingsState again(m_folder, "/usr/bin/quillmere");
        QCOMPARE(again.loginStatus(), Status::notRegistered);
    }

    void theShortcutErrorNotifiesOnlyOnChange()
    {
        DesktopSettingsState state(m_folder, "/usr/bin/quillmere");
        QSignalSpy changes(&state, &DesktopSettingsState::shortcutErrorChanged);
        state.setShortcutError(QStringLiteral("This shortcut is in use. Choose another shortcut."));
        state.setShortcutError(QStringLiteral("This shortcut is in use. Choose another shortcut."));
        state.setShortcutError(QString());
        QCOMPARE(changes.size(), 2);
    }

    // Gone with steps still queued (the settings closed at once after a choice): the steps finish on
    // their worker, so the last choice is on disk once the settings are gone, and their answers,
    // addressed to the gone object, are dropped (which the sanitizers check).
    void goingAwayWithStepsQueued()
    {
        for (int round = 0; round < 20; ++round) {
            const bool last = round % 2 == 0;
            auto state = std::make_unique<DesktopSettingsState>(m_folder, "/usr/bin/quillmere");
            state->setLogin(!last);
            state->setLogin(last);
            state->refreshLoginStatus();
            state.reset();
            QCOMPARE(QFile::exists(m_entry), last);
            QCOMPARE(DesktopSettingsState(m_folder, "/usr/bin/quillmere").launchesAtLogin(), last);
        }
        QCoreApplication::sendPostedEvents();
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::string m_folder;
    QString m_entry;
};

QTEST_GUILESS_MAIN(tst_DesktopSettingsState)
#include "tst_DesktopSettingsState.moc"

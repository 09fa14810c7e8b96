// The General pane's "Desktop" and "Quick chat" sections as a person and a screen reader meet them:
// every row's control named with its value over AT-SPI, launch at login writing the real autostart
// entry, the shortcut recorder taking keys, refusing, cancelling and stopping when switched off, the
// reset button, and "Show in" without a tray; screenshots of each state. test-needs: desktop
#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Settings/DesktopSettingsState.h"
#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace qm::test;
using namespace qm::ui;

namespace {

// The root item declares what properties() passes in. trayAvailable starts out true, so a test has
// to insert false to see the pane without a tray. The name 'sections' lets a test find the pane
// and delete it while the rest of the scene stays.
const QByteArray sections = "import Quillmere.Settings\n"
                            "Item { anchors.fill: parent\n"
                            " required property var preferences\n required property DesktopSettingsState settingsState\n"
                            " property bool trayAvailable: true\n property var notifications\n"
                            " GeneralExtraSettings { objectName: 'sections'; x: 20; y: 20; width: parent.width - 40\n"
                            "  preferences: parent.preferences; settingsState: parent.settingsState;"
                            "  trayAvailable: parent.trayAvailable; notifications: parent.notifications } }";

} // namespace

// The tests look at the same pane from three sides: the C++ objects behind it, the items found by
// object name, and the AT-SPI tree that a screen reader sees. Apart from theSharedObjects, they
// work on objects rebuilt by init over a new temporary directory, so a choice made in one test
// does not reach the next.
class tst_GeneralExtraSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once. If the AT-SPI client cannot start, Qt Test runs none of the test slots, and the
    // client's own error is printed as the reason.
    void initTestCase()
    {
        setUpQuickTests();
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }

    // Builds the objects from the bottom up: the preferences take the defaults by reference, so
    // the defaults must exist first. The autostart folder is named here but not created, which
    // lets errorsAndNoTray put a plain file in its place.
    void init()
    {
        failOnAnyWarning();
        m_root = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_root->filePath("Quillmere.conf"));
        m_preferences = std::make_unique<DesktopPreferences>(*m_defaults);
        m_folder = QFile::encodeName(m_root->filePath("autostart")).toStdString();
        m_state = std::make_unique<DesktopSettingsState>(m_folder, "/usr/bin/quillmere");
    }
    // Takes the objects down in the reverse order of init, so the preferences go before the
    // defaults they were built on. A test's scene is a local variable and is already gone by now,
    // so no QML is left holding the raw pointers from properties(). The temporary directory stays
    // until the next init replaces it.
    void cleanup()
    {
        m_state.reset();
        m_preferences.reset();
        m_defaults.reset();
    }

    void rowsReadWithTheirValues()
    {
        // Nothing has been chosen yet, so the values read below are the defaults.
        QuickScene scene(sections, AppTheme::Light, QSize(640, 560), properties());
        QVERIFY(scene.show());
        scene.grab(QStringLiteral("GeneralExtraSettings"), QStringLiteral("default"));
        const AtspiObject app = m_atspi.application();

        const AtspiObject login = m_atspi.find(app, ATSPI_ROLE_CHECK_BOX, QStringLiteral("Launch at login"));
        // On failure the message is the outline of the accessible tree, which shows what was there
        // instead of the row.
        QVERIFY2(!login.isNull(), qPrintable(m_atspi.outline(app)));
        // The first list holds states that must be set, the second states that must not be. An
        // empty answer means both hold, so this reads as enabled and not checked.
        QCOMPARE(m_atspi.states(login).mismatch({ATSPI_STATE_ENABLED}, {ATSPI_STATE_CHECKED}), QString());
        const AtspiObject showIn = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Show in"));
        QCOMPARE(m_atspi.text(showIn), std::optional<QString>(QStringLiteral("Taskbar and tray")));
        const AtspiObject enabled = m_atspi.find(app, ATSPI_ROLE_CHECK_BOX, QStringLiteral("Quick chat shortcut"));
        QCOMPARE(m_atspi.states(enabled).mismatch({ATSPI_STATE_CHECKED}), QString());
        const AtspiObject recorder = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Record quick chat shortcut"));
        QCOMPARE(m_atspi.description(recorder), QStringLiteral("Ctrl+Alt+Space"));
        const AtspiObject reset = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Reset shortcut"));
        // Reset is disabled because the shortcut is still the default Ctrl+Alt+Space. It becomes
        // enabled once another one is recorded.
        QCOMPARE(m_atspi.states(reset).mismatch({}, {ATSPI_STATE_ENABLED}), QString());
        const AtspiObject resetAfter = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Reset quick chat after"));
        QCOMPARE(m_atspi.text(resetAfter), std::optional<QString>(QStringLiteral("10 minutes idle")));

        // Launch at login from the screen reader: the entry is written and the switch reads it back.
        QVERIFY(m_atspi.doAction(login, QStringLiteral("Toggle")));
        // The change to the entry is made in a queued step, so the test waits for the state before
        // it looks at the disk. The state reads the status back after the step, so the file can
        // then be checked without waiting.
        QTRY_VERIFY(m_state->launchesAtLogin());
        QVERIFY(QFile::exists(QString::fromStdString(m_folder) + "/com.quillmere.Quillmere.desktop"));
        // The accessible state follows through the QML binding and another process's view of it,
        // so it gets its own wait.
        QTRY_COMPARE(m_atspi.states(login).mismatch({ATSPI_STATE_CHECKED}), QString());
        QVERIFY(m_atspi.doAction(login, QStringLiteral("Toggle")));
        QTRY_VERIFY(!m_state->launchesAtLogin());
        QVERIFY(!QFile::exists(QString::fromStdString(m_folder) + "/com.quillmere.Quillmere.desktop"));

        // Turned on elsewhere (another session, a file manager): read again when the application comes
        // back to the front.
        QVERIFY(QFile(QString::fromStdString(m_folder) + "/com.quillmere.Quillmere.desktop").open(QIODevice::WriteOnly));
        // The entry created above is an empty file, and its folder exists because the first toggle
        // made it. Being there is enough for the switch to read as on. The method is called by
        // name in place of really switching applications.
        QMetaObject::invokeMethod(m_state.get(), "applicationBecameActive");
        QTRY_COMPARE(m_atspi.states(login).mismatch({ATSPI_STATE_CHECKED}), QString());

        // Choices made elsewhere show at once.
        m_preferences->setResetMinutes(1);
        m_preferences->setMenuBarOnly(true);
        // One minute also checks the singular: "1 minute idle" against "10 minutes idle" before.
        QTRY_COMPARE(m_atspi.text(resetAfter), std::optional<QString>(QStringLiteral("1 minute idle")));
        QCOMPARE(m_atspi.text(showIn), std::optional<QString>(QStringLiteral("Tray only")));
    }

    // Walks one recorder through its whole life in a single scene. The steps depend on each other:
    // the shortcut recorded early on is the one that Escape must keep and that the reset button
    // must later replace.
    void recordingAShortcut()
    {
        QuickScene scene(sections, AppTheme::Light, QSize(640, 560), properties());
        QVERIFY(scene.show());
        // Items have active focus only in an active window, and the key presses below rely on that
        // focus, so activation comes first.
        scene.window()->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        QQuickItem* recorder = scene.item("shortcutRecorder");
        QQuickItem* label = scene.item("recorderLabel");
        const AtspiObject app = m_atspi.application();
        const AtspiObject button = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Record quick chat shortcut"));

        QVERIFY(m_atspi.doAction(button, QStringLiteral("Press")));
        QTRY_VERIFY(m_preferences->isRecordingShortcut());
        QCOMPARE(label->property("text").toString(), QStringLiteral("Press shortcut…"));
        // The description leaves out the ellipsis that the visible label has.
        QTRY_COMPARE(m_atspi.description(button), QStringLiteral("Press shortcut"));
        // Keys sent before the capture item has focus would go to another item and be lost, so the
        // test waits here before it types.
        QTRY_VERIFY(scene.item("keyCapture")->hasActiveFocus());
        scene.grab(QStringLiteral("GeneralExtraSettings"), QStringLiteral("recording"));

        // Refused: recording goes on and says why.
        QTest::keyClick(scene.window(), Qt::Key_K, Qt::ShiftModifier);
        // Shift alone is not enough of a modifier: Shift+K is refused, while Ctrl+Shift+K below is
        // taken.
        QCOMPARE(label->property("text").toString(), QStringLiteral("Use Ctrl, Alt or Meta with a key"));
        QTRY_COMPARE(m_atspi.description(button), QStringLiteral("Use Ctrl, Alt or Meta with a key"));
        QVERIFY(m_preferences->isRecordingShortcut());
        scene.grab(QStringLiteral("GeneralExtraSettings"), QStringLiteral("refused"));

        QTest::keyClick(scene.window(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        // keyClick delivers the key before it returns, so the end of recording is checked without
        // a wait.
        QVERIFY(!m_preferences->isRecordingShortcut());
        QCOMPARE(m_preferences->shortcutLabel(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("Ctrl+Shift+K"));
        // The next step depends on this: Space starts recording again only if the button has the
        // focus.
        QTRY_VERIFY(recorder->hasActiveFocus()); // focus goes back to the button
        QVERIFY(scene.item("resetShortcutButton")->isEnabled());

        // Escape keeps the shortcut; a second click ends recording too.
        QTest::keyClick(scene.window(), Qt::Key_Space);
        QTRY_VERIFY(m_preferences->isRecordingShortcut());
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QVERIFY(!m_preferences->isRecordingShortcut());
        QCOMPARE(m_preferences->shortcutLabel(), QStringLiteral("Ctrl+Shift+K"));

        // Switching the shortcut off while recording ends recording and disables the recorder; the reset
        // button still works.
        QVERIFY(m_atspi.doAction(button, QStringLiteral("Press")));
        QTRY_VERIFY(m_preferences->isRecordingShortcut());
        m_preferences->setShortcutEnabled(false);
        // Checked without waiting: recording must have ended by the time setShortcutEnabled
        // returns.
        QVERIFY(!m_preferences->isRecordingShortcut());
        QVERIFY(!recorder->isEnabled());
        QVERIFY(scene.item("resetShortcutButton")->isEnabled());
        // Emits the button's signal directly, with no mouse involved. The shortcut is then the
        // default again, so the button has nothing left to reset and is disabled.
        QMetaObject::invokeMethod(scene.item("resetShortcutButton"), "clicked");
        QCOMPARE(m_preferences->shortcutLabel(), QStringLiteral("Ctrl+Alt+Space"));
        QVERIFY(!scene.item("resetShortcutButton")->isEnabled());

        // Reopening the settings ends recording.
        m_preferences->setShortcutEnabled(true);
        QVERIFY(m_atspi.doAction(button, QStringLiteral("Press")));
        QTRY_VERIFY(m_preferences->isRecordingShortcut());
        // The pane hears this through the notifications object handed to it in properties().
        // Recording must be over when post returns.
        QVERIFY(AppNotifications::instance().post(QStringLiteral("Quillmere.openSettings")));
        QVERIFY(!m_preferences->isRecordingShortcut());

        // Gone from the screen while recording: the hot key is not left paused.
        QVERIFY(m_atspi.doAction(button, QStringLiteral("Press")));
        QTRY_VERIFY(m_preferences->isRecordingShortcut());
        // The preferences outlive the pane, so the recording flag would stay set if the pane did
        // not clear it on its way out. This has to remain the last step, because recorder and
        // label point to items inside the deleted pane.
        delete scene.item("sections");
        QVERIFY(!m_preferences->isRecordingShortcut());
    }

    void errorsAndNoTray()
    {
        QVariantMap withoutTray = properties();
        // Replaces the scene's own default of true. The other properties stay as they are in the
        // other tests.
        withoutTray.insert(QStringLiteral("trayAvailable"), false);
        QuickScene scene(sections, AppTheme::Light, QSize(640, 600), withoutTray);
        QVERIFY(scene.show());
        const AtspiObject app = m_atspi.application();
        const AtspiObject showIn = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Show in"));
        // No state is required here, but enabled must be absent: without a tray there is nothing
        // to choose.
        QCOMPARE(m_atspi.states(showIn).mismatch({}, {ATSPI_STATE_ENABLED}), QString());
        QVERIFY(!m_atspi.find(app, QStringLiteral("This desktop has no system tray, so Quillmere stays in the taskbar.")).isNull());

        m_state->setShortcutError(QStringLiteral("This shortcut is in use. Choose another shortcut."));
        // A file where the autostart folder should be: turning launch at login on fails.
        QVERIFY(QFile(QString::fromStdString(m_folder)).open(QIODevice::WriteOnly));
        // The attempt fails in its queued step, so the error arrives later and is waited for. Both
        // errors are then up together, which checks that neither row hides the other.
        m_state->setLogin(true);
        QTRY_VERIFY(!m_state->loginError().isEmpty());
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("This shortcut is in use. Choose another shortcut.")).isNull());
        // The text comes from the state, so this checks that the pane shows it, not how it is
        // worded.
        QVERIFY(!m_atspi.find(app, m_state->loginError()).isNull());
        scene.grab(QStringLiteral("GeneralExtraSettings"), QStringLiteral("errors-no-tray"));
    }

    // As the General pane builds them: the process's own objects, the entry in the session's autostart
    // folder starting this very binary.
    void theSharedObjects()
    {
        // No properties are passed in: the pane takes its objects from the DesktopSettings
        // singleton, so the ones made by init play no part in this test.
        QuickScene scene("import Quillmere.Settings\n"
                         "GeneralExtraSettings { width: 600; preferences: DesktopSettings.preferences;"
                         " settingsState: DesktopSettings.state }",
                         AppTheme::Light, QSize(640, 560));
        QVERIFY(scene.show());
        QCOMPARE(scene.item("recorderLabel")->property("text").toString(),
                 DesktopSettingsState::sharedPreferences().shortcutLabel());
        const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/com.quillmere.Quillmere.desktop";
        QVERIFY(entry.startsWith('/'));
        // An entry left from before would let the checks below pass without anything being
        // written.
        QVERIFY(!QFile::exists(entry));
        // Emits the row's signal as the switch would, with the new value as its argument.
        QMetaObject::invokeMethod(scene.item("launchAtLoginRow"), "toggled", Q_ARG(bool, true));
        QTRY_VERIFY(DesktopSettingsState::shared().launchesAtLogin());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The path is quoted in the entry, and the leading newline makes sure that Exec starts its
        // own line.
        QVERIFY(file.readAll().contains("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" --autostart\n"));
        // The shared state is not reset by cleanup, and an entry left behind would start this test
        // binary at login. The wait below keeps the process alive until the removal has happened.
        DesktopSettingsState::shared().setLogin(false);
        QTRY_VERIFY(!QFile::exists(entry));
    }

private:
    // Made anew on each call, because init replaces the objects. The map holds plain pointers and
    // owns nothing, so a scene built from it must go before cleanup runs.
    QVariantMap properties() const
    {
        return {{QStringLiteral("preferences"), QVariant::fromValue<QObject*>(m_preferences.get())},
                {QStringLiteral("settingsState"), QVariant::fromValue<QObject*>(m_state.get())},
                {QStringLiteral("notifications"), QVariant::fromValue<QObject*>(&AppNotifications::instance())}};
    }

    AtspiClient m_atspi;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<DesktopPreferences> m_preferences;
    // The autostart folder as encoded bytes, the form in which DesktopSettingsState takes it.
    std::string m_folder;
    std::unique_ptr<DesktopSettingsState> m_state;
};

// Showing windows needs a QGuiApplication, which the guiless main does not create.
QTEST_MAIN(tst_GeneralExtraSettings)
#include "tst_GeneralExtraSettings.moc"

/*
 * Checks the quick chat settings at three points: which shortcuts can be built at all, how stored
 * texts become settings and settings go back to the store, and when an idle quick chat starts
 * over. The preference tests share one path in a temporary folder, but each gets a new store there
 * and builds its own DesktopPreferences on it. Texts that a test wants read are stored before that
 * object is built. The shortcut and idle rules are checked as plain calls, with table rows on both
 * sides of each limit.
 */
#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using std::chrono::seconds;

class TestDesktopPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just each function, so a row
    // starts without the values an earlier row stored.
    void init() { m_defaults = std::make_unique<UserDefaults>(m_folder.filePath("Quillmere.conf")); }
    void cleanup()
    {
        // The store is destroyed before its file is removed, so nothing it still does on its way
        // out can bring the file back for the next row.
        m_defaults.reset();
        QFile::remove(m_folder.filePath("Quillmere.conf"));
    }

    // The modifiers are a bit mask: 0x100 is Ctrl, 0x200 Shift, 0x800 Alt and 0x1000 Meta, so
    // 0x1B00 is all four. The label names them in the fixed order Ctrl, Alt, Shift, Meta, with the
    // key text last.
    void shortcutsNeedAKeyBelow128AndARealModifier_data()
    {
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label"); // empty: refused
        QTest::addRow("default") << 57u << 0x900u << "Space" << "Ctrl+Alt+Space";
        QTest::addRow("Meta and Ctrl") << 30u << 0x1100u << "A" << "Ctrl+Meta+A";
        QTest::addRow("Shift and Ctrl") << 30u << 0x300u << "A" << "Ctrl+Shift+A";
        QTest::addRow("all four") << 59u << 0x1B00u << "F1" << "Ctrl+Alt+Shift+Meta+F1";
        QTest::addRow("highest key code") << 127u << 0x800u << "Pause" << "Alt+Pause";
        // The modifiers are the valid 0x900 of the first row, so only the key code can cause the
        // refusal; 127 above is the last one accepted.
        QTest::addRow("key code 128") << 128u << 0x900u << "X" << "";
        QTest::addRow("Shift alone") << 30u << 0x200u << "A" << "";
        QTest::addRow("no modifier") << 30u << 0u << "A" << "";
        // 0x500 is Ctrl (0x100) plus 0x400, which belongs to no modifier. The valid Ctrl does not
        // rescue it: one stray bit refuses the whole mask.
        QTest::addRow("an unknown bit") << 30u << 0x500u << "A" << "";
        QTest::addRow("empty key text") << 30u << 0x100u << "" << "";
        QTest::addRow("blank key text is kept") << 57u << 0x100u << " " << "Ctrl+ ";
    }
    void shortcutsNeedAKeyBelow128AndARealModifier()
    {
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(QString, key);
        QFETCH(QString, label);
        const auto shortcut = QuickChatShortcut::make(keyCode, modifiers, key.toStdString());
        QCOMPARE(shortcut.has_value(), !label.isEmpty());
        // A refused shortcut is an empty optional, which must not be dereferenced.
        if (shortcut)
            QCOMPARE(QString::fromStdString(shortcut->label()), label);
    }

    void emptyPreferencesGiveTheDefaults()
    {
        DesktopPreferences preferences(*m_defaults);
        QCOMPARE(preferences.menuBarOnly(), false);
        QCOMPARE(preferences.shortcutEnabled(), true);
        QCOMPARE(preferences.shortcut(), QuickChatShortcut::ctrlAltSpace());
        // The raw fields are compared too, because the line above would still pass if
        // ctrlAltSpace() itself changed.
        QCOMPARE(preferences.shortcut().keyCode, 57u);
        QCOMPARE(preferences.shortcut().modifiers, QuickChatShortcut::ctrl | QuickChatShortcut::alt);
        QCOMPARE(preferences.shortcutLabel(), QString("Ctrl+Alt+Space"));
        QCOMPARE(preferences.resetMinutes(), 10);
        QCOMPARE(preferences.isRecordingShortcut(), false);
        QVERIFY(!m_defaults->contains(DesktopPreferences::shortcutKey)); // nothing written back
    }

    // The three settings are judged separately: a refused shortcut falls back to the default while
    // valid minutes beside it still count. Of the minutes here 0, 1, 5 and 30 are accepted; 7, 15,
    // -1 and "ten" give the default of 10.
    void storedValuesAreReadByTheirRules_data()
    {
        QTest::addColumn<QString>("shortcut");  // the stored text, or empty for none
        QTest::addColumn<QString>("minutes");   // likewise
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("resetMinutes");
        QTest::addColumn<bool>("shortcutEnabled");
        const QString fallback = "Ctrl+Alt+Space";
        // 4352 is 0x1100, Meta plus Ctrl. The stored 0 and false must survive as real values and
        // not be taken for missing ones, which would give 10 and true.
        QTest::addRow("a valid shortcut") << R"({"keyCode":30,"modifiers":4352,"key":"A"})" << "0" << "false"
                                          << "Ctrl+Meta+A" << 0 << false;
        QTest::addRow("key code 128") << R"({"keyCode":128,"modifiers":256,"key":"A"})" << "30" << "true"
                                      << fallback << 30 << true;
        QTest::addRow("Shift only") << R"({"keyCode":30,"modifiers":512,"key":"A"})" << "15" << "maybe"
                                    << fallback << 10 << true;
        QTest::addRow("an unknown modifier bit") << R"({"keyCode":30,"modifiers":1280,"key":"A"})" << "7" << ""
                                                 << fallback << 10 << true;
        QTest::addRow("empty key") << R"({"keyCode":30,"modifiers":256,"key":""})" << "1" << "" << fallback << 1 << true;
        QTest::addRow("key code as text") << R"({"keyCode":"30","modifiers":256,"key":"A"})" << "5" << "" << fallback
                                          << 5 << true;
        // Cutting the fraction off would give the valid key code 30, so the fallback shows that
        // the number is refused and not rounded.
        QTest::addRow("fractional key code") << R"({"keyCode":30.5,"modifiers":256,"key":"A"})" << "-1" << ""
                                             << fallback << 10 << true;
        QTest::addRow("negative modifiers") << R"({"keyCode":30,"modifiers":-256,"key":"A"})" << "ten" << ""
                                            << fallback << 10 << true;
        // 4294967326 is 2^32 + 30. Kept to 32 bits it would wrap to the valid key code 30, so the
        // range has to be checked before the number is narrowed.
        QTest::addRow("beyond 32 bits") << R"({"keyCode":4294967326,"modifiers":256,"key":"A"})" << "" << ""
                                        << fallback << 10 << true;
        QTest::addRow("not JSON") << "Ctrl+Alt+Space" << "" << "" << fallback << 10 << true;
        QTest::addRow("missing key text") << R"({"keyCode":30,"modifiers":256})" << "" << "" << fallback << 10 << true;
    }
    void storedValuesAreReadByTheirRules()
    {
        QFETCH(QString, shortcut);
        QFETCH(QString, minutes);
        QFETCH(QString, enabled);
        QFETCH(QString, label);
        QFETCH(int, resetMinutes);
        QFETCH(bool, shortcutEnabled);
        // An empty column leaves the key out of the store, so such rows test a missing value and
        // not a stored empty text.
        if (!shortcut.isEmpty())
            m_defaults->setString(DesktopPreferences::shortcutKey, shortcut.toStdString());
        if (!minutes.isEmpty())
            m_defaults->setString(DesktopPreferences::resetMinutesKey, minutes.toStdString());
        if (!enabled.isEmpty())
            m_defaults->setString(DesktopPreferences::shortcutEnabledKey, enabled.toStdString());
        DesktopPreferences preferences(*m_defaults);
        QCOMPARE(preferences.shortcutLabel(), label);
        QCOMPARE(preferences.resetMinutes(), resetMinutes);
        QCOMPARE(preferences.shortcutEnabled(), shortcutEnabled);
    }

    void assignmentsWriteAlwaysButNotifyOnlyOnChange()
    {
        DesktopPreferences preferences(*m_defaults);
        QSignalSpy assigned(&preferences, &DesktopPreferences::assigned);
        QSignalSpy menuBarOnly(&preferences, &DesktopPreferences::menuBarOnlyChanged);

        preferences.setMenuBarOnly(false); // the current value
        QCOMPARE(assigned.count(), 1);
        QCOMPARE(menuBarOnly.count(), 0);
        // The optional tells a stored false from a key that was never written, which proves that
        // the unchanged value was written too.
        QCOMPARE(m_defaults->boolean(DesktopPreferences::menuBarOnlyKey), std::optional<bool>(false));

        preferences.setMenuBarOnly(true);
        QCOMPARE(assigned.count(), 2);
        QCOMPARE(menuBarOnly.count(), 1);
        QCOMPARE(m_defaults->boolean(DesktopPreferences::menuBarOnlyKey), std::optional<bool>(true));

        preferences.setShortcut(*QuickChatShortcut::make(30, 0x1100, "A"));
        preferences.setResetMinutes(30);
        preferences.setShortcutEnabled(false);
        // A second object on the same store shows that the values come from there and not from the
        // members of the first.
        DesktopPreferences reread(*m_defaults);
        QCOMPARE(reread.menuBarOnly(), true);
        QCOMPARE(reread.shortcutLabel(), QString("Ctrl+Meta+A"));
        QCOMPARE(reread.resetMinutes(), 30);
        QCOMPARE(reread.shortcutEnabled(), false);

        // A value the rules refuse is stored as given and read back as the default.
        preferences.setResetMinutes(15);
        QCOMPARE(preferences.resetMinutes(), 15);
        QCOMPARE(DesktopPreferences(*m_defaults).resetMinutes(), 10);
    }

    void recordingIsNeverStored()
    {
        DesktopPreferences preferences(*m_defaults);
        QSignalSpy assigned(&preferences, &DesktopPreferences::assigned);
        // This spy watches the store itself: switching recording on emits assigned but must cause
        // no write.
        QSignalSpy written(m_defaults.get(), &UserDefaults::changed);
        preferences.setRecordingShortcut(true);
        QCOMPARE(preferences.isRecordingShortcut(), true);
        QCOMPARE(assigned.count(), 1);
        QCOMPARE(written.count(), 0);

        // 0x200 is Shift alone, so the recording is refused and assigned stays at 1. With 0x300
        // Ctrl joins it, and the accepted shortcut raises the count to 2.
        QVERIFY(!preferences.recordShortcut(30, 0x200, "A"));
        QCOMPARE(assigned.count(), 1);
        QVERIFY(preferences.recordShortcut(30, 0x300, "A"));
        QCOMPARE(preferences.shortcutLabel(), QString("Ctrl+Shift+A"));
        QCOMPARE(assigned.count(), 2);
    }

    // The limit is inclusive: 5 minutes are 300 seconds, so 300 idle seconds reset and 299 do not.
    // The rows with 100'000 seconds are far past their delay, so only the minutes value itself can
    // hold the reset back.
    void theQuickChatStartsOverAfterAnOfferedDelay_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("reset");
        QTest::addRow("five minutes, exactly") << 5 << 300 << false << true;
        QTest::addRow("five minutes, a second short") << 5 << 299 << false << false;
        QTest::addRow("while a turn runs") << 5 << 3'000 << true << false;
        QTest::addRow("never") << 0 << 100'000 << false << false;
        QTest::addRow("not offered") << 7 << 100'000 << false << false;
        QTest::addRow("negative") << -1 << 100'000 << false << false;
        QTest::addRow("thirty minutes") << 30 << 1'800 << false << true;
        // Minus 120 idle seconds put the last activity two minutes after now, as when the clock
        // was set back; that must not count as elapsed time.
        QTest::addRow("activity in the future") << 1 << -120 << false << false;
    }
    void theQuickChatStartsOverAfterAnOfferedDelay()
    {
        QFETCH(int, minutes);
        QFETCH(int, idleSeconds);
        QFETCH(bool, running);
        QFETCH(bool, reset);
        // A fixed instant is passed in as now, so the result does not depend on the real clock or
        // on how long the test takes.
        const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
        QCOMPARE(QuickChatIdlePolicy::shouldReset(minutes, now - seconds(idleSeconds), now, running), reset);
    }

private:
    // Declared before the store, so it is destroyed after it and the folder outlives whatever uses
    // it.
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
};

QTEST_GUILESS_MAIN(TestDesktopPreferences)
#include "tst_DesktopPreferences.moc"

// The shortcut recorder's key handling: which presses make a shortcut, and that while recording the
// presses reach the recorder instead of the window's shortcuts (Ctrl+W excepted).
#include "Quillmere/Settings/ShortcutKeyCapture.h"

#include "common/app/QuickScene.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace qm;
using namespace qm::ui;

// Checks the recorder at two levels. The table in capture_data feeds capture(), which builds a key
// event by hand and compares the kind, key code, mask and name that ShortcutCapture::capture
// returns, with no window involved. The last slot loads a small QML scene whose shortcuts and
// recorder signals all append to one log, so the order of entries shows who received each press.
// That part needs an active window, and its steps build on each other, since the log is never
// cleared.
class tst_ShortcutKeyCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qm::test::setUpQuickTests(); }

    void capture_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<uint>("scanCode"); // 0: a platform without key codes
        QTest::addColumn<ShortcutCapture::Kind>("kind");
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QString>("name");
        using M = Qt::KeyboardModifiers;
        // Typed as M because QTest checks a value's type against its column; a bare
        // Qt::ControlModifier is an enum value, not Qt::KeyboardModifiers.
        const M ctrl(Qt::ControlModifier), alt(Qt::AltModifier), shift(Qt::ShiftModifier), meta(Qt::MetaModifier);
        const auto committed = ShortcutCapture::committed, refused = ShortcutCapture::refused;
        // With scan code 0 the key code has to come from the Qt key. The mask adds 0x100 for Ctrl,
        // 0x200 for Shift, 0x800 for Alt and 0x1000 for Meta, so Ctrl+Alt gives 0x900.
        QTest::addRow("Ctrl+Alt+Space") << int(Qt::Key_Space) << (ctrl | alt) << 0u << committed << 57u << 0x900u << "Space";
        QTest::addRow("Alt+Space") << int(Qt::Key_Space) << alt << 0u << committed << 57u << 0x800u << "Space";
        QTest::addRow("Ctrl+K") << int(Qt::Key_K) << ctrl << 0u << committed << 37u << 0x100u << "K";
        QTest::addRow("Ctrl+Shift+K") << int(Qt::Key_K) << (ctrl | shift) << 0u << committed << 37u << 0x300u << "K";
        QTest::addRow("Meta+Shift+K") << int(Qt::Key_K) << (meta | shift) << 0u << committed << 37u << 0x1200u << "K";
        // 0x100 + 0x800 + 0x200 + 0x1000 = 0x1B00.
        QTest::addRow("all four, F5") << int(Qt::Key_F5) << (ctrl | alt | shift | meta) << 0u << committed << 63u << 0x1B00u << "F5";
        QTest::addRow("keypad flag ignored") << int(Qt::Key_Up) << (ctrl | M(Qt::KeypadModifier)) << 0u << committed << 103u << 0x100u << "UP";
        // A French layout: the key left of Z says Q, and the position is what the desktop grabs.
        QTest::addRow("X key code wins") << int(Qt::Key_Q) << ctrl << 38u << committed << 30u << 0x100u << "Q";
        QTest::addRow("Escape") << int(Qt::Key_Escape) << M() << 9u << ShortcutCapture::cancelled << 0u << 0u << "";
        // Escape cancels even with a modifier held, so it can't be recorded.
        QTest::addRow("Ctrl+Escape") << int(Qt::Key_Escape) << ctrl << 9u << ShortcutCapture::cancelled << 0u << 0u << "";
        // Ctrl goes down before the key it modifies, so this press must be ignored, not refused,
        // or every combination would begin with a refusal.
        QTest::addRow("Ctrl on its own") << int(Qt::Key_Control) << ctrl << 37u << ShortcutCapture::ignored << 0u << 0u << "";
        QTest::addRow("Meta on its own") << int(Qt::Key_Meta) << meta << 133u << ShortcutCapture::ignored << 0u << 0u << "";
        // Shift alone doesn't make a shortcut; it counts only beside Ctrl, Alt or Meta.
        QTest::addRow("Shift+K") << int(Qt::Key_K) << shift << 0u << refused << 0u << 0u << "";
        QTest::addRow("K") << int(Qt::Key_K) << M() << 0u << refused << 0u << 0u << "";
        // From here to Ctrl+Delete, the key itself is refused although a sufficient modifier is
        // held.
        QTest::addRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl << 0u << refused << 0u << 0u << "";
        QTest::addRow("Ctrl+keypad Enter") << int(Qt::Key_Enter) << (ctrl | M(Qt::KeypadModifier)) << 0u << refused << 0u << 0u << "";
        QTest::addRow("Alt+Tab") << int(Qt::Key_Tab) << alt << 0u << refused << 0u << 0u << "";
        QTest::addRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << 0u << refused << 0u << 0u << "";
        QTest::addRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << 119u << refused << 0u << 0u << "";
        // 200 - 8 = 192, which is past the limit of 127.
        QTest::addRow("key code 128 and up") << int(Qt::Key_F20) << ctrl << 200u << refused << 0u << 0u << "";
        // There is no scan code, and the Qt key has no fallback position either, so no key code
        // can be given.
        QTest::addRow("a key with no known position") << int(Qt::Key_Launch0) << ctrl << 0u << refused << 0u << 0u << "";
    }
    void capture()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(uint, scanCode);
        QFETCH(ShortcutCapture::Kind, kind);
        QFETCH(uint, keyCode);
        QFETCH(uint, mask);
        QFETCH(QString, name);
        const QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        const auto result = ShortcutCapture::capture(event);
        QCOMPARE(result.kind, kind);
        // A shortcut is present exactly when the kind is committed; for other kinds the key code,
        // mask and name columns are placeholders that are not compared.
        QCOMPARE(result.shortcut.has_value(), kind == ShortcutCapture::committed);
        if (result.shortcut) {
            QCOMPARE(result.shortcut->keyCode, keyCode);
            QCOMPARE(result.shortcut->modifiers, mask);
            QCOMPARE(QString::fromStdString(result.shortcut->key), name);
        }
    }

    // The window's shortcuts stay quiet while the recorder records, except Ctrl+W; focus moving to
    // another item ends recording, a key press before recording goes nowhere.
    void recordingTakesTheKeysFromTheWindow()
    {
        qm::test::QuickScene scene(
            "import Quillmere.Settings\nItem { id: scene; anchors.fill: parent\n property var log: []\n"
            " Shortcut { sequence: 'Ctrl+N'; onActivated: scene.log.push('new chat') }\n"
            " Shortcut { sequence: 'Ctrl+W'; onActivated: scene.log.push('close') }\n"
            " TextInput { objectName: 'field'; width: 100; height: 30; focus: true }\n"
            " ShortcutKeyCapture { objectName: 'capture'; width: 100; height: 30; y: 40\n"
            "  onCommitted: (code, mask, key) => parent.log.push('commit ' + code + ' ' + mask + ' ' + key)\n"
            "  onCancelled: { parent.log.push('cancel'); recording = false }\n"
            "  onRefused: (text) => parent.log.push(text) } }",
            qm::ui::AppTheme::Light, QSize(200, 100));
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        // Shortcuts and active focus depend on the window being active, and activation arrives
        // asynchronously.
        QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        auto* capture = scene.item("capture");
        // Reads the property afresh on each call, so later entries are seen.
        const auto log = [&] { return scene.root()->property("log").toStringList(); };

        // Proves that the window's shortcut works before recording, so its silence afterwards
        // means something.
        QTest::keyClick(scene.window(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(log(), QStringList{"new chat"});

        capture->setProperty("recording", true);
        QTRY_VERIFY(capture->hasActiveFocus());
        // Now recorded instead of starting a chat: N is key code 49 and Ctrl's 0x100 is 256 in
        // decimal.
        QTest::keyClick(scene.window(), Qt::Key_N, Qt::ControlModifier);
        // A refusal only reports its text; recording goes on, as the following Escape still
        // cancels.
        QTest::keyClick(scene.window(), Qt::Key_K, Qt::ShiftModifier);
        QTest::keyClick(scene.window(), Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(log(), (QStringList{"new chat", "commit 49 256 N", "Use Ctrl, Alt or Meta with a key", "close", "cancel"}));

        // Takes the focus off the recorder first, so the wait below shows that setting recording
        // brings it back.
        scene.item("field")->forceActiveFocus();
        capture->setProperty("recording", true);
        QTRY_VERIFY(capture->hasActiveFocus());
        scene.item("field")->forceActiveFocus();
        // Five entries came from the first recording; the sixth is the cancel caused by losing
        // focus.
        QTRY_COMPARE(log().size(), 6);
        QCOMPARE(log().last(), QStringLiteral("cancel"));
        QCOMPARE(capture->property("recording").toBool(), false);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_ShortcutKeyCapture)
#include "tst_ShortcutKeyCapture.moc"

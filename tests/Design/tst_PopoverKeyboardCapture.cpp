// The keyboard capture of popovers: which keys it takes, and that it takes them only in its own focused
// window and never from a composing input method. And the stop key, Ctrl+., that a chat's window hears
// ahead of its items (and from under a popover, which passes on the keys it leaves).
#include "Quillmere/Design/PopoverKeyboardCapture.h"
#include "Quillmere/Design/StopKey.h"

#include "common/app/QuickScene.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;
using Action = PopoverKeyboardCapture::Action;

class tst_PopoverKeyboardCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qm::test::setUpQuickTests(); }

    void decide_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<Action>("action");
        const Qt::KeyboardModifiers none;
        QTest::addRow("Return") << int(Qt::Key_Return) << none << false << Action::Commit;
        QTest::addRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << Action::Commit;
        QTest::addRow("Shift-Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << Action::Commit;
        QTest::addRow("Escape") << int(Qt::Key_Escape) << none << false << Action::Cancel;
        QTest::addRow("Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << Action::MoveDown;
        QTest::addRow("Up") << int(Qt::Key_Up) << none << false << Action::MoveUp;
        QTest::addRow("Ctrl-Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << Action::PassThrough;
        QTest::addRow("Alt-Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier) << false << Action::PassThrough;
        QTest::addRow("Meta-Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::MetaModifier) << false << Action::PassThrough;
        QTest::addRow("Ctrl-Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << Action::PassThrough;
        QTest::addRow("Return while composing") << int(Qt::Key_Return) << none << true << Action::PassThrough;
        QTest::addRow("Escape while composing") << int(Qt::Key_Escape) << none << true << Action::PassThrough;
        QTest::addRow("Left") << int(Qt::Key_Left) << none << false << Action::PassThrough;
        QTest::addRow("Right") << int(Qt::Key_Right) << none << false << Action::PassThrough;
        QTest::addRow("Tab") << int(Qt::Key_Tab) << none << false << Action::PassThrough;
        QTest::addRow("Space") << int(Qt::Key_Space) << none << false << Action::PassThrough;
        QTest::addRow("a letter") << int(Qt::Key_A) << none << false << Action::PassThrough;
    }
    void decide()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, composing);
        QFETCH(Action, action);
        QCOMPARE(PopoverKeyboardCapture::decide(key, modifiers, composing), action);
    }

    // In a window with a search field: the list keys go to the capture, the rest to the field.
    void drivesTheListWhileTheFieldHasTheFocus()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n property var log: []\n"
                                   " PopoverKeyboardCapture { objectName: 'capture'; onMove: (step) => parent.log.push('move ' + step);"
                                   "  onCommit: parent.log.push('commit'); onCancel: parent.log.push('cancel') }\n"
                                   " TextInput { objectName: 'field'; width: 200; height: 30; focus: true } }");
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        QQuickItem* field = scene.item("field");
        field->forceActiveFocus();
        for (int i = 0; i < 3; ++i) // held down: one move per repeated press
            QTest::keyClick(scene.window(), Qt::Key_Down);
        QTest::keyClick(scene.window(), Qt::Key_Up);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        qm::test::typeText(scene.window(), QStringLiteral("ab"));
        QTest::keyClick(scene.window(), Qt::Key_Left);
        QCOMPARE(scene.root()->property("log").toStringList(),
                 (QStringList{"move 1", "move 1", "move 1", "move -1", "commit", "cancel"}));
        QCOMPARE(field->property("text").toString(), QStringLiteral("ab"));
        QCOMPARE(field->property("cursorPosition").toInt(), 1);

        // While an input method composes in the field, Return and Escape reach the field.
        QInputMethodEvent preedit(QStringLiteral("ka"), {});
        QCoreApplication::sendEvent(field, &preedit);
        QVERIFY(field->property("inputMethodComposing").toBool());
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(scene.root()->property("log").toStringList().size(), 6);
        QInputMethodEvent commit(QString(), {});
        commit.setCommitString(QStringLiteral("か"));
        QCoreApplication::sendEvent(field, &commit);

        // New handlers take over without a second filter: one press, one call.
        auto* capture = scene.item("capture");
        QSignalSpy moves(capture, SIGNAL(move(int)));
        QTest::keyClick(scene.window(), Qt::Key_Down);
        QCOMPARE(moves.size(), 1);
    }

    void onlyInItsFocusedWindowAndWhileItExists()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n property int moves: 0\n"
                                   " PopoverKeyboardCapture { objectName: 'capture'; onMove: parent.moves++ } }");
        QVERIFY(scene.show());
        QQuickWindow other;
        other.show();
        other.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
        QTest::keyClick(scene.window(), Qt::Key_Down);
        QCOMPARE(scene.root()->property("moves").toInt(), 0);

        scene.window()->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        QTest::keyClick(scene.window(), Qt::Key_Down);
        QCOMPARE(scene.root()->property("moves").toInt(), 1);

        // Gone with its popover: the keys behave normally again.
        delete scene.item("capture");
        QTest::keyClick(scene.window(), Qt::Key_Down);
        QCOMPARE(scene.root()->property("moves").toInt(), 1);
    }

    // Ctrl+., whatever the keypad flag says; any other modifier held with it makes another key.
    void stopKeyMatches_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("matches");
        QTest::addRow("Ctrl+.") << int(Qt::Key_Period) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::addRow("Ctrl+. on the keypad")
            << int(Qt::Key_Period) << (Qt::ControlModifier | Qt::KeypadModifier) << true;
        QTest::addRow("Ctrl+Shift+.") << int(Qt::Key_Period) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::addRow("Ctrl+Alt+.") << int(Qt::Key_Period) << (Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::addRow("Ctrl+Meta+.") << int(Qt::Key_Period) << (Qt::ControlModifier | Qt::MetaModifier) << false;
        QTest::addRow(".") << int(Qt::Key_Period) << Qt::KeyboardModifiers() << false;
        QTest::addRow(". on the keypad") << int(Qt::Key_Period) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false;
        QTest::addRow("Alt+.") << int(Qt::Key_Period) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
        QTest::addRow("Meta+.") << int(Qt::Key_Period) << Qt::KeyboardModifiers(Qt::MetaModifier) << false;
        QTest::addRow("Ctrl+,") << int(Qt::Key_Comma) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::addRow("Ctrl+>") << int(Qt::Key_Greater) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::addRow("Ctrl+Delete on the keypad")
            << int(Qt::Key_Delete) << (Qt::ControlModifier | Qt::KeypadModifier) << false;
        QTest::addRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << false;
    }
    void stopKeyMatches()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, matches);
        const QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("."));
        QCOMPARE(StopKey::matches(press), matches);
    }

    // On its window, ahead of the field that has the keyboard: enabled, it takes the key (accepted, so a
    // popover that passed the key on knows it was taken) and the field gets nothing, not even the "."
    // the keypad's key carries; disabled, the key passes.
    void stopKeyOnItsWindow()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n property int stops: 0\n"
                                   " StopKey { objectName: 'stop'; onActivated: parent.stops++ }\n"
                                   " TextInput { objectName: 'field'; width: 200; height: 30; focus: true } }");
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(qm::test::waitForKeyboard(scene.window()));
        QQuickItem* field = scene.item("field");
        QVERIFY(field->hasActiveFocus());
        const auto stops = [&] { return scene.root()->property("stops").toInt(); };

        QTest::keyClick(scene.window(), Qt::Key_Period, Qt::ControlModifier);
        QCOMPARE(stops(), 1);
        QTest::keyClick(scene.window(), Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(stops(), 2);
        // Held down: one stop per repeated press.
        QTest::keyPress(scene.window(), Qt::Key_Period, Qt::ControlModifier);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, QStringLiteral("."), true);
        QCoreApplication::sendEvent(scene.window(), &repeat);
        QTest::keyRelease(scene.window(), Qt::Key_Period, Qt::ControlModifier);
        QCOMPARE(stops(), 4);
        // Sent as a popover passes it on: unaccepted, and accepted once taken.
        QKeyEvent passed(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, QStringLiteral("."));
        passed.setAccepted(false);
        QCoreApplication::sendEvent(scene.window(), &passed);
        QVERIFY(passed.isAccepted());
        QCOMPARE(stops(), 5);
        // Other keys are the field's.
        QTest::keyClick(scene.window(), Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(scene.window(), Qt::Key_Period);
        QCOMPARE(stops(), 5);
        QCOMPARE(field->property("text").toString(), QStringLiteral("."));

        scene.item("stop")->setEnabled(false);
        QTest::keyClick(scene.window(), Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(stops(), 5);
        QCOMPARE(field->property("text").toString(), QStringLiteral(".."));
    }
};

QTEST_MAIN(tst_PopoverKeyboardCapture)
#include "tst_PopoverKeyboardCapture.moc"

// The multi-line input through its two editors: the send keys under the enter-to-send preference, no
// send while an input method composes, Tab moving the focus, the measured height between its limits as
// lines are added, and an outside replacement of the text clearing the undo history.
#include "Quillmere/Design/MultilineInputCoordinator.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"

#include <QAccessible>
#include <QInputMethodEvent>
#include <QTest>

using namespace qm::ui;
using qm::test::QuickScene;

namespace {

// A composer and a text field after it, so Tab has somewhere to go. The scene keeps the draft the way
// the application model does: every edit is stored and fed back.
QByteArray composerScene(bool enterToSend)
{
    // The root holds `draft` and `sent`, so a test reads results from the root without reaching
    // into the control. The text makes a full loop: the control reports an edit, the handler
    // stores it in `draft`, and the binding hands it back as `text`. `onSend` only counts; it does
    // not empty the draft. `enterToSend` is written into the source as a literal, so it is a start
    // value that a test can still change as a property.
    return "Column { anchors.fill: parent\n property int sent: 0\n property string draft\n"
           " Composer { objectName: 'composer'; width: 300; enterToSend: "
           + QByteArray(enterToSend ? "true" : "false")
           + "; text: parent.draft; onTextEdited: (t) => parent.draft = t; onSend: parent.sent++ }\n"
             " TextField { objectName: 'after'; width: 100 } }";
}

QByteArray editorScene(qreal minHeight)
{
    // The same loop as the composer's, but with no send handler and no `sent` property. Tests on
    // this scene can judge a key only by what it does to `draft`.
    return "Column { anchors.fill: parent\n property string draft\n"
           " ControlTextEditor { objectName: 'editor'; width: 300; title: 'Edit message'; minHeight: "
           + QByteArray::number(minHeight)
           + "; text: parent.draft; onTextEdited: (t) => parent.draft = t }\n"
             " TextField { objectName: 'after'; width: 100 } }";
}

// `input` is the object name of either editor, as both hold an item named "textArea". A missing
// item ends the whole program, because QVERIFY cannot be used in a function that returns a value.
// Callers can therefore use the pointer unchecked.
QQuickItem* textArea(QuickScene& scene, const char* input)
{
    QQuickItem* area = qm::test::findItem(scene.item(input), QStringLiteral("textArea"));
    if (!area)
        qFatal("no text area in %s", input);
    return area;
}

bool canUndo(QQuickItem* area)
{
    // The property is read by name, and a missing one would read as false. The tests that expect
    // false also expect true at another point, which shows that the property is there.
    return area->property("canUndo").toBool();
}

} // namespace

class tst_MultilineInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        // This is set on the shared instance before any scene is built, and it stays set for every
        // test in the class.
        SystemAppearance::instance().setReduceMotion(true);
    }

    void sendKeys_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("enterToSend");
        // Key and modifiers travel as plain ints and are cast back to their Qt types in
        // sendKeys().
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        const int shift = int(Qt::ShiftModifier);
        const int ctrl = int(Qt::ControlModifier);
        const int alt = int(Qt::AltModifier);
        const int keypad = int(Qt::KeypadModifier);
        for (bool on : {true, false}) {
            const char* mode = on ? "enter-to-send" : "ctrl-to-send";
            // `on` serves twice, as the preference and as the expected result: plain Return sends
            // exactly when enter-to-send is on.
            QTest::addRow("%s: Return", mode) << "composer" << on << int(Qt::Key_Return) << 0 << on;
            QTest::addRow("%s: keypad Enter", mode) << "composer" << on << int(Qt::Key_Enter) << keypad << on;
            QTest::addRow("%s: Shift+Return", mode) << "composer" << on << int(Qt::Key_Return) << shift << false;
            QTest::addRow("%s: Ctrl+Return", mode) << "composer" << on << int(Qt::Key_Return) << ctrl << true;
            // Ctrl outweighs Shift. Shift+Return breaks the line in both modes, yet adding Ctrl
            // sends in both.
            QTest::addRow("%s: Ctrl+Shift+Return", mode) << "composer" << on << int(Qt::Key_Return) << (ctrl | shift) << true;
            // Alt changes nothing, so the result is that of plain Return in the same mode.
            QTest::addRow("%s: Alt+Return", mode) << "composer" << on << int(Qt::Key_Return) << alt << on;
            // The plain editor has no send action, so these three rows expect a line break in both
            // modes. Its scene does not take the preference either.
            QTest::addRow("%s: editor Return", mode) << "editor" << on << int(Qt::Key_Return) << 0 << false;
            QTest::addRow("%s: editor Ctrl+Return", mode) << "editor" << on << int(Qt::Key_Return) << ctrl << false;
            QTest::addRow("%s: editor Alt+Return", mode) << "editor" << on << int(Qt::Key_Return) << alt << false;
        }
    }
    // A key that does not send inserts a line break, whatever the modifiers.
    void sendKeys()
    {
        QFETCH(QString, editor);
        QFETCH(bool, enterToSend);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        const bool composer = editor == QLatin1String("composer");
        QuickScene scene(composer ? composerScene(enterToSend) : editorScene(44), AppTheme::Light,
                         QSize(320, 300));
        QVERIFY(scene.show());
        QQuickItem* area = textArea(scene, composer ? "composer" : "editor");
        area->forceActiveFocus();
        // Text comes first so that the two outcomes differ in the draft: "hi" after a send, "hi\n"
        // after a line break.
        qm::test::typeText(scene.window(), "hi");
        QTest::keyClick(scene.window(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Only the composer's root has a `sent` property, so the editor rows rely on the draft
        // alone.
        if (composer)
            QCOMPARE(scene.root()->property("sent").toInt(), sends ? 1 : 0);
        // After a send the draft is still "hi", because the scene's handler leaves it alone. This
        // also shows that the sending key did not add a line break as well.
        QCOMPARE(scene.root()->property("draft").toString(), sends ? QStringLiteral("hi") : QStringLiteral("hi\n"));
        QVERIFY(area->hasActiveFocus());
    }

    void helpText()
    {
        QCOMPARE(MultilineInputCoordinator::helpText(true, true), QStringLiteral("Return sends. Shift-Return inserts a new line."));
        QCOMPARE(MultilineInputCoordinator::helpText(true, false), QStringLiteral("Ctrl-Return sends. Return inserts a new line."));
        // With the first argument false there is no help at all, even though the second one is
        // true.
        QCOMPARE(MultilineInputCoordinator::helpText(false, true), QString());
        QuickScene scene(composerScene(false), AppTheme::Light, QSize(320, 300));
        QVERIFY(scene.show());
        // The interface belongs to Qt's accessibility cache and must not be deleted here. It is
        // kept across the change of preference below, so the description has to be current each
        // time it is read.
        QAccessibleInterface* text = QAccessible::queryAccessibleInterface(textArea(scene, "composer"));
        QVERIFY(text);
        QCOMPARE(text->text(QAccessible::Name), QStringLiteral("Message"));
        QCOMPARE(text->text(QAccessible::Description), QStringLiteral("Ctrl-Return sends. Return inserts a new line."));
        // The preference passed at each update is the one used.
        scene.item("composer")->setProperty("enterToSend", true);
        QCOMPARE(text->text(QAccessible::Description), QStringLiteral("Return sends. Shift-Return inserts a new line."));
        QCOMPARE(qm::test::findItem(scene.item("composer"), QStringLiteral("placeholder"))->property("text").toString(),
                 QStringLiteral("Ask anything"));
    }

    // While an input method composes, Return belongs to it: nothing is sent.
    void noSendWhileComposing()
    {
        // Enter-to-send is on, so plain Return would send if nothing were composing.
        QuickScene scene(composerScene(true), AppTheme::Light, QSize(320, 300));
        QVERIFY(scene.show());
        QQuickItem* area = textArea(scene, "composer");
        area->forceActiveFocus();
        qm::test::typeText(scene.window(), "a");
        // "ni" is uncommitted text after the typed "a". The event goes straight to the text area,
        // so no real input method is needed.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(area, &preedit);
        QVERIFY(area->property("inputMethodComposing").toBool());
        // These two presses and the keypad Enter after them would each send in this mode outside a
        // composition, as the rows of sendKeys_data() show.
        for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)})
            QTest::keyClick(scene.window(), Qt::Key_Return, modifiers);
        QTest::keyClick(scene.window(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(scene.root()->property("sent").toInt(), 0);
        // The composition ends; Return sends again.
        QInputMethodEvent commit;
        // The event carries a commit string and no new preedit text, which is what ends the
        // composition.
        commit.setCommitString(QStringLiteral("你"));
        QCoreApplication::sendEvent(area, &commit);
        QVERIFY(!area->property("inputMethodComposing").toBool());
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QCOMPARE(scene.root()->property("sent").toInt(), 1);
        // Only the start is compared, so the test does not fix what the keys pressed during the
        // composition do to the rest of the text.
        QVERIFY(scene.root()->property("draft").toString().startsWith(QStringLiteral("a")));
    }

    // Tab and Shift+Tab move the focus and never insert a tab, with or without a send action.
    void tabMovesTheFocus()
    {
        for (const bool composer : {true, false}) {
            QuickScene scene(composer ? composerScene(true) : editorScene(44), AppTheme::Light, QSize(320, 300));
            QVERIFY(scene.show());
            QQuickItem* area = textArea(scene, composer ? "composer" : "editor");
            area->forceActiveFocus();
            QTest::keyClick(scene.window(), Qt::Key_Tab);
            QVERIFY(scene.item("after")->hasActiveFocus());
            // Qt reports Shift+Tab as its own key, Key_Backtab, with Shift still held.
            QTest::keyClick(scene.window(), Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(area->hasActiveFocus());
            // An empty draft after both presses shows that neither one reached the text as a
            // character.
            QCOMPARE(scene.root()->property("draft").toString(), QString());
        }
    }

    void height_data()
    {
        QTest::addColumn<qreal>("minHeight");
        QTest::addColumn<QList<qreal>>("heights"); // after 1, 2, ... 11 lines
        // Each line is 20 high, plus 12 above and below: 44, 64, ... then capped at 200.
        QTest::addRow("grows from 44 to 200") << 44.0 << QList<qreal>{44, 64, 84, 104, 124, 144, 164, 184, 200, 200, 200};
        // Six lines need 6 * 20 + 24 = 144, still under the minimum of 150. The seventh needs 164
        // and is the first to grow the editor; the ninth would need 204 and is held at 200.
        QTest::addRow("from 150") << 150.0 << QList<qreal>{150, 150, 150, 150, 150, 150, 164, 184, 200, 200, 200};
        // A minimum above the usual limit of 200 is kept and not cut down to it. Eleven lines need
        // only 244, so the height does not move.
        QTest::addRow("256 stays") << 256.0 << QList<qreal>{256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
    }
    void height()
    {
        QFETCH(qreal, minHeight);
        QFETCH(QList<qreal>, heights);
        QuickScene scene(editorScene(minHeight), AppTheme::Light, QSize(320, 400));
        QVERIFY(scene.show());
        QQuickItem* editor = scene.item("editor");
        QCOMPARE(editor->height(), minHeight);
        QStringList lines;
        for (int i = 0; i < heights.size(); ++i) {
            lines << QStringLiteral("line %1").arg(i + 1);
            // Setting `draft` on the root replaces the text through the binding, without any key
            // press. The height may follow later, hence the waiting comparison.
            scene.root()->setProperty("draft", lines.join(QLatin1Char('\n')));
            QTRY_COMPARE(editor->height(), heights[i]);
        }
        // Typed lines count the same as lines set from outside.
        scene.root()->setProperty("draft", QString());
        // The editor has to shrink back first, or the typed part could pass on a height left over
        // from the eleven lines.
        QTRY_COMPARE(editor->height(), minHeight);
        textArea(scene, "editor")->forceActiveFocus();
        // Three line breaks in an empty text make four lines, which is index 3 of the list: 104
        // for the row that starts at 44.
        for (int i = 1; i < 4; ++i)
            QTest::keyClick(scene.window(), Qt::Key_Return);
        QTRY_COMPARE(editor->height(), heights[3]);
    }

    void clampedHeight_data()
    {
        QTest::addColumn<qreal>("used");
        QTest::addColumn<qreal>("minHeight");
        QTest::addColumn<qreal>("maxHeight");
        QTest::addColumn<qreal>("expected");
        QTest::addRow("one line") << 20.0 << 44.0 << 200.0 << 44.0;
        QTest::addRow("nine lines") << 180.0 << 44.0 << 200.0 << 200.0;
        // The margins add 24 to the used height before the limits apply: 100 becomes 124, 180
        // becomes 204 and is cut to 200, and 20 becomes 44, exactly the minimum.
        QTest::addRow("between") << 100.0 << 44.0 << 200.0 << 124.0;
        // When the limits cross, the maximum wins: 44 is below the minimum of 300, yet the result
        // is 200.
        QTest::addRow("min above max") << 20.0 << 300.0 << 200.0 << 200.0;
    }
    void clampedHeight()
    {
        QFETCH(qreal, used);
        QFETCH(qreal, minHeight);
        QFETCH(qreal, maxHeight);
        QFETCH(qreal, expected);
        QCOMPARE(MultilineInputCoordinator::clampedHeight(used, minHeight, maxHeight), expected);
    }

    // Typing keeps the undo history; replacing the text from outside clears it; writing the same text
    // back changes nothing.
    void outsideReplacementClearsUndo()
    {
        QuickScene scene(composerScene(true), AppTheme::Light, QSize(320, 300));
        QVERIFY(scene.show());
        QQuickItem* area = textArea(scene, "composer");
        area->forceActiveFocus();
        qm::test::typeText(scene.window(), "abc");
        QCOMPARE(scene.root()->property("draft").toString(), QStringLiteral("abc"));
        QVERIFY(canUndo(area));
        // An equal value must not count as a replacement. Each typed edit comes back through the
        // binding as the same text, and would otherwise wipe the history it had just made.
        scene.root()->setProperty("draft", QStringLiteral("abc"));
        QVERIFY(canUndo(area));
        scene.root()->setProperty("draft", QString());
        QCOMPARE(area->property("text").toString(), QString());
        QVERIFY(!canUndo(area));
        // Undo cannot bring the sent text back.
        QTest::keyClick(scene.window(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(area->property("text").toString(), QString());
        // Clearing drops the old steps only; new typing starts a fresh history.
        qm::test::typeText(scene.window(), "d");
        QVERIFY(canUndo(area));
    }

    // The placeholder shows only while the text is empty.
    void placeholder()
    {
        QuickScene scene(composerScene(true), AppTheme::Light, QSize(320, 300));
        QVERIFY(scene.show());
        QQuickItem* placeholder = qm::test::findItem(scene.item("composer"), QStringLiteral("placeholder"));
        QVERIFY(placeholder->isVisible());
        textArea(scene, "composer")->forceActiveFocus();
        qm::test::typeText(scene.window(), "x");
        QVERIFY(!placeholder->isVisible());
        // Deleting the one character brings the placeholder back, so it follows the text and not
        // whether the field was ever edited.
        QTest::keyClick(scene.window(), Qt::Key_Backspace);
        QVERIFY(placeholder->isVisible());
    }
};

// This supplies main() with an application object. The .moc include is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(tst_MultilineInput)
#include "tst_MultilineInput.moc"

// When a lone Escape closes the settings, and every case where something else needs it.
#include "Quillmere/Settings/SettingsEscapeCapture.h"

#include "common/app/QuickScene.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QTest>

using namespace qm::ui;

namespace {

// Two counters tell who got the key: closed goes up when the capture asks to dismiss,
// windowEscapes when the window's own Escape shortcut fires. The field and the popup are there for
// the composing and popup rows.
const QByteArray scene = "import Quillmere.Settings\n"
                         "Item { id: scene; anchors.fill: parent\n property int closed: 0\n property int windowEscapes: 0\n"
                         " Shortcut { sequence: 'Escape'; onActivated: scene.windowEscapes++ }\n"
                         " SettingsEscapeCapture { objectName: 'capture'; anchors.fill: parent; onDismiss: parent.closed++ }\n"
                         " TextInput { objectName: 'field'; width: 100; height: 30 }\n"
                         " Popup { objectName: 'popup'; width: 50; height: 50 } }";

} // namespace

// The table sends a hand-made key event straight to a window and looks at the capture's decision
// alone. The second test goes through the window's normal key handling, where the capture competes
// with a shortcut.
class tst_SettingsEscapeCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qm::test::setUpQuickTests(); }

    void escapeTable_data()
    {
        // The situation string selects the setup in escapeTable and must match it letter for
        // letter. One that matches no branch sets nothing up and behaves like the plain row.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("closes");
        QTest::addRow("lone Escape") << "plain" << true;
        QTest::addRow("Shift held") << "shift" << false;
        QTest::addRow("Ctrl held") << "ctrl" << false;
        QTest::addRow("Alt held") << "alt" << false;
        QTest::addRow("Meta held") << "meta" << false;
        // The keypad flag says where the key sits, not that a modifier is held, so it must not
        // block closing.
        QTest::addRow("keypad flag only") << "keypad" << true;
        QTest::addRow("key repeat") << "repeat" << false;
        QTest::addRow("another key") << "other key" << false;
        QTest::addRow("recorder recording") << "recording" << false;
        QTest::addRow("menu or popover window open") << "child window" << false;
        QTest::addRow("its child's child open") << "grandchild window" << false;
        QTest::addRow("hidden child window") << "hidden child" << true;
        QTest::addRow("modal window up") << "modal" << false;
        QTest::addRow("popup open in the window") << "popup" << false;
        QTest::addRow("input method composing") << "composing" << false;
        QTest::addRow("Escape in another window") << "other window" << false;
        QTest::addRow("settings window not active") << "inactive" << false;
        QTest::addRow("capture left its window") << "removed" << false;
    }
    void escapeTable()
    {
        QFETCH(QString, situation);
        QFETCH(bool, closes);
        qm::test::QuickScene view(scene, AppTheme::Light, QSize(300, 200));
        QVERIFY(view.show());
        QQuickWindow* window = view.window();
        window->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        auto* capture = view.item("capture");
        // Without this check the rows that expect no closing could pass just because the capture
        // was not watching at all.
        QVERIFY(capture->property("watching").toBool());

        Qt::KeyboardModifiers modifiers;
        int key = Qt::Key_Escape;
        bool repeat = false;
        QWindow* target = window;
        // These live until the end of the test, so the extra windows are still open when the key
        // is sent. They are destroyed in reverse order: the grandchild before its parent, and both
        // before the view.
        std::unique_ptr<QQuickWindow> other, grandchild;
        if (situation == "shift")
            modifiers = Qt::ShiftModifier;
        else if (situation == "ctrl")
            modifiers = Qt::ControlModifier;
        else if (situation == "alt")
            modifiers = Qt::AltModifier;
        else if (situation == "meta")
            modifiers = Qt::MetaModifier;
        else if (situation == "keypad")
            modifiers = Qt::KeypadModifier;
        else if (situation == "repeat")
            repeat = true;
        else if (situation == "other key")
            key = Qt::Key_Space;
        else if (situation == "recording")
            capture->setProperty("shortcutRecording", true);
        else if (situation == "child window" || situation == "hidden child" || situation == "grandchild window") {
            other = std::make_unique<QQuickWindow>();
            other->setTransientParent(window);
            // Keeps the focus on the settings window. Otherwise the key could be refused because
            // that window is inactive, and the row would not show that the open child is the
            // reason.
            other->setFlag(Qt::WindowDoesNotAcceptFocus);
            // For the grandchild row the window in between is never shown, so a search that looks
            // only at direct children, or stops at a hidden one, would miss the open one. The
            // hidden child row enters neither branch: its window exists but stays hidden, and
            // Escape still closes.
            if (situation == "grandchild window") {
                grandchild = std::make_unique<QQuickWindow>();
                grandchild->setTransientParent(other.get());
                grandchild->setFlag(Qt::WindowDoesNotAcceptFocus);
                grandchild->show();
            } else if (situation == "child window") {
                other->show();
            }
        } else if (situation == "modal") {
            // It has no transient parent, so looking through the settings window's children would
            // not find it.
            other = std::make_unique<QQuickWindow>();
            other->setModality(Qt::ApplicationModal);
            other->show();
            QTRY_VERIFY(QGuiApplication::modalWindow());
        } else if (situation == "popup") {
            QMetaObject::invokeMethod(view.object("popup"), "open");
            // The popup lives inside the same window, so no other window gives it away.
            QTRY_VERIFY(view.object("popup")->property("opened").toBool());
        } else if (situation == "composing") {
            view.item("field")->forceActiveFocus();
            // Preedit text with nothing committed leaves the field composing, the state in which
            // Escape belongs to the input method.
            QInputMethodEvent preedit(QStringLiteral("ka"), {});
            QCoreApplication::sendEvent(view.item("field"), &preedit);
            QVERIFY(view.item("field")->property("inputMethodComposing").toBool());
        } else if (situation == "other window" || situation == "inactive") {
            // Both rows move the focus to a second window and differ in where the key goes: "other
            // window" sends it there, "inactive" sends it to the settings window that has lost the
            // focus.
            other = std::make_unique<QQuickWindow>();
            other->show();
            other->requestActivate();
            QTRY_COMPARE(QGuiApplication::focusWindow(), other.get());
            if (situation == "other window")
                target = other.get();
        } else if (situation == "removed") {
            // Takes the capture out of the window without deleting it. It must stop watching at
            // once, before a key arrives.
            capture->setParentItem(nullptr);
            QVERIFY(!capture->property("watching").toBool());
        }

        // Built by hand so that the repeat flag and the receiving window can be chosen. sendEvent
        // returns after delivery, so the counter can be read directly.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(target, &press);
        QCOMPARE(view.root()->property("closed").toInt(), closes ? 1 : 0);
        // Checks acceptance in the closing rows only. Where closes is false both sides are false,
        // whatever happened to the event.
        QCOMPARE(press.isAccepted() && closes, closes);
    }

    // Through the window's own key handling: the settings' Escape is taken before the window's
    // shortcuts and items, and once the capture is gone they have it again.
    void escapeReachesTheWindowOnlyWhenTheSettingsDoNotTakeIt()
    {
        qm::test::QuickScene view(scene, AppTheme::Light, QSize(300, 200));
        QVERIFY(view.show());
        view.window()->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), view.window());
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QCOMPARE(view.root()->property("closed").toInt(), 1);
        // Still zero: the capture took the key before the window's shortcut saw it.
        QCOMPARE(view.root()->property("windowEscapes").toInt(), 0);

        QTest::keyClick(view.window(), Qt::Key_Escape, Qt::ShiftModifier);
        // Shift+Escape leaves the count at 1, so the capture did not act on it.
        QCOMPARE(view.root()->property("closed").toInt(), 1);

        delete view.item("capture");
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QCOMPARE(view.root()->property("closed").toInt(), 1);
        // Exactly 1: the shortcut fires for this last Escape and had not fired for the first.
        QCOMPARE(view.root()->property("windowEscapes").toInt(), 1);
    }
};

QTEST_MAIN(tst_SettingsEscapeCapture)
#include "tst_SettingsEscapeCapture.moc"

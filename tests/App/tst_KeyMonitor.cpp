// The application's own keys, heard in any window of the process: which presses open the settings or
// the model picker or quit, which pass on to the window, and that each press is told once, in a Qt Quick
// window and in a Qt Widgets dialog alike; and that a key held with Ctrl types nothing.

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/KeyMonitor.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using qm::ui::AppNotifications;
using qm::ui::KeyMonitor;

namespace {

// An item that counts the presses of one key that reach it (the modifiers' own presses aside).
class KeyCounter : public QQuickItem {
public:
    explicit KeyCounter(int key) : m_key(key) {}
    int presses = 0;
    QString text; // of the presses counted

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == m_key) {
            ++presses;
            text += event->text();
        }
        event->accept();
    }

private:
    int m_key;
};

// A Qt Quick window whose one item, which holds the keyboard, counts the presses of `key`.
struct CountingWindow {
    QQuickWindow window;
    KeyCounter* counter;

    explicit CountingWindow(int key)
        : counter(new KeyCounter(key)) // owned by the window's content, which deletes it with the window
    {
        window.resize(200, 100);
        counter->setParent(window.contentItem());
        counter->setParentItem(window.contentItem());
        counter->setFocus(true);
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// Qt Widgets' own file chooser shown, the keyboard in its name field.
struct ChooserNameField {
    QFileDialog dialog;
    QLineEdit* field = nullptr;

    bool show()
    {
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!QTest::qWaitForWindowExposed(&dialog) || !field)
            return false;
        field->setFocus();
        return true;
    }
};

} // namespace

class tst_KeyMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pressesInAnyWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("settingsShown");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("settings");
        QTest::addColumn<int>("picker");
        QTest::addColumn<int>("quits");
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        const Qt::KeyboardModifiers none;
        QTest::addRow("Ctrl+,") << int(Qt::Key_Comma) << ctrl << false << false << 1 << 0 << 0;
        QTest::addRow("Ctrl+, while the settings show") << int(Qt::Key_Comma) << ctrl << true << false << 1 << 0 << 0;
        QTest::addRow("Ctrl+Alt+, passes") << int(Qt::Key_Comma) << (ctrl | Qt::AltModifier) << false << false << 0 << 0 << 0;
        QTest::addRow("a comma passes") << int(Qt::Key_Comma) << none << false << false << 0 << 0 << 0;
        QTest::addRow("Ctrl+Shift+M") << int(Qt::Key_M) << ctrlShift << false << false << 0 << 1 << 0;
        QTest::addRow("Ctrl+Shift+M on the keypad flag")
            << int(Qt::Key_M) << (ctrlShift | Qt::KeypadModifier) << false << false << 0 << 1 << 0;
        QTest::addRow("Ctrl+Shift+M while the settings show") << int(Qt::Key_M) << ctrlShift << true << false << 0 << 0 << 0;
        QTest::addRow("Ctrl+Shift+Meta+M passes")
            << int(Qt::Key_M) << (ctrlShift | Qt::MetaModifier) << false << false << 0 << 0 << 0;
        QTest::addRow("Ctrl+M passes") << int(Qt::Key_M) << ctrl << false << false << 0 << 0 << 0;
        QTest::addRow("Ctrl+Q") << int(Qt::Key_Q) << ctrl << false << false << 0 << 0 << 1;
        QTest::addRow("Ctrl+Q while the settings show") << int(Qt::Key_Q) << ctrl << true << false << 0 << 0 << 1;
        // The shortcut recorder takes it as the quick chat's new shortcut.
        QTest::addRow("Ctrl+Q while a shortcut is recorded passes") << int(Qt::Key_Q) << ctrl << true << true << 0 << 0 << 0;
        QTest::addRow("Ctrl+Shift+Q passes") << int(Qt::Key_Q) << ctrlShift << false << false << 0 << 0 << 0;
        QTest::addRow("a q passes") << int(Qt::Key_Q) << none << false << false << 0 << 0 << 0;
    }
    void pressesInAnyWindow()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, settingsShown);
        QFETCH(bool, recording);
        QFETCH(int, settings);
        QFETCH(int, picker);
        QFETCH(int, quits);
        int quitRequests = 0;
        KeyMonitor monitor({.settingsPresented = [&] { return settingsShown; },
                            .recordingShortcut = [&] { return recording; },
                            .quit = [&] { ++quitRequests; }});
        QCoreApplication::instance()->installEventFilter(&monitor);
        CountingWindow shown(key);
        QVERIFY(shown.show());
        QSignalSpy settingsSpy(&AppNotifications::instance(), &AppNotifications::openSettings);
        QSignalSpy pickerSpy(&AppNotifications::instance(), &AppNotifications::openModelPicker);
        QTest::keyPress(&shown.window, Qt::Key(key), modifiers);
        QCOMPARE(settingsSpy.size(), settings);
        QCOMPARE(pickerSpy.size(), picker);
        QCOMPARE(quitRequests, quits);
        // A press the monitor takes does not reach the window's items; any other does.
        QCOMPARE(shown.counter->presses, settings + picker + quits > 0 ? 0 : 1);
    }

    // A key held with Ctrl carries no text, from the keypad too, where Qt's fields would type it: the
    // window's items get the press without it, and a field types nothing. Without Ctrl, or with AltGr
    // (Ctrl and Alt), the text stays.
    void ctrlOnTheKeypadTypesNothing_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("typed");
        QTest::addRow("Ctrl+. on the keypad") << (Qt::ControlModifier | Qt::KeypadModifier) << QString();
        QTest::addRow("Ctrl+Shift+. on the keypad") << (Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier) << QString();
        QTest::addRow(". on the keypad") << Qt::KeyboardModifiers(Qt::KeypadModifier) << QStringLiteral(".");
        QTest::addRow("AltGr+. on the keypad") << (Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier) << QStringLiteral(".");
    }
    void ctrlOnTheKeypadTypesNothing()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, typed);
        KeyMonitor monitor({});
        QCoreApplication::instance()->installEventFilter(&monitor);
        CountingWindow shown(Qt::Key_Period);
        QVERIFY(shown.show());
        QTest::keyClick(&shown.window, Qt::Key_Period, modifiers);
        QCOMPARE(shown.counter->presses, 1);
        QCOMPARE(shown.counter->text, typed);

        ChooserNameField chooser;
        QVERIFY(chooser.show());
        QTest::keyClick(chooser.dialog.windowHandle(), Qt::Key_Period, modifiers);
        QCOMPARE(chooser.field->text(), typed);
    }

    // Ctrl+Q in a Qt Widgets dialog (a file chooser, its name field holding the keys) quits as it does
    // in the application's own windows, once; the field does not get the letter.
    void quitFromAWidgetDialog()
    {
        int quitRequests = 0;
        KeyMonitor monitor({.quit = [&] { ++quitRequests; }});
        QCoreApplication::instance()->installEventFilter(&monitor);
        ChooserNameField chooser;
        QVERIFY(chooser.show());
        QTest::keyClick(chooser.dialog.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quitRequests, 1);
        QCOMPARE(chooser.field->text(), QString());
        QTest::keyClick(chooser.dialog.windowHandle(), Qt::Key_Q);
        QCOMPARE(quitRequests, 1);
        QCOMPARE(chooser.field->text(), QStringLiteral("q"));
    }
};

QTEST_MAIN(tst_KeyMonitor)
#include "tst_KeyMonitor.moc"

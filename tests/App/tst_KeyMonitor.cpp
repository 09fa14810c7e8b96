// The application's own keys, heard in any window of the process: which presses open the settings or
// the model picker, which pass on to the window, and that each press is told once.

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/KeyMonitor.h"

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

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == m_key)
            ++presses;
        event->accept();
    }

private:
    int m_key;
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
        QTest::addColumn<int>("settings");
        QTest::addColumn<int>("picker");
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::addRow("Ctrl+,") << int(Qt::Key_Comma) << ctrl << false << 1 << 0;
        QTest::addRow("Ctrl+, while the settings show") << int(Qt::Key_Comma) << ctrl << true << 1 << 0;
        QTest::addRow("Ctrl+Alt+, passes") << int(Qt::Key_Comma) << (ctrl | Qt::AltModifier) << false << 0 << 0;
        QTest::addRow("a comma passes") << int(Qt::Key_Comma) << Qt::KeyboardModifiers() << false << 0 << 0;
        QTest::addRow("Ctrl+Shift+M") << int(Qt::Key_M) << ctrlShift << false << 0 << 1;
        QTest::addRow("Ctrl+Shift+M on the keypad flag")
            << int(Qt::Key_M) << (ctrlShift | Qt::KeypadModifier) << false << 0 << 1;
        QTest::addRow("Ctrl+Shift+M while the settings show") << int(Qt::Key_M) << ctrlShift << true << 0 << 0;
        QTest::addRow("Ctrl+Shift+Meta+M passes") << int(Qt::Key_M) << (ctrlShift | Qt::MetaModifier) << false << 0 << 0;
        QTest::addRow("Ctrl+M passes") << int(Qt::Key_M) << ctrl << false << 0 << 0;
    }
    void pressesInAnyWindow()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, settingsShown);
        QFETCH(int, settings);
        QFETCH(int, picker);
        KeyMonitor monitor([&] { return settingsShown; });
        QCoreApplication::instance()->installEventFilter(&monitor);
        QQuickWindow window;
        window.resize(200, 100);
        auto* counter = new KeyCounter(key);
        counter->setParentItem(window.contentItem());
        counter->setFocus(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy settingsSpy(&AppNotifications::instance(), &AppNotifications::openSettings);
        QSignalSpy pickerSpy(&AppNotifications::instance(), &AppNotifications::openModelPicker);
        QTest::keyPress(&window, Qt::Key(key), modifiers);
        QCOMPARE(settingsSpy.size(), settings);
        QCOMPARE(pickerSpy.size(), picker);
        // A press the monitor takes does not reach the window's items; any other does.
        QCOMPARE(counter->presses, settings + picker > 0 ? 0 : 1);
    }
};

QTEST_MAIN(tst_KeyMonitor)
#include "tst_KeyMonitor.moc"

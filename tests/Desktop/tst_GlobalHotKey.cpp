// The X11 hot key against a real X server: the test starts its own Xvfb on a free display, presses
// keys through the XTEST extension, and plays "another X client" with a connection of its own.

#include "QuillmereKit/Desktop/GlobalHotKey.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "common/XTestKeys.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace qm;

namespace {

// Errors of the test's own connection fail the test instead of ending the program.
int xErrors = 0;
int countError(Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

const QuickChatShortcut ctrlAltSpace = QuickChatShortcut::ctrlAltSpace();
const QuickChatShortcut ctrlAltA = *QuickChatShortcut::make(30, QuickChatShortcut::ctrl | QuickChatShortcut::alt, "A");
const QuickChatShortcut superF1 = *QuickChatShortcut::make(59, QuickChatShortcut::super, "F1");

} // namespace

class TestGlobalHotKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // -displayfd picks a free display number and writes it to standard output once it listens.
        m_server.setProgram("Xvfb");
        m_server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
        m_server.start();
        QVERIFY(m_server.waitForStarted());
        QByteArray number;
        while (!number.endsWith('\n')) {
            QVERIFY2(m_server.waitForReadyRead(30'000), "Xvfb did not start");
            number += m_server.readAllStandardOutput();
        }
        const QByteArray display = ":" + number.trimmed();
        qputenv("DISPLAY", display);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        m_display = XOpenDisplay(display.constData());
        QVERIFY(m_display);
        XSetErrorHandler(countError);
        int event, error, major, minor;
        QVERIFY(XTestQueryExtension(m_display, &event, &error, &major, &minor));
    }

    void cleanupTestCase()
    {
        if (m_display)
            XCloseDisplay(m_display);
        m_server.terminate();
        m_server.waitForFinished();
    }

    void aGrabbedShortcutReachesItsHandler()
    {
        int presses = 0;
        GlobalHotKey hotKey([&] { ++presses; });
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok());
        QVERIFY(hotKey.isRegistered());
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, 1);
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, 2);

        // Num Lock and Caps Lock on do not hide it.
        press({XK_Num_Lock});
        press({XK_Caps_Lock});
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, 3);
        press({XK_Num_Lock});
        press({XK_Caps_Lock});
    }

    // Each release order must leave the hot key ready for the next press.
    void everyReleaseOrderReArmsTheKey_data()
    {
        QTest::addColumn<std::vector<KeySym>>("releases");
        QTest::newRow("space first") << std::vector<KeySym>{XK_space, XK_Alt_L, XK_Control_L};
        QTest::newRow("ctrl first") << std::vector<KeySym>{XK_Control_L, XK_space, XK_Alt_L};
        QTest::newRow("alt first") << std::vector<KeySym>{XK_Alt_L, XK_space, XK_Control_L};
        QTest::newRow("both modifiers first") << std::vector<KeySym>{XK_Control_L, XK_Alt_L, XK_space};
    }
    void everyReleaseOrderReArmsTheKey()
    {
        QFETCH(std::vector<KeySym>, releases);
        int presses = 0;
        GlobalHotKey hotKey([&] { ++presses; });
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok());
        for (int round = 1; round <= 3; ++round) {
            test::pressAndRelease(m_display, {XK_Control_L, XK_Alt_L, XK_space}, releases);
            QTRY_COMPARE(presses, round);
        }
    }

    void otherCombinationsAreLeftAlone()
    {
        int spaces = 0;
        int sentinel = 0;
        GlobalHotKey hotKey([&] { ++spaces; });
        GlobalHotKey other([&] { ++sentinel; });
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok());
        QVERIFY(other.registerShortcut(superF1).ok());
        press({XK_Control_L, XK_space});            // a modifier missing
        press({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_space}); // one too many
        press({XK_Control_L, XK_Alt_L, XK_a});      // another key
        press({XK_Super_L, XK_F1});
        // Events arrive in order: once the sentinel's press is handled, the others were seen.
        QTRY_COMPARE(sentinel, 1);
        QCoreApplication::processEvents();
        QCOMPARE(spaces, 0);
    }

    void aShortcutHeldByAnotherClientIsRefused()
    {
        const KeyCode space = XKeysymToKeycode(m_display, XK_space);
        const Window root = DefaultRootWindow(m_display);
        XGrabKey(m_display, space, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        QCOMPARE(xErrors, 0); // every hot key of the earlier cases let it go when it was destroyed

        int presses = 0;
        GlobalHotKey hotKey([&] { ++presses; });
        auto registered = hotKey.registerShortcut(ctrlAltSpace);
        QVERIFY(!registered);
        QCOMPARE(QString::fromStdString(registered.error().description()),
                 QString("This shortcut is in use. Choose another shortcut."));
        QCOMPARE(registered.error().as<HotKeyError>()->kind, HotKeyError::unavailable);
        QVERIFY(!hotKey.isRegistered());

        // Another combination is free; and once the other client lets go, so is this one.
        QVERIFY(hotKey.registerShortcut(ctrlAltA).ok());
        XUngrabKey(m_display, space, ControlMask | Mod1Mask, root);
        XSync(m_display, False);
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok());
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, 1);
    }

    void aFailedRegistrationLeavesNoShortcut()
    {
        int presses = 0;
        int sentinel = 0;
        GlobalHotKey hotKey([&] { ++presses; });
        GlobalHotKey other([&] { ++sentinel; });
        QVERIFY(hotKey.registerShortcut(ctrlAltA).ok());
        QVERIFY(other.registerShortcut(ctrlAltSpace).ok()); // another client now holds it
        QVERIFY(!hotKey.registerShortcut(ctrlAltSpace));
        QVERIFY(!hotKey.isRegistered());
        QVERIFY(other.registerShortcut(superF1).ok());
        press({XK_Control_L, XK_Alt_L, XK_a}); // the previous shortcut went first
        press({XK_Super_L, XK_F1});
        QTRY_COMPARE(sentinel, 1);
        QCoreApplication::processEvents();
        QCOMPARE(presses, 0);
    }

    void registeringAgainAndReleasing()
    {
        int presses = 0;
        int sentinel = 0;
        GlobalHotKey hotKey([&] { ++presses; });
        GlobalHotKey other([&] { ++sentinel; });
        QVERIFY(other.registerShortcut(superF1).ok());
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok());
        QVERIFY(hotKey.registerShortcut(ctrlAltSpace).ok()); // the same one twice in a row
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, 1);

        QVERIFY(hotKey.registerShortcut(std::nullopt).ok());
        QVERIFY(!hotKey.isRegistered());
        press({XK_Control_L, XK_Alt_L, XK_space});
        press({XK_Super_L, XK_F1});
        QTRY_COMPARE(sentinel, 1);
        QCoreApplication::processEvents();
        QCOMPARE(presses, 1);

        hotKey.stop();
        press({XK_Control_L, XK_Alt_L, XK_space});
        press({XK_Super_L, XK_F1});
        QTRY_COMPARE(sentinel, 2);
        QCoreApplication::processEvents();
        QCOMPARE(presses, 1);

        // A stopped hot key connects again when it registers.
        QVERIFY(hotKey.registerShortcut(ctrlAltA).ok());
        press({XK_Control_L, XK_Alt_L, XK_a});
        QTRY_COMPARE(presses, 2);
    }

    void theHandlerMayDestroyTheHotKey()
    {
        int presses = 0;
        auto* hotKey = new GlobalHotKey(nullptr);
        GlobalHotKey* target = hotKey;
        auto owner = std::make_unique<GlobalHotKey>([&] {
            ++presses;
            delete target;
            target = nullptr;
        });
        QVERIFY(owner->registerShortcut(ctrlAltSpace).ok());
        QVERIFY(hotKey->registerShortcut(ctrlAltA).ok());
        // Two presses in one batch: the first handler destroys the other hot key; then the
        // holder destroys itself from inside its own handler.
        press({XK_Control_L, XK_Alt_L, XK_space});
        press({XK_Control_L, XK_Alt_L, XK_a});
        QTRY_COMPARE(presses, 1);
        QCOMPARE(target, nullptr);
        owner.reset();

        int selfPresses = 0;
        GlobalHotKey* self = nullptr;
        self = new GlobalHotKey([&] {
            ++selfPresses;
            delete self;
        });
        QVERIFY(self->registerShortcut(ctrlAltSpace).ok());
        press({XK_Control_L, XK_Alt_L, XK_space});
        press({XK_Control_L, XK_Alt_L, XK_space});
        QTRY_COMPARE(selfPresses, 1);
    }

    void withoutAnXServerThereIsNoHotKey()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":999"); // nothing listens there
        GlobalHotKey hotKey([] {}, GlobalHotKey::Backend::x11);
        auto registered = hotKey.registerShortcut(ctrlAltSpace);
        qputenv("DISPLAY", display);
        QVERIFY(!registered);
        QCOMPARE(registered.error().as<HotKeyError>()->kind, HotKeyError::unsupported);
        QCOMPARE(QString::fromStdString(registered.error().description()),
                 QString("Global shortcuts are not available in this desktop session."));
        QVERIFY(hotKey.registerShortcut(std::nullopt).ok());
    }

private:
    void press(std::initializer_list<KeySym> keys) { test::pressKeys(m_display, keys); }

    QProcess m_server;
    Display* m_display = nullptr;
};

QTEST_GUILESS_MAIN(TestGlobalHotKey)
#include "tst_GlobalHotKey.moc"

// test-needs: secret-service
// (for the private D-Bus session) The hot key through the desktop portal, against a stand-in portal
// that python-dbusmock serves from tests/data/portal-global-shortcuts.py.

#include "QuillmereKit/Desktop/GlobalHotKey.h"
#include "QuillmereKit/Desktop/GlobalShortcutsPortal.h"

#include "common/TestData.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace qm;

class TestGlobalShortcutsPortal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        m_portal.setProgram("/usr/bin/python3");
        m_portal.setArguments({"-m", "dbusmock", "--template",
                               QStringLiteral(QM_TEST_DATA_DIR "/portal-global-shortcuts.py")});
        m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portal.start();
        QVERIFY(m_portal.waitForStarted());
        // A started process is not yet a service: Python still has to load and claim the bus name,
        // so the tests wait for the name itself.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     "org.freedesktop.portal.Desktop"),
                                 60'000);
    }

    void cleanupTestCase()
    {
        m_portal.terminate();
        m_portal.waitForFinished();
    }

    // The trigger is made from the key code and not from the key text: each row passes "K", which
    // appears in no expected trigger. Meta is written LOGO, and the letter is in lower case.
    void triggersUseThePortalsKeyNames_data()
    {
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<QString>("trigger");
        QTest::addRow("default") << 57u << 0x900u << "CTRL+ALT+space";
        QTest::addRow("all modifiers") << 30u << 0x1B00u << "CTRL+ALT+SHIFT+LOGO+a";
        QTest::addRow("function key") << 88u << 0x1000u << "LOGO+F12";
        QTest::addRow("digit") << 11u << 0x100u << "CTRL+0";
        // Key code 120 is below 128 and so makes a valid shortcut, but it has no portal name; the
        // result is an empty trigger, not a bare "CTRL+".
        QTest::addRow("a key without a name") << 120u << 0x100u << "";
    }
    void triggersUseThePortalsKeyNames()
    {
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(QString, trigger);
        QCOMPARE(GlobalShortcutsPortal::preferredTrigger(*QuickChatShortcut::make(keyCode, modifiers, "K")), trigger);
    }

    void aBoundShortcutRunsTheAction()
    {
        setBindResponse(0);
        int presses = 0;
        GlobalHotKey hotKey([&] { ++presses; }, GlobalHotKey::Backend::portal);
        QSignalSpy failed(&hotKey, &GlobalHotKey::failed);
        // Success here means only that the request is under way, which is why isRegistered() is
        // waited for on the next line.
        QVERIFY(hotKey.registerShortcut(QuickChatShortcut::ctrlAltSpace()).ok());
        QTRY_VERIFY(hotKey.isRegistered());
        QCOMPARE(test().call("LastTrigger").arguments().value(0).toString(), QString("CTRL+ALT+space"));
        test().call("Activate");
        QTRY_COMPARE(presses, 1);
        test().call("Activate");
        QTRY_COMPARE(presses, 2);
        QCOMPARE(failed.count(), 0);

        // Released: a late activation of the old session does nothing.
        QVERIFY(hotKey.registerShortcut(std::nullopt).ok());
        QVERIFY(!hotKey.isRegistered());
        test().call("Activate"); // its signal comes before every answer to the registration below
        QVERIFY(hotKey.registerShortcut(QuickChatShortcut::ctrlAltSpace()).ok());
        // Waiting for the new binding also handles the late activation sent before it, so the
        // count below would already be 3 if that had run the action.
        QTRY_VERIFY(hotKey.isRegistered());
        QCOMPARE(presses, 2);
    }

    void aRefusedBindingIsReportedLater()
    {
        setBindResponse(1); // the user declined
        GlobalHotKey hotKey([] {}, GlobalHotKey::Backend::portal);
        QSignalSpy failed(&hotKey, &GlobalHotKey::failed);
        // Even a binding that will be declined starts with success; the refusal comes through the
        // failed signal, which carries the text for the user.
        QVERIFY(hotKey.registerShortcut(QuickChatShortcut::ctrlAltSpace()).ok());
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("This shortcut is in use. Choose another shortcut."));
        QVERIFY(!hotKey.isRegistered());
    }

    void destroyedWhileBinding()
    {
        setBindResponse(0);
        // Earlier tests have opened sessions too, so the count is compared with this starting
        // value and not with a fixed number.
        const uint sessions = test().call("Sessions").arguments().value(0).toUInt();
        {
            // The block ends without waiting for the binding, so the hot key is destroyed while
            // its request is still open.
            GlobalHotKey hotKey([] {}, GlobalHotKey::Backend::portal);
            QVERIFY(hotKey.registerShortcut(QuickChatShortcut::ctrlAltSpace()).ok());
        }
        // The answers still arrive, for an object that is gone.
        QTRY_COMPARE(test().call("Sessions").arguments().value(0).toUInt(), sessions + 1);
        // The session count can rise before the remaining answers are handled, so one more pass
        // delivers those that have arrived.
        QCoreApplication::processEvents();
    }

    // Has to stay the last test, since it ends the portal that the others need. No portal is
    // reported like a refusal, through failed, but with a different text.
    void withoutAPortalNothingIsBound()
    {
        m_portal.terminate();
        m_portal.waitForFinished();
        // The bus drops the name on its own after the process ends, so registering before that
        // could still find an owner.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop"));
        GlobalHotKey hotKey([] {}, GlobalHotKey::Backend::portal);
        QSignalSpy failed(&hotKey, &GlobalHotKey::failed);
        QVERIFY(hotKey.registerShortcut(QuickChatShortcut::ctrlAltSpace()).ok());
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("Global shortcuts are not available in this desktop session."));
    }

private:
    // Made on first use, when initTestCase() has already seen the service on the bus, and then
    // kept for later calls.
    QDBusInterface& test()
    {
        if (!m_test)
            m_test = std::make_unique<QDBusInterface>("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                      "org.quillmere.Test");
        return *m_test;
    }
    // 0 lets the next binding succeed and 1 declines it. Tests that depend on the answer set it
    // before they register, so none relies on what an earlier one left.
    void setBindResponse(uint response) { test().call("SetBindResponse", response); }

    QProcess m_portal;
    std::unique_ptr<QDBusInterface> m_test;
};

QTEST_GUILESS_MAIN(TestGlobalShortcutsPortal)
#include "tst_GlobalShortcutsPortal.moc"

// test-needs: secret-service
// test-needs: desktop
// How the real binary starts on its own X server and session bus: a launch from the login entry
// (with its argument) while "Tray only" is set and a tray host is there (python-dbusmock's
// StatusNotifierWatcher) shows no window, yet registers its tray item and holds the hot key; the
// login start again changes nothing, and a launch by hand then opens the main window. Every other start (by hand, with "Taskbar and tray", or
// with no tray host to stay in) opens the window at once. Windows are read from the X server itself:
// the mapped top-level windows that carry the application's process id.

#include "AppBinary.h"
#include "common/PrivateBus.h"
#include "common/ServiceFixture.h"
#include "common/app/XDesk.h"

#include "QuillmereKit/Desktop/LaunchAtLogin.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <DevService.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace qm::test;

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
} // namespace

class tst_TrayOnlyLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        startAndWait(m_service);
        QVERIFY(m_bin.isValid());
        QVERIFY(m_desk.isOpen());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("QUILLMERE_BASE_URL"), QString::fromStdString(m_service.baseUrl()));
        m_app.setProcessEnvironment(m_environment);
        m_app.setStandardErrorFile(logPath(), QIODevice::Append);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            QFile log(logPath());
            if (log.open(QIODevice::ReadOnly))
                qInfo().noquote() << "The application's log:\n" << log.readAll().right(20000);
        }
        QFile::remove(logPath());
        stopApplication();
        stopWatcher();
    }

    void theLaunchDecidesWhetherAWindowOpens_data()
    {
        QTest::addColumn<bool>("trayOnly");
        QTest::addColumn<bool>("fromLogin");
        QTest::addColumn<bool>("trayHost");
        QTest::addColumn<bool>("window");
        QTest::addRow("tray only, at login") << true << true << true << false;
        QTest::addRow("tray only, at login, no tray host") << true << true << false << true;
        QTest::addRow("tray only, by hand") << true << false << true << true;
        QTest::addRow("taskbar and tray, at login") << false << true << true << true;
    }
    void theLaunchDecidesWhetherAWindowOpens()
    {
        QFETCH(bool, trayOnly);
        QFETCH(bool, fromLogin);
        QFETCH(bool, trayHost);
        QFETCH(bool, window);
        UserDefaults().setBool("desktop.menuBarOnly", trayOnly);
        if (trayHost)
            QVERIFY(startWatcher());
        QStringList arguments;
        if (fromLogin)
            arguments << QString::fromLatin1(AutostartEntry::launchArgument.data(), qsizetype(AutostartEntry::launchArgument.size()));
        m_app.start(applicationBinary(), arguments);
        QVERIFY(m_app.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] {
            return !running() || QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName).value();
        }, 60000) && running(), "the application did not claim its name");

        if (trayHost)
            QVERIFY2(QTest::qWaitFor([&] { return trayRegistered(); }, 60000), "the tray item did not register");
        if (window) {
            QVERIFY(QTest::qWaitFor([&] { return shownWindows().contains("Quillmere"); }, 60000));
            return;
        }
        // The hot key is held without a window (the earlier application of the table, which held it
        // too, may still be letting go on a busy machine).
        QVERIFY(QTest::qWaitFor([&] { return controlAltSpaceIsTaken(); }, 60000));
        // The window would have been mapped before the loop first ran; give the server a moment anyway.
        QTest::qWait(1000);
        QCOMPARE(shownWindows(), QStringList());

        // The login start again (the desktop's, while it runs) changes nothing; a launch by hand
        // brings the window up, and both end.
        QCOMPARE(launchAgain(arguments), 0);
        QTest::qWait(500);
        QCOMPARE(shownWindows(), QStringList());
        QCOMPARE(launchAgain(), 0);
        QVERIFY(QTest::qWaitFor([&] { return shownWindows() == QStringList{"Quillmere"}; }, 60000));
        QVERIFY(running());
    }

private:
    QString logPath() const { return m_bin.filePath(QStringLiteral("application.log")); }
    // The titles of the application's shown windows (read from the X server: the mapped top-level
    // windows that carry its process id).
    QStringList shownWindows()
    {
        QStringList titles;
        for (const WId window : m_desk.shownWindowsOf(m_app.processId()))
            titles << m_desk.title(window);
        return titles;
    }
    // Whether another client holds Ctrl+Alt+Space: grabbing it here is refused.
    bool controlAltSpaceIsTaken()
    {
        const Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::AltModifier;
        if (!m_desk.grabKey(Qt::Key_Space, modifiers))
            return true;
        m_desk.ungrabKey(Qt::Key_Space, modifiers);
        return false;
    }
    bool running() const { return m_app.state() == QProcess::Running; }

    bool startWatcher()
    {
        m_watcher.setProgram(QStringLiteral("/usr/bin/python3"));
        m_watcher.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                QStringLiteral(QM_TEST_DATA_DIR "/status-notifier-watcher.py")});
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher.start();
        return m_watcher.waitForStarted() && QTest::qWaitFor([&] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherName).value();
        }, 60000);
    }
    void stopWatcher()
    {
        if (m_watcher.state() == QProcess::NotRunning)
            return;
        m_watcher.terminate();
        m_watcher.waitForFinished(10000);
        // Gone from the bus before the next launch asks whether there is a tray.
        (void)QTest::qWaitFor([&] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherName).value();
        }, 10000);
    }
    bool trayRegistered()
    {
        return !PrivateBus::methodCalls(QDBusConnection::sessionBus(), watcherName, QStringLiteral("/StatusNotifierWatcher"),
                                        QStringLiteral("RegisterStatusNotifierItem")).empty();
    }
    void stopApplication()
    {
        if (!running())
            return;
        m_app.terminate();
        if (!QTest::qWaitFor([&] { return !running(); }, 20000))
            m_app.kill();
        m_app.waitForFinished(5000);
        (void)QTest::qWaitFor([&] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName).value();
        }, 10000);
    }
    int launchAgain(const QStringList& arguments = {}) { return test::launchAgain(m_environment, arguments); }

    // The application, slow to start on a busy machine, may open a connection well before it writes.
    qmdev::DevService m_service{patientOptions()};
    QTemporaryDir m_bin;
    QProcessEnvironment m_environment;
    QProcess m_app;
    QProcess m_watcher;
    XDesk m_desk{XDesk::Delivery::unobserved};
};

QTEST_MAIN(tst_TrayOnlyLaunch)
#include "tst_TrayOnlyLaunch.moc"

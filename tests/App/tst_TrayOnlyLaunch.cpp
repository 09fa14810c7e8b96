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

#include "QuillmereKit/Desktop/LaunchAtLogin.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <DevService.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Last: Xlib's macros (None, Bool, Status) would rewrite Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace qm;
using namespace qm::test;

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// The test's view of the X server: which windows a process shows, and whether a key is free to grab.
class XServer {
public:
    XServer() : m_display(XOpenDisplay(nullptr)) {}
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The titles of the mapped top-level windows of process `pid` (no window manager: the root's children).
    QStringList shownWindows(qint64 pid)
    {
        XSync(m_display, False);
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom nameAtom = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        QStringList titles;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return titles;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (property(children[i], pidAtom, XA_CARDINAL).toLongLong() != pid)
                continue;
            titles << QString::fromUtf8(property(children[i], nameAtom, utf8));
        }
        if (children)
            XFree(children);
        return titles;
    }

    // Whether another client holds Ctrl+Alt+Space: grabbing it here is refused.
    bool controlAltSpaceIsTaken()
    {
        const KeyCode space = XKeysymToKeycode(m_display, XK_space);
        const ::Window root = DefaultRootWindow(m_display);
        s_refused = false;
        XSync(m_display, False);
        auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
            if (error->error_code == BadAccess)
                s_refused = true;
            return 0;
        });
        XGrabKey(m_display, space, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XUngrabKey(m_display, space, ControlMask | Mod1Mask, root);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return s_refused;
    }

private:
    // A window's property as bytes, or a CARDINAL as its number in text.
    QByteArray property(::Window window, Atom name, Atom type)
    {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        QByteArray value;
        if (XGetWindowProperty(m_display, window, name, 0, 1024, False, type, &actualType, &format, &items, &after,
                               &data) == Success && data && actualType == type) {
            if (type == XA_CARDINAL && format == 32 && items == 1)
                value = QByteArray::number(qlonglong(*reinterpret_cast<unsigned long*>(data)));
            else if (format == 8)
                value = QByteArray(reinterpret_cast<const char*>(data), int(items));
        }
        if (data)
            XFree(data);
        return value;
    }

    static inline bool s_refused = false;
    Display* m_display;
};

} // namespace

class tst_TrayOnlyLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        startAndWait(m_service);
        QVERIFY(m_bin.isValid());
        QVERIFY(m_xserver.isOpen());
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
            QVERIFY(QTest::qWaitFor([&] { return m_xserver.shownWindows(m_app.processId()).contains("Quillmere"); }, 60000));
            return;
        }
        // The hot key is held without a window (the earlier application of the table, which held it
        // too, may still be letting go on a busy machine).
        QVERIFY(QTest::qWaitFor([&] { return m_xserver.controlAltSpaceIsTaken(); }, 60000));
        // The window would have been mapped before the loop first ran; give the server a moment anyway.
        QTest::qWait(1000);
        QCOMPARE(m_xserver.shownWindows(m_app.processId()), QStringList());

        // The login start again (the desktop's, while it runs) changes nothing; a launch by hand
        // brings the window up, and both end.
        QCOMPARE(launchAgain(arguments), 0);
        QTest::qWait(500);
        QCOMPARE(m_xserver.shownWindows(m_app.processId()), QStringList());
        QCOMPARE(launchAgain(), 0);
        QVERIFY(QTest::qWaitFor([&] { return m_xserver.shownWindows(m_app.processId()) == QStringList{"Quillmere"}; }, 60000));
        QVERIFY(running());
    }

private:
    QString logPath() const { return m_bin.filePath(QStringLiteral("application.log")); }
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
    XServer m_xserver;
};

QTEST_MAIN(tst_TrayOnlyLaunch)
#include "tst_TrayOnlyLaunch.moc"

// test-needs: desktop
// The real binary as a developer starts it from a checkout, on its own X server: the design system's
// gallery (`scripts/run --gallery`) closes from the keyboard as every window of the application does,
// with Ctrl+W and with Ctrl+Q; and `scripts/run --screenshot out.png` writes the picture in the folder
// the command was typed in, leaving nothing in the checkout.

#include "AppBinary.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Last: Xlib's macros (None, Bool, Status) would rewrite Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "common/XTestKeys.h"

using namespace qm::test;

namespace {

// The person at the test's X server: which windows a process shows, its pointer and its keys.
class Desk {
public:
    Desk() : m_display(XOpenDisplay(nullptr)) {}
    ~Desk()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The mapped top-level window of process `pid` (no window manager: a child of the root), or 0.
    ::Window shownWindowOf(qint64 pid)
    {
        XSync(m_display, False);
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        ::Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success && data) {
                if (items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid)
                    found = children[i];
                XFree(data);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // Clicks just inside the window's top-left corner, on its margin, as a person clicks a window to
    // type into it.
    void clickInto(::Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return;
        XTestFakeMotionEvent(m_display, -1, attributes.x + 3, attributes.y + 3, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

    bool hasKeyboard(::Window window)
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus == window;
    }

    void chord(std::initializer_list<KeySym> keys) { pressKeys(m_display, keys); }

private:
    Display* m_display;
};

// A checkout with the real `scripts/run`, whose build step finds everything built: its binary is the
// build's own.
bool makeCheckout(const QTemporaryDir& checkout)
{
    const QString source = QFileInfo(QStringLiteral(QM_TEST_DATA_DIR "/../../scripts/run")).canonicalFilePath();
    const QDir top(checkout.path());
    if (source.isEmpty() || !top.mkpath(QStringLiteral("scripts")) || !top.mkpath(QStringLiteral("build/release/Quillmere")))
        return false;
    if (!QFile::copy(source, top.filePath(QStringLiteral("scripts/run"))))
        return false;
    QFile build(top.filePath(QStringLiteral("scripts/build")));
    if (!build.open(QIODevice::WriteOnly) || build.write("#!/bin/sh\nexit 0\n") < 0)
        return false;
    build.close();
    const auto runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    return QFile::setPermissions(top.filePath(QStringLiteral("scripts/run")), runnable)
        && QFile::setPermissions(top.filePath(QStringLiteral("scripts/build")), runnable)
        && QFile::link(applicationBinary(), top.filePath(QStringLiteral("build/release/Quillmere/quillmere")));
}

bool finished(QProcess& process, int milliseconds = 60000)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
}

} // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef QM_SANITIZED_APPLICATION
        // Its leaks, most of them the graphics driver's, are checked by the tests that run its code
        // in process; here it must only end when asked.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:fast_unwind_on_malloc=1"));
        m_app.setProcessEnvironment(environment);
#endif
    }
    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
    }

    // Ctrl+W closes the gallery's window, which ends it; Ctrl+Q quits it.
    void galleryClosesByKeys_data()
    {
        QTest::addColumn<KeySym>("key");
        QTest::addRow("Ctrl+W") << KeySym(XK_w);
        QTest::addRow("Ctrl+Q") << KeySym(XK_q);
    }
    void galleryClosesByKeys()
    {
        QFETCH(KeySym, key);
        Desk desk;
        QVERIFY2(desk.isOpen(), "no X display");
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(applicationBinary(), {QStringLiteral("--gallery")});
        QVERIFY(m_app.waitForStarted(10000));
        ::Window window = 0;
        QVERIFY(QTest::qWaitFor([&] { return m_app.state() != QProcess::Running || (window = desk.shownWindowOf(m_app.processId())); }, 60000));
        QVERIFY(window);
        // The window takes the keyboard once clicked, as a window manager would give it on showing it.
        QVERIFY(QTest::qWaitFor([&] {
            if (!desk.hasKeyboard(window))
                desk.clickInto(window);
            return desk.hasKeyboard(window);
        }, 30000));
        desk.chord({XK_Control_L, key});
        QVERIFY2(finished(m_app, 30000), "the gallery is still open");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    // The picture goes where the command was typed; the checkout stays as it was.
    void screenshotInTheCallersFolder()
    {
        QTemporaryDir checkout;
        QTemporaryDir caller;
        QVERIFY(checkout.isValid() && caller.isValid());
        QVERIFY(makeCheckout(checkout));
        const QStringList before = QDir(checkout.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.setWorkingDirectory(caller.path());
        m_app.start(QDir(checkout.path()).filePath(QStringLiteral("scripts/run")),
                    {QStringLiteral("--gallery"), QStringLiteral("--size"), QStringLiteral("480x600"),
                     QStringLiteral("--screenshot"), QStringLiteral("out.png")});
        QVERIFY(m_app.waitForStarted(10000));
        QVERIFY2(finished(m_app), "no picture was taken");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        const QImage picture(QDir(caller.path()).filePath(QStringLiteral("out.png")));
        QVERIFY2(!picture.isNull(), qPrintable(QDir(caller.path()).entryList().join(QLatin1Char(' '))));
        QCOMPARE(picture.size(), QSize(480, 600));
        QCOMPARE(QDir(checkout.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

private:
    QProcess m_app;
};

QTEST_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"

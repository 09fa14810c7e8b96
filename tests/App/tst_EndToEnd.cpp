// test-needs: secret-service
// test-needs: desktop
// The real application binary on its own X server, with the session's keyring, private XDG folders,
// the development service and a stand-in browser: a fake `xdg-open` first on PATH that records the
// address it is asked to open. The test presses "Sign in" over the accessibility bus, loads the
// recorded sign-in page as a browser would, and completes the callback as the desktop does: by
// starting a second instance with the quillmere:// address, which hands it to the running one and
// ends. Bad callbacks (wrong state, wrong host, oversized, another scheme, a thousand arguments)
// leave the application running and write no token. Signed in, it sends a message from the composer,
// shows the streamed answer and its cost, and saves the chat. Started again, the application is signed
// in and reopens the chat from the sidebar with Ctrl+1. Signed in from a stored token, it makes an agent
// in the Agents section and a scheduled task from it, runs the task now and deletes it, by keys and
// over the accessibility bus.

#include "AppBinary.h"
#include "common/ServiceFixture.h"
#include "common/TestBrowser.h"
#include "common/app/AtspiClient.h"

#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <DevService.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

// Last: Xlib's macros (None, Bool, Status) would rewrite Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace qm;
using namespace qm::test;

namespace {

// The person at the keyboard and the mouse of the test's X server, through the XTest extension.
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

    void click(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    // Lower-case letters and spaces only: each is its own key on every layout the test server has.
    void type(const QString& text)
    {
        for (const QChar c : text)
            press(c == QLatin1Char(' ') ? KeySym(XK_space) : KeySym(c.toLatin1()));
    }

    void press(KeySym key, bool control = false)
    {
        const KeyCode controlCode = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(m_display, key);
        if (control)
            XTestFakeKeyEvent(m_display, controlCode, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (control)
            XTestFakeKeyEvent(m_display, controlCode, False, CurrentTime);
        XFlush(m_display);
    }

    // The colour on screen at `at`.
    QColor colourAt(QPoint at)
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return {};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
    }

    // Asks the shown top-level windows of process `pid` to close, as a window manager's close button
    // does (WM_DELETE_WINDOW); answers how many it asked.
    int closeWindowsOf(qint64 pid)
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        int asked = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) != Success || !data)
                continue;
            const bool ours = items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            if (!ours)
                continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(m_display, children[i], False, NoEventMask, &event);
            ++asked;
        }
        if (children)
            XFree(children);
        XFlush(m_display);
        return asked;
    }

private:
    Display* m_display;
};

} // namespace

class tst_EndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signInByHandOff();
    void settingsByKeyboardAndMenu();
    void agentAndScheduledTask();
    void closingTheWindowKeepsTheApplication();

private:
    // Starts the application and waits until it owns its name on the session bus.
    bool startApplication();
    // The same, signed in already: a token the service issued is in the keyring first.
    bool startSignedIn();
    // A second launch with `arguments`; its exit code (it hands over and ends).
    int launchAgain(const QStringList& arguments);
    bool running() const { return m_app.state() == QProcess::Running; }
    QString logPath() const { return m_bin.filePath(QStringLiteral("application.log")); }
    struct KeyringAnswer {
        int exitCode;
        QByteArray output;
        QString error;
    };
    ServerOrigin origin() const;
    // Runs secret-tool <arguments> on the application's keyring item, with `input` as its standard input.
    KeyringAnswer keyring(QStringList arguments, const std::string& input = {}) const;
    // The sign-in token in the keyring, if any.
    std::optional<std::string> storedToken();
    std::size_t tokenExchanges() const { return m_service.requestCount("POST", "/api/desktop/token"); }
    QString recordedPage() const;
    // Launches with bad callbacks derived from the good `callback`.
    void badLaunchesChangeNothing(const QString& callback);
    // Waits until `done` holds, looking every 100 ms: nearly every look here is a call over the bus, a
    // read of the screen or a run of secret-tool, which QTest::qWaitFor would repeat every 10 ms.
    static bool waitUntil(const std::function<bool()>& done, int milliseconds);
    // Waits for an object under the application that `match` accepts.
    AtspiObject waitFor(AtspiClient& atspi, const std::function<bool(const AtspiObject&)>& match);
    // Waits for a showing object with this role and name.
    AtspiObject shown(AtspiClient& atspi, const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON);
    // Whether the transcript shows the built-in model's answer to `message`.
    AtspiObject answerTo(AtspiClient& atspi, const QString& message);
    // The composer's message field once it takes typing: shown, enabled and editable.
    AtspiObject messageField(AtspiClient& atspi);
    // Clicks `field` until it has the keyboard focus, as a person waits for the caret before typing.
    bool focus(AtspiClient& atspi, Desk& desk, const AtspiObject& field);
    // The states of `field` and of the application's windows, for a failure's message.
    static QString focusStates(AtspiClient& atspi, const AtspiObject& field);

    // A slow application, above all the sanitized one on a busy machine, may stall its event loop for
    // seconds between opening a connection and writing its request into it (building the signed-in
    // window right after the sign-in does); the service's usual second of silence would then drop
    // the connection: the catalog's request fails with "The network connection was lost." and the
    // composer never sends. The service waits as long as the test does.
    qmdev::DevService m_service{qmdev::DevServiceOptions{.requestWait = std::chrono::seconds(60),
                                                         .ioTimeout = std::chrono::seconds(60)}};
    QTemporaryDir m_bin;
    QProcessEnvironment m_environment;
    QProcess m_app;
};

void tst_EndToEnd::initTestCase()
{
    startAndWait(m_service);
    QVERIFY(m_bin.isValid());
    // The browser: records what it is asked to open, and opens nothing.
    const QString opener = m_bin.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("PATH"), m_bin.path() + QLatin1Char(':') + m_environment.value(QStringLiteral("PATH")));
    m_environment.insert(QStringLiteral("QUILLMERE_BASE_URL"), QString::fromStdString(m_service.baseUrl()));
    // No desktop's own browser choice may win over the recorded one.
    m_environment.remove(QStringLiteral("BROWSER"));
    m_environment.remove(QStringLiteral("DEFAULT_BROWSER"));
#ifdef QM_SANITIZED_APPLICATION
    // Slow unwinding on every allocation (for the leak suppressions) makes the application take
    // minutes to build its window; its leaks are checked by the tests that run it in process.
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:fast_unwind_on_malloc=1"));
#endif
    m_app.setProcessEnvironment(m_environment);
    // As a person who turned the animated background off: drawn twenty times a second in software,
    // it took most of the processor time of this test, and the views' own tests show it.
    UserDefaults().setBool("showAurora", false);
    // The application's log goes to a file the test reads (how it ended); cleanup() shows it.
    m_app.setStandardErrorFile(logPath(), QIODevice::Append);
}

void tst_EndToEnd::cleanup()
{
    if (QTest::currentTestFailed()) {
        QFile log(logPath());
        if (log.open(QIODevice::ReadOnly))
            qInfo().noquote() << "The application's log:\n" << log.readAll().right(20000);
    }
    if (running()) {
        m_app.terminate();
        if (!m_app.waitForFinished(10000))
            m_app.kill();
        m_app.waitForFinished(5000);
    }
}

bool tst_EndToEnd::startApplication()
{
    m_app.start(applicationBinary(), {});
    if (!m_app.waitForStarted(10000))
        return false;
    const bool claimed = waitUntil([&] {
        return !running() || QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName).value();
    }, 30000) && running();
    // It claims its name first and answers once its window is built: a launch without addresses
    // (only "come forward") shows that it does.
    for (int attempt = 0; claimed && attempt < 3; ++attempt) {
        if (launchAgain({}) == 0)
            return running();
    }
    return false;
}

bool tst_EndToEnd::startSignedIn()
{
    const QString label = QStringLiteral("Quillmere sign-in token (%1)").arg(QString::fromStdString(origin().key()));
    const KeyringAnswer stored = keyring({QStringLiteral("store"), QStringLiteral("--label=") + label}, m_service.issueToken());
    if (stored.exitCode != 0) {
        qWarning().noquote() << "secret-tool store:" << stored.error;
        return false;
    }
    return startApplication();
}

int tst_EndToEnd::launchAgain(const QStringList& arguments)
{
    return test::launchAgain(m_environment, arguments);
}

ServerOrigin tst_EndToEnd::origin() const
{
    return ServerOrigin(QUrl(QString::fromStdString(m_service.baseUrl())));
}

// The keyring is read and written by secret-tool, with the application's item attributes: this
// process then never runs libsecret, whose asynchronous set-up now and then keeps a few bytes that the
// leak checker could tell from a leak of ours only by recording every allocation the slow way.
tst_EndToEnd::KeyringAnswer tst_EndToEnd::keyring(QStringList arguments, const std::string& input) const
{
    const auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); };
    arguments << QStringLiteral("xdg:schema") << QStringLiteral("com.quillmere.Quillmere.GenericPassword")
              << QStringLiteral("service") << text(KeychainTokenStore::applicationService)
              << QStringLiteral("account")
              << text(KeychainTokenStore::legacyAccountName) + QLatin1Char('|') + QString::fromStdString(origin().key());
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input.data(), qint64(input.size()));
    tool.closeWriteChannel();
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit)
        return {-1, {}, QStringLiteral("secret-tool did not finish: ") + tool.errorString()};
    return {tool.exitCode(), tool.readAllStandardOutput(), QString::fromUtf8(tool.readAllStandardError()).trimmed()};
}

std::optional<std::string> tst_EndToEnd::storedToken()
{
    // No item: exit 1 and nothing said. Anything else is a keyring that does not answer, which must not
    // pass for "signed out".
    const KeyringAnswer found = keyring({QStringLiteral("lookup")});
    if (found.exitCode == 0)
        return found.output.toStdString();
    if (found.exitCode != 1 || !found.error.isEmpty())
        qFatal("secret-tool lookup failed (%d): %s", found.exitCode, qPrintable(found.error));
    return std::nullopt;
}

QString tst_EndToEnd::recordedPage() const
{
    QFile opened(m_bin.filePath(QStringLiteral("opened")));
    if (!opened.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = opened.readAll().split('\n');
    return lines.size() >= 2 ? QString::fromUtf8(lines.at(lines.size() - 2)) : QString();
}

void tst_EndToEnd::badLaunchesChangeNothing(const QString& callback)
{
    // Each launch ends at once, the application runs on, nothing is exchanged or stored.
    QString wrongState = callback;
    wrongState.replace(QRegularExpression(QStringLiteral("state=[^&]*")), QStringLiteral("state=not-the-state"));
    QString wrongHost = callback;
    wrongHost.replace(QStringLiteral("quillmere://auth/"), QStringLiteral("quillmere://evil.test/"));
    QString otherScheme = callback;
    otherScheme.replace(QStringLiteral("quillmere://"), QStringLiteral("https://"));
    const QString oversized = callback + QStringLiteral("&padding=") + QString(9000, QLatin1Char('a'));
    QStringList thousand;
    for (int i = 0; i < 1000; ++i)
        thousand << (i % 2 ? wrongState + QString::number(i) : QStringLiteral("--junk-%1").arg(i));
    const QList<QPair<const char*, QStringList>> badLaunches{
        {"wrong state", {wrongState}},
        {"wrong host", {wrongHost}},
        {"other scheme", {otherScheme}},
        {"oversized", {oversized}},
        {"a thousand arguments", thousand},
    };
    for (const auto& [name, arguments] : badLaunches) {
        QCOMPARE(launchAgain(arguments), 0);
        QTest::qWait(300);
        QVERIFY2(running(), name);
        QVERIFY2(!storedToken().has_value(), name);
        QVERIFY2(tokenExchanges() == 0, name);
    }
}

bool tst_EndToEnd::waitUntil(const std::function<bool()>& done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(int(std::min<qint64>(100, std::max<qint64>(deadline.remainingTime(), 1))));
    }
}

AtspiObject tst_EndToEnd::waitFor(AtspiClient& atspi, const std::function<bool(const AtspiObject&)>& match)
{
    AtspiObject found;
    // Generous: the sanitized application builds, lays out and answers several times slower. Each look
    // walks the application's whole tree, a call over the bus per object and property.
    (void)waitUntil([&] {
        const QList<AtspiObject> all = atspi.findAll(atspi.application(), match);
        if (!all.isEmpty())
            found = all.constFirst();
        return !found.isNull();
    }, 60000);
    return found;
}

AtspiObject tst_EndToEnd::shown(AtspiClient& atspi, const QString& name, AtspiRole role)
{
    return waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == role && atspi.name(o) == name && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
}

AtspiObject tst_EndToEnd::messageField(AtspiClient& atspi)
{
    return waitFor(atspi, [&](const AtspiObject& o) {
        if (atspi.name(o) != QLatin1String("Message") || atspi.role(o) == ATSPI_ROLE_LABEL)
            return false;
        const AtspiStates states = atspi.states(o);
        return states.has(ATSPI_STATE_SHOWING) && states.has(ATSPI_STATE_ENABLED) && states.has(ATSPI_STATE_EDITABLE);
    });
}

QString tst_EndToEnd::focusStates(AtspiClient& atspi, const AtspiObject& field)
{
    QString states = QStringLiteral("field: ") + atspi.states(field).toString();
    for (const AtspiObject& window : atspi.children(atspi.application()))
        states += QStringLiteral("; window \"%1\": %2").arg(atspi.name(window), atspi.states(window).toString());
    return states;
}

bool tst_EndToEnd::focus(AtspiClient& atspi, Desk& desk, const AtspiObject& field)
{
    // A click may still land where a slow start had the field a moment before: click again where it
    // is now, until it says it has the focus.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QRect extents = atspi.extents(field);
        if (!extents.isEmpty())
            desk.click(extents.center());
        if (waitUntil([&] { return atspi.states(field).has(ATSPI_STATE_FOCUSED); }, 12000))
            return true;
    }
    return false;
}

AtspiObject tst_EndToEnd::answerTo(AtspiClient& atspi, const QString& message)
{
    // The built-in model echoes the message, a word an event.
    const QString answer = QStringLiteral("Echo: ") + message;
    return waitFor(atspi, [&](const AtspiObject& object) {
        return atspi.name(object).contains(answer) || atspi.text(object).value_or(QString()).contains(answer);
    });
}

void tst_EndToEnd::signInByHandOff()
{
    // The reply's cost is shown under it when the preference asks for it.
    UserDefaults().setBool("showMessageCost", true);
    Desk desk;
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startApplication());
    QVERIFY(!storedToken().has_value());

    // "Sign in", pressed as a screen reader does.
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    AtspiObject signIn;
    QVERIFY(waitUntil([&] {
        signIn = atspi.find(atspi.application(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign in"));
        return !signIn.isNull();
    }, 30000));
    QVERIFY(atspi.doAction(signIn, QStringLiteral("Press")));
    QVERIFY(waitUntil([&] { return !recordedPage().isEmpty(); }, 30000));
    const QUrl page(recordedPage());
    QCOMPARE(page.path(), QStringLiteral("/desktop/authorize"));

    // The browser loads the page and is sent to the callback; the desktop would start us with it.
    QString callback;
    TestBrowser browser{[&](QString address) { callback = address; }};
    QVERIFY(browser.open(page));
    QVERIFY(waitUntil([&] { return !callback.isEmpty(); }, 30000));
    QVERIFY(callback.startsWith(QStringLiteral("quillmere://auth/callback?")));

    badLaunchesChangeNothing(callback);
    if (QTest::currentTestFailed())
        return;

    // The callback itself completes the sign-in: the token is exchanged and stored.
    QCOMPARE(launchAgain({callback}), 0);
    QVERIFY(waitUntil([&] { return storedToken().has_value(); }, 30000));
    QCOMPARE(tokenExchanges(), std::size_t(1));
    QVERIFY(running());
    const std::string token = *storedToken();

    // Signed in: the sidebar, and a message typed into the composer and sent.
    const QString message = QStringLiteral("hello from the desktop");
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) { return atspi.name(o) == QLatin1String("Sidebar"); }).isNull());
    const AtspiObject field = messageField(atspi);
    QVERIFY2(!field.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY2(focus(atspi, desk, field), qPrintable(focusStates(atspi, field)));
    desk.type(message);
    QVERIFY2(waitUntil([&] { return atspi.text(field) == message; }, 60000),
             qPrintable(atspi.text(field).value_or(QStringLiteral("(no text)")) + QStringLiteral("; ") + focusStates(atspi, field)));
    const AtspiObject send = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.name(o) == QLatin1String("Send message")
            && atspi.states(o).has(ATSPI_STATE_ENABLED);
    });
    QVERIFY2(!send.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(send, QStringLiteral("Press")));

    // The streamed answer, then its cost line.
    QVERIFY2(!answerTo(atspi, message).isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) { return atspi.name(o).contains(QLatin1Char('$')); }).isNull());

    // Saved: the service holds it, and the header says so.
    const AtspiObject save = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.name(o) == QLatin1String("Save chat")
            && atspi.states(o).has(ATSPI_STATE_ENABLED);
    });
    QVERIFY(!save.isNull());
    QVERIFY(atspi.doAction(save, QStringLiteral("Press")));
    QVERIFY(waitUntil([&] { return m_service.savedChatCount() == 1; }, 60000));
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) { return atspi.name(o) == QLatin1String("Saved"); }).isNull());

    // SIGTERM (as the session's end sends it) ends the application in order: no question, the
    // account's stores closed and the scheduler let go, then exit status 0.
    const qint64 logged = QFileInfo(logPath()).size();
    m_app.terminate();
    QVERIFY(m_app.waitForFinished(30000));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
    {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(logged);
        const QByteArray tail = log.readAll();
        QVERIFY2(tail.contains("Scheduler stopped; terminating"), tail.constData());
        QVERIFY2(!tail.contains("did not end within"), tail.constData());
    }

    // Start again: the stored sign-in is restored, and the account is read with that token.
    const std::size_t accountReads = m_service.requestCount("GET", "/api/account");
    QVERIFY(startApplication());
    QVERIFY(waitUntil([&] {
        const auto reads = m_service.requests("GET", "/api/account");
        return reads.size() > accountReads && reads.back().header("authorization") == "Bearer " + token;
    }, 30000));
    QVERIFY(running());

    // Ctrl+1 opens the first saved chat, which is the one saved above, once the listing is in.
    AtspiClient again;
    QVERIFY2(again.start(m_app.processId()), qPrintable(again.error()));
    QVERIFY(!waitFor(again, [&](const AtspiObject& o) { return again.name(o) == QLatin1String("Sidebar"); }).isNull());
    QVERIFY(waitUntil([&] { return m_service.requestCount("GET", "/api/chats") > 0; }, 60000));
    // A saved chat's row in the sidebar: the button with the row's actions.
    const AtspiObject listed = waitFor(again, [&](const AtspiObject& o) {
        return again.role(o) == ATSPI_ROLE_PUSH_BUTTON && again.actions(o).contains(QStringLiteral("Rename"));
    });
    QVERIFY2(!listed.isNull(), qPrintable(again.outline(again.application())));
    const AtspiObject newField = messageField(again);
    QVERIFY2(!newField.isNull(), qPrintable(again.outline(again.application())));
    QVERIFY2(focus(again, desk, newField), qPrintable(focusStates(again, newField)));
    const std::size_t opened = m_service.requestCount();
    desk.press(XK_1, true);
    QVERIFY2(!answerTo(again, message).isNull(), qPrintable(again.outline(again.application())));
    QVERIFY(m_service.requestCount() > opened);
}

// Signed in from the stored token: the settings screen opened with Ctrl+, and from the application
// menu, the Dark theme chosen there turning the window dark, and signing out from the Account section.
void tst_EndToEnd::settingsByKeyboardAndMenu()
{
    Desk desk;
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) { return atspi.name(o) == QLatin1String("Sidebar"); }).isNull());
    const auto button = [&](const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON) { return shown(atspi, name, role); };
    const QString backName = QStringLiteral("Back to Quillmere");

    // Ctrl+, in the window, as a person presses it; the back button closes the screen.
    const AtspiObject field = messageField(atspi);
    QVERIFY2(!field.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY2(focus(atspi, desk, field), qPrintable(focusStates(atspi, field)));
    desk.press(XK_comma, true);
    AtspiObject back = button(backName);
    QVERIFY2(!back.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(back, QStringLiteral("Press")));
    QVERIFY(waitUntil([&] { return atspi.find(atspi.application(), ATSPI_ROLE_PUSH_BUTTON, backName).isNull(); }, 30000));

    // The application menu's "Settings…".
    const AtspiObject menu = button(QStringLiteral("Application menu"), ATSPI_ROLE_COMBO_BOX);
    QVERIFY2(!menu.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(menu, QStringLiteral("Press")));
    const AtspiObject settings = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QStringLiteral("Settings\u2026") && atspi.role(o) != ATSPI_ROLE_COMBO_BOX;
    });
    QVERIFY2(!settings.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(settings, QStringLiteral("Press")));
    back = button(backName);
    QVERIFY2(!back.isNull(), qPrintable(atspi.outline(atspi.application())));

    // Appearance: the Dark tile turns the window dark at once (the top bar beside the back button).
    const AtspiObject appearance = button(QStringLiteral("Appearance"), ATSPI_ROLE_PAGE_TAB);
    QVERIFY2(!appearance.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(appearance, QStringLiteral("Press")));
    const AtspiObject dark = button(QStringLiteral("Dark appearance"));
    QVERIFY2(!dark.isNull(), qPrintable(atspi.outline(atspi.application())));
    const QRect bar = atspi.extents(back);
    const QPoint beside(bar.right() + 60, bar.center().y());
    QVERIFY2(desk.colourAt(beside).lightness() > 128, qPrintable(desk.colourAt(beside).name()));
    QVERIFY(atspi.doAction(dark, QStringLiteral("Press")));
    QVERIFY2(waitUntil([&] { return desk.colourAt(beside).lightness() < 64; }, 30000),
             qPrintable(desk.colourAt(beside).name()));
    QCOMPARE(UserDefaults().string("appearance").value_or(""), std::string("Dark"));

    // Account: "Sign out" forgets the stored sign-in and the section offers "Sign in".
    const AtspiObject account = button(QStringLiteral("Account"), ATSPI_ROLE_PAGE_TAB);
    QVERIFY(atspi.doAction(account, QStringLiteral("Press")));
    const AtspiObject signOut = button(QStringLiteral("Sign out"));
    QVERIFY2(!signOut.isNull(), qPrintable(atspi.outline(atspi.application())));
    QVERIFY(atspi.doAction(signOut, QStringLiteral("Press")));
    QVERIFY(waitUntil([&] { return !storedToken().has_value(); }, 60000));
    QVERIFY2(!button(QStringLiteral("Sign in")).isNull(), qPrintable(atspi.outline(atspi.application())));
    UserDefaults().setString("appearance", "System");
}

// Signed in: an agent made in the Agents section's editor by typing and saved with Ctrl+S, listed; a
// scheduled task made from it in the Scheduled tasks section, run now against the service, its run
// in the history with the saved chat it opens, paused, and deleted.
void tst_EndToEnd::agentAndScheduledTask()
{
    Desk desk;
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    // Presses the showing control of that name and one of these roles, as a screen reader does.
    const auto press = [&](const QString& name, std::initializer_list<AtspiRole> roles = {ATSPI_ROLE_PUSH_BUTTON}) {
        const std::vector<AtspiRole> wanted(roles);
        const AtspiObject object = waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.name(o) == name && std::find(wanted.begin(), wanted.end(), atspi.role(o)) != wanted.end()
                && atspi.states(o).has(ATSPI_STATE_SHOWING);
        });
        if (object.isNull())
            qInfo().noquote() << "No" << name << "in" << outline();
        return !object.isNull() && atspi.doAction(object, QStringLiteral("Press"));
    };
    const auto typeInto = [&](const QString& field, const QString& text) {
        const AtspiObject object = waitFor(atspi, [&](const AtspiObject& o) {
            const AtspiStates states = atspi.states(o);
            return atspi.name(o) == field && states.has(ATSPI_STATE_SHOWING) && states.has(ATSPI_STATE_EDITABLE);
        });
        if (object.isNull() || !focus(atspi, desk, object))
            return false;
        desk.type(text);
        return waitUntil([&] { return atspi.text(object).value_or(QString()).contains(text); }, 30000);
    };

    // The agent: typed into the editor, saved with Ctrl+S, then a row of the list.
    QVERIFY(!messageField(atspi).isNull());
    QVERIFY(press(QStringLiteral("Agents")));
    QVERIFY(press(QStringLiteral("Create agent")));
    QVERIFY2(typeInto(QStringLiteral("Agent name"), QStringLiteral("gardener")), qPrintable(outline()));
    QVERIFY2(typeInto(QStringLiteral("Agent instructions"), QStringLiteral("answer as a gardener")), qPrintable(outline()));
    const AtspiObject create = shown(atspi, QStringLiteral("Create"));
    QVERIFY2(!create.isNull(), qPrintable(outline()));
    if (!atspi.states(create).has(ATSPI_STATE_ENABLED)) {
        // No model chosen by default: the model menu's first model.
        QVERIFY(press(QStringLiteral("Model"), {ATSPI_ROLE_COMBO_BOX}));
        QVERIFY(press(QStringLiteral("Echo"), {ATSPI_ROLE_MENU_ITEM}));
    }
    QVERIFY(waitUntil([&] { return atspi.states(create).has(ATSPI_STATE_ENABLED); }, 30000));
    desk.press(XK_s, true);
    QVERIFY2(!shown(atspi, QStringLiteral("gardener")).isNull(), qPrintable(outline()));

    // The task, from the agent.
    QVERIFY(press(QStringLiteral("Scheduled tasks")));
    QVERIFY(press(QStringLiteral("Create task")));
    QVERIFY2(typeInto(QStringLiteral("Task name"), QStringLiteral("morning")), qPrintable(outline()));
    QVERIFY2(typeInto(QStringLiteral("Task prompt"), QStringLiteral("say hello")), qPrintable(outline()));
    QVERIFY(press(QStringLiteral("Run with: Agent"), {ATSPI_ROLE_RADIO_BUTTON}));
    QVERIFY(press(QStringLiteral("Agent"), {ATSPI_ROLE_COMBO_BOX}));
    QVERIFY(press(QStringLiteral("gardener"), {ATSPI_ROLE_MENU_ITEM}));
    desk.press(XK_s, true);
    const std::size_t beforeRun = m_service.requests().size();
    QVERIFY(press(QStringLiteral("Run now")));

    // The run, in the history, with the chat it saved.
    const AtspiObject run = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o).startsWith(QStringLiteral("Succeeded, ")) && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!run.isNull(), qPrintable(outline()));
    // The run asked the service with the agent's instructions and the task's prompt.
    const auto requests = m_service.requests();
    QVERIFY(std::any_of(requests.begin() + qsizetype(beforeRun), requests.end(), [](const qmdev::RecordedRequest& request) {
        return request.body.find("answer as a gardener") != std::string::npos && request.body.find("say hello") != std::string::npos;
    }));
    QVERIFY(press(QStringLiteral("Open chat")));
    QVERIFY2(!answerTo(atspi, QStringLiteral("say hello")).isNull(), qPrintable(outline()));

    // Paused, then deleted.
    QVERIFY(press(QStringLiteral("Scheduled tasks")));
    QVERIFY(press(QStringLiteral("Pause")));
    QVERIFY2(!shown(atspi, QStringLiteral("Resume")).isNull(), qPrintable(outline()));
    QVERIFY(press(QStringLiteral("Delete")));
    QVERIFY(press(QStringLiteral("Delete task")));
    QVERIFY2(!shown(atspi, QStringLiteral("Create task")).isNull(), qPrintable(outline()));
}

// The window closed by the window manager's close button: the application stays, and says so once.
void tst_EndToEnd::closingTheWindowKeepsTheApplication()
{
    Desk desk;
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startApplication());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    // Signed in or not (an earlier test may have left a token), the window is up.
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) {
                 return atspi.role(o) == ATSPI_ROLE_FRAME && atspi.states(o).has(ATSPI_STATE_SHOWING);
             }).isNull());
    const qint64 logged = QFileInfo(logPath()).size();
    QCOMPARE(desk.closeWindowsOf(m_app.processId()), 1);
    const QByteArray closed = "Main window closed; app remains running";
    const auto tail = [&] {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return QByteArray();
        log.seek(logged);
        return log.readAll();
    };
    QVERIFY(waitUntil([&] { return tail().contains(closed); }, 30000));
    // Whatever else the close sets going has had its time.
    QTest::qWait(1000);
    QVERIFY(running());
    QCOMPARE(tail().count(closed), 1);
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"

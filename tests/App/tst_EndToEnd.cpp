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
// over the accessibility bus. The scheduled-tasks screen is also worked with the pointer alone, from
// its empty state to a task made, edited, run, paused and deleted. Signed in again, the quick chat is
// used by the hot key, keys and pointer. Signed in again, it is driven by the keyboard alone (Tab
// through the window, send, save, the saved chat by Ctrl+1, the menu by F10, settings, Ctrl+W, Ctrl+Q), reading
// which control has the focus after each key; and by the pointer alone (the menu, Save chat, a saved
// chat, the pencil, Copy, Retry). Started with an address it refuses, its window names that address
// and where it was set, still offers the menu, and closing it ends the process. Signed in again, it opens each file and folder chooser with
// the pointer (the composer's attachments and workspace folder, the project editor's files and folder,
// the bug report's files): with no desktop portal each is a titled window of its own, transient for
// the window that asked; two files are chosen by Ctrl-click or by keys, a folder by keys (the one shown,
// or the one highlighted), and the screen that asked shows what was chosen. The bug report with a
// chosen file closes each way it closes (Cancel, Escape, the send, the window's close), one report after
// another, and the application ends cleanly with the chooser open. With Qt Quick's dialog modules
// broken, the choosers open all the same; with a
// desktop portal that offers its file chooser (a stand-in from tests/data/portal-file-chooser.py), the
// paperclip asks the portal and attaches what it chose. Every window it opens over another (the About
// box, a question, the bug report and its chooser, the workspace folder's chooser and confirmation, the
// approval window, the quick chat's quit question with the panel at the foot of the screen) is
// transient for the window that asked, wholly on the screen and in front of that window after a click
// on it, here and again under a window manager (tests/CMakeLists.txt runs that case under openbox).
// With web fetch on, after a file read was allowed, the approval window of a fetch whose host is not
// plain ASCII names, read as an alert, the ASCII host the fetch would use, and Escape denies it. Ctrl+Q
// in the About box, the bug report, its chooser and the quick-chat panel ends the application.

#include "AppBinary.h"
#include "common/ServiceFixture.h"
#include "common/TestBrowser.h"
#include "common/app/AtspiClient.h"
#include "common/app/XDesk.h"

#include "Quillmere/QuickChat/QuickChatController.h"

#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include <DevService.h>
#include <nlohmann/json.hpp>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <vector>
#include <string_view>

using namespace qm;
using namespace qm::test;

class tst_EndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signInByHandOff();
    void settingsByKeyboardAndMenu();
    void scheduledTasksByPointer();
    void agentAndScheduledTask();
    void quickChatByKeysAndPointer();
    void keyboardOnly();
    void pointerOnly();
    void startupFailure();
    void fileChoosers();
    void choosersNeedNoQmlDialogs();
    void desktopFileChooser();
    void bugReportClosesWithAFile();
    void closingTheWindowKeepsTheApplication();
    void windowsOverTheirAskers();
    void lookAlikeHostToApprove();
    void quitFromEveryWindow_data();
    void quitFromEveryWindow();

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
    // The built-in model's answer to `message` in the transcript, waited for.
    AtspiObject answerTo(AtspiClient& atspi, const QString& message);
    // Whether the transcript shows it now.
    static bool showsAnswer(AtspiClient& atspi, const QString& message);
    // The composer's message field once it takes typing: shown, enabled and editable.
    AtspiObject messageField(AtspiClient& atspi);
    // Clicks `field` until it has the keyboard focus, as a person waits for the caret before typing.
    bool focus(AtspiClient& atspi, XDesk& desk, const AtspiObject& field);
    // The control that holds the keyboard focus: the deepest focused object, or a null one.
    static AtspiObject focused(AtspiClient& atspi);
    // Clicks the showing object of that name and role with the pointer, as a person does.
    bool clickOn(AtspiClient& atspi, XDesk& desk, const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON);
    // Where `object` is once it has come to rest (the same in two looks in a row, as a person waits for
    // a sliding screen to stop before clicking); empty when it never does or is not on the screen.
    // Turns the wheel (`notches` a turn, over `at`) until `object` lies within `area`, waiting after each
    // turn until the content has moved.
    static bool scrollInto(AtspiClient& atspi, XDesk& desk, const AtspiObject& object, const QRect& area,
                           const std::function<QPoint()>& at, int notches);
    // Presses `key` until `reached` holds, waiting after each press until the focus has moved (a press
    // taken late must not be followed by one too many).
    static bool moveFocus(AtspiClient& atspi, XDesk& desk, Qt::Key key, const std::function<bool()>& reached, int presses);
    // The main window's local-access mode, as its menu reads it.
    QString accessMode(AtspiClient& atspi);
    // Waits for a showing button of that name; the accessible tree goes to the log when there is none.
    bool showing(AtspiClient& atspi, const QString& name);
    // The chooser titled `title` once it is up: a top-level window of its own, transient for a window
    // titled `asker`; 0 when none came (the windows then go to the log).
    WId chooser(XDesk& desk, const QString& title, const QString& asker);
    // The chooser's entry `name` once it is listed (a cell of that name, or a row with a label of it).
    AtspiObject entry(AtspiClient& atspi, const QString& name);
    // In the open chooser `window`: `names` chosen with the pointer (the first clicked, the others
    // Ctrl-clicked), then Return on the list; true once the chooser has gone.
    bool pickEntries(AtspiClient& atspi, XDesk& desk, WId window, const QStringList& names);
    // Presses `key` (with Shift when `shift`), then waits until `object` has the state `state`.
    bool pressUntil(AtspiClient& atspi, XDesk& desk, Qt::Key key, bool shift, const AtspiObject& object, AtspiStateType state);
    // Tab until the button `name` has the focus, then Space.
    bool tabToAndPress(AtspiClient& atspi, XDesk& desk, const QString& name);
    // A folder with a workspace folder, a README and notes.txt, which the application starts in (where
    // the choosers open).
    bool makeChooserFolder(QTemporaryDir& folder);
    // The states of `field` and of the application's windows, for a failure's message.
    static QString focusStates(AtspiClient& atspi, const AtspiObject& field);
    // The window titled `title` once it shows (0 when none did; why goes to the log): transient for
    // `asker`, wholly on the screen, and still in front of `asker` once a click on a corner of `asker`
    // that it leaves free has brought `asker` forward (under a window manager; on a bare X server
    // nothing moves).
    WId overItsAsker(XDesk& desk, const QString& title, WId asker);
    // The application's shown window titled `title`, waited for; 0 when none shows.
    WId shownWindow(XDesk& desk, const QString& title);
    // "Ask every time" from the main window's menu: the workspace folder's chooser takes the folder it
    // opens in (the application's working folder), then the confirmation enables the tools. `opened`
    // waits for each of the two windows by its title (0 when it never showed).
    bool askEveryTime(AtspiClient& atspi, XDesk& desk, const std::function<WId(const QString&)>& opened);
    // Brings up the quick-chat panel by its hot key, pressed again while the application has not
    // grabbed it yet; 0 when the panel never showed.
    WId quickChatPanel(XDesk& desk);

    // A slow application, above all the sanitized one on a busy machine, may stall its event loop for
    // seconds between opening a connection and writing its request into it (building the signed-in
    // window right after the sign-in does); the service's usual second of silence would then drop
    // the connection: the catalog's request fails with "The network connection was lost." and the
    // composer never sends. The service waits as long as the test does.
    // Set one by one: g++ takes a designated initializer that leaves members to their defaults for a
    // missing initializer (-Wmissing-field-initializers).
    qmdev::DevService m_service{[] {
        qmdev::DevServiceOptions options;
        options.requestWait = std::chrono::seconds(60);
        options.ioTimeout = std::chrono::seconds(60);
        return options;
    }()};
    QTemporaryDir m_bin;
    QProcessEnvironment m_environment;
    QProcess m_app;
    // The window's size that the keyboard test leaves and the pointer test finds again.
    static constexpr QSize keptSize{1100, 760};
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
    // A chooser test starts the application in a folder and with an environment of its own.
    m_app.setWorkingDirectory({});
    m_app.setProcessEnvironment(m_environment);
}

bool tst_EndToEnd::startApplication()
{
    m_app.start(applicationBinary(), {});
    if (!m_app.waitForStarted(10000))
        return false;
    const bool claimed = waitUntil([&] {
        return !running() || QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName).value();
    }, 60000) && running();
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

bool tst_EndToEnd::focus(AtspiClient& atspi, XDesk& desk, const AtspiObject& field)
{
    // A click may still land where a slow start had the field a moment before: click again where it
    // is now, until it says it has the focus.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QRect extents = atspi.extentsAtRest(field);
        if (!extents.isEmpty())
            desk.click(extents.center());
        if (waitUntil([&] { return atspi.states(field).has(ATSPI_STATE_FOCUSED); }, 30000))
            return true;
    }
    return false;
}

bool tst_EndToEnd::scrollInto(AtspiClient& atspi, XDesk& desk, const AtspiObject& object, const QRect& area,
                              const std::function<QPoint()>& at, int notches)
{
    for (int turn = 0; turn < 10; ++turn) {
        const QRect before = atspi.extentsAtRest(object);
        if (before.isEmpty() || area.contains(before.center()))
            return !before.isEmpty();
        desk.scroll(at(), notches);
        // Past the content's end nothing moves, and the next look gives up.
        if (!waitUntil([&] { return atspi.extents(object) != before; }, 30000))
            return false;
    }
    return area.contains(atspi.extentsAtRest(object).center());
}

bool tst_EndToEnd::moveFocus(AtspiClient& atspi, XDesk& desk, Qt::Key key, const std::function<bool()>& reached, int presses)
{
    for (int press = 0; press < presses && !reached(); ++press) {
        const AtspiObject before = focused(atspi);
        desk.press(key);
        if (!waitUntil([&] { return reached() || focused(atspi) != before; }, 30000))
            return false;
    }
    return reached();
}

bool tst_EndToEnd::clickOn(AtspiClient& atspi, XDesk& desk, const QString& name, AtspiRole role)
{
    const AtspiObject object = shown(atspi, name, role);
    if (object.isNull()) {
        qInfo().noquote() << "No" << name << "in" << atspi.outline(atspi.application());
        return false;
    }
    // Below the window's edge: scrolled to first, as a person does.
    const QRect window = atspi.extents(atspi.children(atspi.application()).value(0));
    if (!scrollInto(atspi, desk, object, window,
                    [&] { return QPoint(atspi.extents(object).center().x(), window.bottom() - 40); }, 3))
        return false;
    const QRect extents = atspi.extentsAtRest(object);
    if (extents.isEmpty())
        return false;
    desk.click(extents.center());
    return true;
}

QString tst_EndToEnd::accessMode(AtspiClient& atspi)
{
    const AtspiObject menu = shown(atspi, QStringLiteral("Local access"), ATSPI_ROLE_COMBO_BOX);
    return menu.isNull() ? QString() : atspi.text(menu).value_or(QString());
}

bool tst_EndToEnd::showing(AtspiClient& atspi, const QString& name)
{
    if (!shown(atspi, name).isNull())
        return true;
    qInfo().noquote() << "No" << name << "in" << atspi.outline(atspi.application());
    return false;
}

WId tst_EndToEnd::chooser(XDesk& desk, const QString& title, const QString& asker)
{
    WId found = 0;
    (void)waitUntil([&] {
        for (WId window : desk.windowsTitled(title)) {
            if (desk.isMapped(window))
                found = window;
        }
        return found != 0;
    }, 60000);
    if (!found) {
        qInfo().noquote() << "No chooser titled" << title << "among" << desk.stacking();
        return 0;
    }
    if (!desk.windowsTitled(asker).contains(desk.transientFor(found))) {
        qInfo().noquote() << "The chooser" << title << "is not transient for" << asker << "among" << desk.stacking();
        return 0;
    }
    return found;
}

AtspiObject tst_EndToEnd::entry(AtspiClient& atspi, const QString& name)
{
    // Qt's file dialog lists its entries in a table, one cell per column: the name's cell is the entry.
    return waitFor(atspi, [&](const AtspiObject& o) {
        const AtspiRole role = atspi.role(o);
        if (role != ATSPI_ROLE_TABLE_CELL && role != ATSPI_ROLE_TREE_ITEM && role != ATSPI_ROLE_LIST_ITEM)
            return false;
        if (!atspi.states(o).has(ATSPI_STATE_SHOWING))
            return false;
        if (atspi.name(o) == name)
            return true;
        const QList<AtspiObject> labels = atspi.children(o);
        return std::any_of(labels.begin(), labels.end(), [&](const AtspiObject& label) { return atspi.name(label) == name; });
    });
}

bool tst_EndToEnd::pickEntries(AtspiClient& atspi, XDesk& desk, WId window, const QStringList& names)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        const AtspiObject row = entry(atspi, names[i]);
        if (row.isNull()) {
            qInfo().noquote() << "No entry" << names[i] << "in" << atspi.outline(atspi.application());
            return false;
        }
        const QPoint at = atspi.extents(row).center();
        if (i == 0)
            desk.click(at);
        else
            desk.click(at, Qt::ControlModifier);
        if (!waitUntil([&] { return atspi.states(row).has(ATSPI_STATE_SELECTED); }, 30000)) {
            qInfo().noquote() << "Never chose" << names[i] << "in" << atspi.outline(atspi.application());
            return false;
        }
    }
    desk.press(Qt::Key_Return);
    return waitUntil([&] { return !desk.isMapped(window); }, 30000);
}

bool tst_EndToEnd::pressUntil(AtspiClient& atspi, XDesk& desk, Qt::Key key, bool shift, const AtspiObject& object,
                              AtspiStateType state)
{
    desk.press(key, shift ? Qt::ShiftModifier : Qt::NoModifier);
    if (waitUntil([&] { return atspi.states(object).has(state); }, 30000))
        return true;
    qInfo().noquote() << "Not" << atspi.name(object) << "after the key, in" << atspi.outline(atspi.application());
    return false;
}

bool tst_EndToEnd::tabToAndPress(AtspiClient& atspi, XDesk& desk, const QString& name)
{
    const AtspiObject button = shown(atspi, name);
    if (button.isNull()) {
        qInfo().noquote() << "No" << name << "in" << atspi.outline(atspi.application());
        return false;
    }
    if (!moveFocus(atspi, desk, Qt::Key_Tab, [&] { return atspi.states(button).has(ATSPI_STATE_FOCUSED); }, 8))
        return false;
    desk.press(Qt::Key_Space);
    return waitUntil([&] { return !atspi.states(button).has(ATSPI_STATE_SHOWING); }, 30000);
}

bool tst_EndToEnd::makeChooserFolder(QTemporaryDir& folder)
{
    QFile readme(folder.filePath(QStringLiteral("README")));
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("workspace")) || !readme.open(QIODevice::WriteOnly))
        return false;
    // Text without a file-name extension: the attachment chooser offers it too.
    readme.write("How to grow the garden.\n");
    QFile notes(folder.filePath(QStringLiteral("notes.txt")));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("Water on Tuesdays.\n") <= 0)
        return false;
    m_app.setWorkingDirectory(folder.path());
    return true;
}

AtspiObject tst_EndToEnd::answerTo(AtspiClient& atspi, const QString& message)
{
    // The built-in model echoes the message, a word an event.
    const QString answer = QStringLiteral("Echo: ") + message;
    return waitFor(atspi, [&](const AtspiObject& object) {
        return atspi.name(object).contains(answer) || atspi.text(object).value_or(QString()).contains(answer);
    });
}

bool tst_EndToEnd::showsAnswer(AtspiClient& atspi, const QString& message)
{
    const QString answer = QStringLiteral("Echo: ") + message;
    return !atspi.findAll(atspi.application(), [&](const AtspiObject& object) {
        return atspi.name(object).contains(answer) || atspi.text(object).value_or(QString()).contains(answer);
    }).isEmpty();
}

void tst_EndToEnd::signInByHandOff()
{
    // The reply's cost is shown under it when the preference asks for it.
    UserDefaults().setBool("showMessageCost", true);
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startApplication());
    QVERIFY(!storedToken().has_value());

    // The window carries the application's icon for the taskbar: the brand red beside the white mark.
    QImage icon;
    QVERIFY(waitUntil([&] {
        const QList<WId> windows = desk.shownWindowsOf(m_app.processId());
        return std::any_of(windows.begin(), windows.end(), [&](WId window) { return !(icon = desk.windowIcon(window)).isNull(); });
    }, 30000));
    QVERIFY2(icon.width() >= 48, qPrintable(QString::number(icon.width())));
    QCOMPARE(QColor(icon.pixel(icon.width() * 12 / 128, icon.height() / 2)), QColor(0xB0, 0x16, 0x1C));
    QCOMPARE(QColor(icon.pixel(icon.width() / 2, icon.height() / 2)), QColor(Qt::white));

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
    desk.press(Qt::Key_1, Qt::ControlModifier);
    QVERIFY2(!answerTo(again, message).isNull(), qPrintable(again.outline(again.application())));
    QVERIFY(m_service.requestCount() > opened);
}

// Signed in from the stored token: the settings screen opened with Ctrl+, and from the application
// menu, the Dark theme chosen there turning the window dark, and signing out from the Account section.
void tst_EndToEnd::settingsByKeyboardAndMenu()
{
    XDesk desk(XDesk::Delivery::unobserved);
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
    desk.press(Qt::Key_Comma, Qt::ControlModifier);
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
    const auto colourBeside = [&] { return desk.grab(QRect(beside, QSize(1, 1))).pixelColor(0, 0); };
    QVERIFY2(colourBeside().lightness() > 128, qPrintable(colourBeside().name()));
    QVERIFY(atspi.doAction(dark, QStringLiteral("Press")));
    QVERIFY2(waitUntil([&] { return colourBeside().lightness() < 64; }, 30000), qPrintable(colourBeside().name()));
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

// Signed in, with no tasks: every action of the scheduled-tasks screen taken with the pointer, as a
// person with a mouse does: "Create task" in the empty screen, the editor's fields and menus, the
// notification switch (no notification service runs: blocked), "Open Notification Settings" (this
// desktop's own, a stand-in that records its arguments), the blocked line gone once a service runs and
// the person comes back to the window; "Create", the row, "Edit", "Save", "Run now", "Pause", "Delete"
// and its confirmation.
void tst_EndToEnd::scheduledTasksByPointer()
{
    const QString settingsScript = m_bin.filePath(QStringLiteral("gnome-control-center"));
    QFile script(settingsScript);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/settings-opened\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment gnome = m_environment;
    gnome.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ubuntu:GNOME"));
    m_app.setProcessEnvironment(gnome);
    const auto restore = qScopeGuard([&] { m_app.setProcessEnvironment(m_environment); });

    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    // The showing, enabled control of that name and one of these roles.
    const auto control = [&](const QString& name, std::initializer_list<AtspiRole> roles) {
        const std::vector<AtspiRole> wanted(roles);
        return waitFor(atspi, [&](const AtspiObject& o) {
            if (atspi.name(o) != name || std::find(wanted.begin(), wanted.end(), atspi.role(o)) == wanted.end())
                return false;
            const AtspiStates states = atspi.states(o);
            return states.has(ATSPI_STATE_SHOWING) && states.has(ATSPI_STATE_ENABLED) && !atspi.extents(o).isEmpty();
        });
    };
    // A pointer click in the middle of it, once the wheel has brought it into the window.
    const auto click = [&](const QString& name, std::initializer_list<AtspiRole> roles = {ATSPI_ROLE_PUSH_BUTTON}) {
        const AtspiObject object = control(name, roles);
        if (object.isNull()) {
            qInfo().noquote() << "No" << name << "to click in" << outline();
            return false;
        }
        const QRect window = atspi.extents(atspi.children(atspi.application()).value(0));
        for (int turn = 0; turn < 40; ++turn) {
            const QRect at = atspi.extentsAtRest(object);
            int notches = 0;
            if (at.center().y() < window.top() + 60)
                notches = -1;
            else if (at.center().y() > window.bottom() - 20)
                notches = 1;
            else
                break;
            desk.scroll(window.center(), notches);
            if (!waitUntil([&] { return atspi.extents(object) != at; }, 30000))
                break;
        }
        const QRect at = atspi.extentsAtRest(object);
        if (at.isEmpty())
            return false;
        desk.click(at.center());
        return true;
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
    const auto showing = [&](const QString& name) {
        return !atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
            return atspi.name(o) == name && atspi.states(o).has(ATSPI_STATE_SHOWING);
        }).isEmpty();
    };

    // The empty screen's "Create task".
    QVERIFY(!messageField(atspi).isNull());
    QVERIFY(click(QStringLiteral("Scheduled tasks")));
    QVERIFY(click(QStringLiteral("Create task")));
    QVERIFY2(typeInto(QStringLiteral("Task name"), QStringLiteral("digest")), qPrintable(outline()));
    QVERIFY2(typeInto(QStringLiteral("Task prompt"), QStringLiteral("say good morning")), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Model"), {ATSPI_ROLE_COMBO_BOX}));
    QVERIFY(click(QStringLiteral("Echo"), {ATSPI_ROLE_MENU_ITEM}));
    // The menu gone before the next click: while it was still closing, a click on a busy machine went
    // to it, as a click outside that closes it, and not to the switch below.
    QVERIFY2(waitUntil([&] {
                 return atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
                            return atspi.role(o) == ATSPI_ROLE_MENU_ITEM && atspi.states(o).has(ATSPI_STATE_SHOWING);
                        }).isEmpty();
             }, 30000),
             qPrintable(outline()));

    // Notifications: no service runs, so they are blocked; the desktop's settings open with fixed
    // arguments; once a service runs, coming back to the window clears the line.
    QVERIFY(click(QStringLiteral("Notify when a run finishes"), {ATSPI_ROLE_CHECK_BOX, ATSPI_ROLE_TOGGLE_BUTTON}));
    QVERIFY2(waitUntil([&] {
                 const AtspiObject notify = control(QStringLiteral("Notify when a run finishes"), {ATSPI_ROLE_CHECK_BOX, ATSPI_ROLE_TOGGLE_BUTTON});
                 return !notify.isNull() && atspi.states(notify).has(ATSPI_STATE_CHECKED);
             }, 30000),
             "the click left \"Notify when a run finishes\" off");
    // The line comes below the switch, which may lie at the window's foot: there it is out of view
    // until the wheel brings it in, as it does for the button below it, and a label out of view is
    // neither showing nor visible to a screen reader. Shown is what has a place: a hidden one has none.
    const auto present = [&](const QString& name) {
        return !atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
            return atspi.name(o) == name && !atspi.extents(o).isEmpty();
        }).isEmpty();
    };
    QVERIFY2(waitUntil([&] { return present(QStringLiteral("Notifications are blocked.")); }, 30000), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Open Notification Settings")));
    QFile opened(m_bin.filePath(QStringLiteral("settings-opened")));
    QVERIFY2(waitUntil([&] { return opened.exists(); }, 30000), qPrintable(outline()));
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("notifications\n"));
    QProcess daemon;
    daemon.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                                      QStringLiteral("notification_daemon")});
    const auto stopDaemon = qScopeGuard([&] {
        daemon.terminate();
        daemon.waitForFinished(5000);
    });
    QVERIFY(waitUntil([&] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }, 30000));
    QTest::qWait(500);
    QVERIFY2(present(QStringLiteral("Notifications are blocked.")), "gone before the person came back");
    desk.focusElsewhere();
    // The person is away once the window knows it has lost the keyboard.
    QVERIFY2(waitUntil([&] {
        const QList<AtspiObject> windows = atspi.children(atspi.application());
        return std::none_of(windows.begin(), windows.end(), [&](const AtspiObject& window) {
            return atspi.states(window).has(ATSPI_STATE_ACTIVE);
        });
    }, 30000), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Task name"), {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT}));
    QVERIFY2(waitUntil([&] { return !present(QStringLiteral("Notifications are blocked.")); }, 30000), qPrintable(outline()));

    // Created: the detail shows it with its schedule's information tip, which the keyboard reaches.
    QVERIFY(click(QStringLiteral("Create")));
    QVERIFY2(!shown(atspi, QStringLiteral("Edit")).isNull(), qPrintable(outline()));
    const AtspiObject tip = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Schedule information") && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!tip.isNull(), qPrintable(outline()));
    QVERIFY(atspi.states(tip).has(ATSPI_STATE_FOCUSABLE));

    // The row, "Edit", a changed name, "Save".
    const AtspiObject row = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o).startsWith(QStringLiteral("digest, ")) && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!row.isNull(), qPrintable(outline()));
    desk.click(atspi.extents(row).center());
    QVERIFY(click(QStringLiteral("Edit")));
    QVERIFY2(typeInto(QStringLiteral("Task name"), QStringLiteral(" daily")), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Save")));
    QVERIFY2(waitUntil([&] { return showing(QStringLiteral("digest daily")); }, 30000), qPrintable(outline()));

    // "Run now": the run in the history.
    QVERIFY(click(QStringLiteral("Run now")));
    const AtspiObject run = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o).startsWith(QStringLiteral("Succeeded, ")) && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!run.isNull(), qPrintable(outline()));

    // "Pause", then "Delete" and its confirmation: the empty screen again.
    QVERIFY(click(QStringLiteral("Pause")));
    QVERIFY2(!shown(atspi, QStringLiteral("Resume")).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Delete")));
    QVERIFY(click(QStringLiteral("Delete task")));
    QVERIFY2(!control(QStringLiteral("Create task"), {ATSPI_ROLE_PUSH_BUTTON}).isNull(), qPrintable(outline()));
}

// Signed in: an agent made in the Agents section's editor by typing and saved with Ctrl+S, listed; a
// scheduled task made from it in the Scheduled tasks section, run now against the service, its run
// in the history with the saved chat it opens, paused, and deleted.
void tst_EndToEnd::agentAndScheduledTask()
{
    XDesk desk(XDesk::Delivery::unobserved);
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
    desk.press(Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(!shown(atspi, QStringLiteral("gardener")).isNull(), qPrintable(outline()));

    // The task, from the agent.
    QVERIFY(press(QStringLiteral("Scheduled tasks")));
    QVERIFY(press(QStringLiteral("Create task")));
    QVERIFY2(typeInto(QStringLiteral("Task name"), QStringLiteral("morning")), qPrintable(outline()));
    QVERIFY2(typeInto(QStringLiteral("Task prompt"), QStringLiteral("say hello")), qPrintable(outline()));
    QVERIFY(press(QStringLiteral("Run with: Agent"), {ATSPI_ROLE_RADIO_BUTTON}));
    QVERIFY(press(QStringLiteral("Agent"), {ATSPI_ROLE_COMBO_BOX}));
    QVERIFY(press(QStringLiteral("gardener"), {ATSPI_ROLE_MENU_ITEM}));
    desk.press(Qt::Key_S, Qt::ControlModifier);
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

// Signed in, on an X server without a window manager or compositor: the quick chat brought up by the
// hot key typed with Ctrl and Alt let go first (twice), drawn over what lies behind it, stopped by
// Escape and by Ctrl+. while an answer streams, and its "New chat" question in front of it, owned by
// it, with the main window open and then closed, clicked with the pointer: Escape and Return keep the
// conversation, Tab then Space discards it, and Tab then Return discards a draft.
void tst_EndToEnd::quickChatByKeysAndPointer()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) { return atspi.name(o) == QLatin1String("Sidebar"); }).isNull());
    QVERIFY(!messageField(atspi).isNull());
    const QString panelTitle = QStringLiteral("Quillmere quick chat");
    const QString question = QStringLiteral("Start a new quick chat?");
    const auto inPanel = [&](const AtspiObject& object) {
        for (AtspiObject at = atspi.parent(object); !at.isNull(); at = atspi.parent(at)) {
            if (atspi.name(at) == panelTitle)
                return true;
            if (atspi.role(at) == ATSPI_ROLE_APPLICATION)
                return false;
        }
        return false;
    };
    // A showing control of the panel; null when none shows within the wait.
    const auto panelControl = [&](const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON) {
        return waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == role && atspi.name(o) == name && atspi.states(o).has(ATSPI_STATE_SHOWING) && inPanel(o);
        });
    };
    const auto panelEditor = [&] {
        return waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.name(o) == QLatin1String("Message") && atspi.role(o) != ATSPI_ROLE_LABEL
                && atspi.states(o).has(ATSPI_STATE_SHOWING) && inPanel(o);
        });
    };
    const auto requested = [&] {
        QString paths;
        for (const auto& request : m_service.requests())
            paths += QString::fromStdString(request.method + ' ' + request.path + ' ' + std::to_string(request.status)) + QLatin1String("; ");
        return paths;
    };
    const auto lastChat = [&] {
        const auto chats = m_service.requests("POST", "/api/chat");
        return chats.empty() ? qmdev::RecordedRequest{} : chats.back();
    };
    const auto streams = [&] {
        const qmdev::RecordedRequest chat = lastChat();
        return QStringLiteral("%1 open; the last finished %2, closed by the application %3; %4")
            .arg(m_service.openChatStreams()).arg(chat.finished).arg(chat.closedByClient).arg(requested());
    };
    const QRect screen(0, 0, 1280, 1024);
    const QImage behind = desk.grab(screen);

    // The hot key brings the panel up with the keyboard in its editor. The application grabs it
    // once its window is up: a press before that is pressed again.
    const auto panelMapped = [&] {
        const QList<WId> panels = desk.windowsTitled(panelTitle);
        return panels.size() == 1 && desk.isMapped(panels.constFirst());
    };
    bool appeared = false;
    for (int attempt = 0; attempt < 4 && !appeared; ++attempt) {
        desk.pressLettingGoOfModifiersFirst(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
        appeared = waitUntil(panelMapped, 30000);
    }
    QVERIFY2(appeared, qPrintable(outline()));
    const WId panel = desk.windowsTitled(panelTitle).constFirst();
    AtspiObject editor = panelEditor();
    QVERIFY2(!editor.isNull(), qPrintable(outline()));
    QVERIFY(waitUntil([&] { return atspi.states(editor).has(ATSPI_STATE_FOCUSED); }, 30000));

    // Drawn, corners and all, though no compositor shows a transparent window through.
    const QRect frame = desk.frame(panel);
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    QImage shot;
    int changed = 0;
    (void)waitUntil([&] {
        shot = desk.grab(frame);
        changed = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x)
                changed += shot.pixel(x, y) != behind.pixel(frame.x() + x, frame.y() + y);
        }
        return changed > frame.width() * frame.height() / 100;
    }, 30000);
    if (const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR"); !directory.isEmpty()) {
        QDir().mkpath(directory);
        shot.save(QDir(directory).filePath(QStringLiteral("QuickChatPanel-Light-bare-x-server.png")));
    }
    QVERIFY2(changed > frame.width() * frame.height() / 100, qPrintable(QString::number(changed)));
    // The card's own colour reaches the window's corner: no black or see-through square.
    const QColor inside = shot.pixelColor(frame.width() / 2, 4);
    const QColor corner = shot.pixelColor(3, 3);
    QVERIFY2(inside.lightness() > 200 && corner == inside, qPrintable(inside.name() + QLatin1Char(' ') + corner.name()));

    // A long answer, stopped by Escape while it streams, which also hides the panel.
    qmdev::ChatRound held;
    held.text = {"Here is ", "the start ", "of a long answer"};
    held.holdBeforeEvent = 2;
    m_service.queueChatRounds({held});
    desk.type(QStringLiteral("hello"));
    QVERIFY(waitUntil([&] { return atspi.text(editor) == QLatin1String("hello"); }, 30000));
    // The service holds the answer for a minute at most: no slow look through the whole tree then.
    desk.press(Qt::Key_Return);
    QVERIFY2(waitUntil([&] { return m_service.openChatStreams() == 1; }, 30000), qPrintable(streams()));
    desk.press(Qt::Key_Escape);
    QVERIFY2(waitUntil([&] { return !desk.isMapped(panel); }, 30000), "Escape did not hide the panel");
    // Stopped, the turn gives its prompt back to the editor; only then is the answer let go, or it
    // could reach its end before the application, slowed down, hangs up.
    QVERIFY2(waitUntil([&] { return atspi.text(editor).value_or(QString()).contains(QLatin1String("hello")); }, 30000),
             qPrintable(atspi.text(editor).value_or(QStringLiteral("(no text)")) + QStringLiteral("; ") + streams()));
    m_service.releaseHeldStreams();
    QVERIFY(waitUntil([&] { return lastChat().finished; }, 30000));
    QVERIFY2(lastChat().closedByClient, qPrintable(QStringLiteral("Escape did not stop the answer: ") + streams()));

    // The hot key, Ctrl and Alt let go first again: the panel comes back, its editor has the keyboard.
    desk.pressLettingGoOfModifiersFirst(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY2(waitUntil([&] { return desk.isMapped(panel); }, 30000), "the second hot key press was lost");
    QVERIFY2(!panelControl(QStringLiteral("Send message")).isNull(), qPrintable(outline()));
    editor = panelEditor();
    QVERIFY(waitUntil([&] { return atspi.states(editor).has(ATSPI_STATE_FOCUSED); }, 30000));
    // (The stopped turn's prompt came back into the editor; the typing goes in before it.)
    desk.type(QStringLiteral("more"));
    QVERIFY2(waitUntil([&] { return atspi.text(editor).value_or(QString()).startsWith(QLatin1String("more")); }, 30000),
             qPrintable(atspi.text(editor).value_or(QStringLiteral("(no text)")) + QLatin1Char(' ') + focusStates(atspi, editor)));

    // Ctrl+. stops the next one; the panel stays.
    m_service.queueChatRounds({held});
    desk.press(Qt::Key_Return);
    QVERIFY2(waitUntil([&] { return m_service.openChatStreams() == 1; }, 30000), qPrintable(streams()));
    desk.press(Qt::Key_Period, Qt::ControlModifier);
    QVERIFY2(!panelControl(QStringLiteral("Send message")).isNull(), qPrintable(outline()));
    QVERIFY(desk.isMapped(panel));
    m_service.releaseHeldStreams();
    QVERIFY(waitUntil([&] { return lastChat().finished; }, 30000));
    QVERIFY2(lastChat().closedByClient, qPrintable(QStringLiteral("Ctrl+. did not stop the answer: ") + streams()));

    // "New chat", clicked: its question in front of the panel, owned by it, with the main window
    // open and then closed (which must stay closed).
    QList<WId> mains = desk.windowsTitled(QStringLiteral("Quillmere"));
    mains.removeIf([&](WId window) { return !desk.isMapped(window); });
    QCOMPARE(mains.size(), 1);
    const WId main = mains.constFirst();
    // "New quick chat" clicked: its question, once the server shows it (0 where it does not come).
    const auto askNewChat = [&]() -> WId {
        const AtspiObject newChat = panelControl(QStringLiteral("New quick chat"));
        if (newChat.isNull())
            return 0;
        desk.click(atspi.extents(newChat).center());
        const auto shown = [&] {
            const auto titled = desk.windowsTitled(question);
            return titled.size() == 1 && desk.isMapped(titled.constFirst());
        };
        return waitUntil(shown, 30000) ? desk.windowsTitled(question).constFirst() : 0;
    };
    for (const bool mainOpen : {true, false}) {
        if (!mainOpen) {
            desk.askToClose(main);
            QVERIFY(waitUntil([&] { return !desk.isMapped(main); }, 30000));
        }
        const WId asked = askNewChat();
        QVERIFY2(asked, qPrintable(outline()));
        QCOMPARE(desk.transientFor(asked), panel);
        QVERIFY2(desk.stackingIndex(asked) > desk.stackingIndex(panel), qPrintable(desk.stacking()));
        QCOMPARE(desk.isMapped(main), mainOpen);
        const AtspiObject heading = waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.name(o) == question && atspi.role(o) != ATSPI_ROLE_DIALOG && atspi.role(o) != ATSPI_ROLE_WINDOW
                && atspi.role(o) != ATSPI_ROLE_FRAME && atspi.states(o).has(ATSPI_STATE_SHOWING);
        });
        QVERIFY2(!heading.isNull(), qPrintable(outline()));
        if (const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR"); !directory.isEmpty()) {
            desk.grab(frame.united(desk.frame(asked)).intersected(screen))
                .save(QDir(directory).filePath(QStringLiteral("QuickChatPanel-Light-new-chat-question-%1.png")
                                                   .arg(mainOpen ? QLatin1String("main-open") : QLatin1String("main-closed"))));
        }
        // The keyboard starts on "Cancel", the answer that loses nothing.
        const AtspiObject cancel = waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.name(o) == QLatin1String("Cancel")
                && atspi.states(o).has(ATSPI_STATE_SHOWING) && atspi.states(o).has(ATSPI_STATE_FOCUSED);
        });
        QVERIFY2(!cancel.isNull(), qPrintable(outline()));
        // Escape and Return keep the conversation.
        desk.press(mainOpen ? Qt::Key_Escape : Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));
        QVERIFY(waitUntil([&] {
            return !atspi.find(atspi.application(), ATSPI_ROLE_LIST, QStringLiteral("Quick chat transcript")).isNull();
        }, 30000));
        QVERIFY(desk.isMapped(panel));
        QCOMPARE(desk.isMapped(main), mainOpen);
    }
    // Tab moves the keyboard to "Discard", and Space presses it: the quick chat starts over. Then, with
    // a draft typed, Tab and Return: Return presses the answer the person moved to, as Space does.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        if (key == Qt::Key_Return) {
            editor = panelEditor();
            QVERIFY2(!editor.isNull(), qPrintable(outline()));
            desk.click(atspi.extents(editor).center());
            desk.type(QStringLiteral("draft"));
            QVERIFY2(waitUntil([&] { return atspi.text(editor) == QLatin1String("draft"); }, 30000),
                     qPrintable(atspi.text(editor).value_or(QStringLiteral("(no text)"))));
        }
        const WId asked = askNewChat();
        QVERIFY2(asked, qPrintable(outline()));
        desk.press(Qt::Key_Tab);
        QVERIFY2(!waitFor(atspi, [&](const AtspiObject& o) {
                     return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.name(o) == QLatin1String("Discard")
                         && atspi.states(o).has(ATSPI_STATE_FOCUSED);
                 }).isNull(),
                 qPrintable(outline()));
        desk.press(key);
        QVERIFY2(waitUntil([&] { return !desk.isMapped(asked); }, 30000), key == Qt::Key_Return ? "Return did not press \"Discard\"" : "");
        QVERIFY(waitUntil([&] {
            const AtspiObject transcript = atspi.find(atspi.application(), ATSPI_ROLE_LIST, QStringLiteral("Quick chat transcript"));
            return transcript.isNull() || !atspi.states(transcript).has(ATSPI_STATE_SHOWING);
        }, 30000));
        QVERIFY(waitUntil([&] {
            const AtspiObject startedOver = panelEditor();
            return !startedOver.isNull() && atspi.text(startedOver).value_or(QStringLiteral("?")).isEmpty();
        }, 30000));
        QVERIFY(desk.isMapped(panel));
    }
}

AtspiObject tst_EndToEnd::focused(AtspiClient& atspi)
{
    // Every focus scope on the way to the focused control says it is focused too: the deepest wins.
    const QList<AtspiObject> all = atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
        const AtspiStates states = atspi.states(o);
        return states.has(ATSPI_STATE_FOCUSED) && states.has(ATSPI_STATE_SHOWING);
    });
    return all.isEmpty() ? AtspiObject{} : all.constLast();
}

// Signed in, by the keyboard alone, reading after each key which control has the focus: one Tab cycle
// visits every control once in the order they are drawn (the saved chats one stop), from the first
// control of the window when nothing has the focus; the message sent by keys, saved with Ctrl+S,
// reopened with Ctrl+1; with the sidebar hidden the menu opens with F10; Escape from the settings
// gives the focus back; Ctrl+W closes the window and Ctrl+Q ends the application.
void tst_EndToEnd::keyboardOnly()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    QVERIFY2(!messageField(atspi).isNull(), qPrintable(outline()));
    QVERIFY(waitUntil([&] { return m_service.requestCount("GET", "/api/chats") > 0; }, 60000));
    // The control that has the focus once it settles, as "(none)", "(unnamed)" or its name; `last` keeps
    // its name ("" for none).
    QString last;
    QString lastShown = QStringLiteral("(none)");
    // Waits until the focus is where `accept` takes it, the same in three looks in a row (the focus
    // passes through none while it moves); the bound only ends a wait that went wrong.
    const auto settledOn = [&](const char* step, const std::function<bool(const QString&)>& accept) {
        QString name;
        QString shown;
        AtspiObject now;
        QString previous;
        int same = 0;
        const bool rested = waitUntil([&] {
            now = focused(atspi);
            name = now.isNull() ? QString() : atspi.name(now);
            shown = now.isNull() ? QStringLiteral("(none)") : name.isEmpty() ? QStringLiteral("(unnamed)") : name;
            same = shown == previous ? same + 1 : 1;
            previous = shown;
            return same >= 3 && accept(shown);
        }, 60000);
        if (!rested)
            qWarning().noquote() << step << ": the focus did not settle as expected; it is on" << shown;
        if (!now.isNull() && name.isEmpty())
            qWarning().noquote() << step << ": an unnamed control has the focus:" << atspi.roleName(now);
        last = name;
        lastShown = shown;
        return shown;
    };
    // After a key that moves the focus: on another control than before.
    const auto settled = [&](const char* step) {
        const QString before = lastShown;
        return settledOn(step, [&](const QString& shown) { return shown != before; });
    };
    const auto key = [&](Qt::Key which, const char* step) {
        desk.press(which);
        return settled(step);
    };

    // Nothing has the focus at first; the first Tab starts at the window's first control.
    QCOMPARE(settledOn("start", [](const QString& shown) { return shown == QLatin1String("(none)"); }), QStringLiteral("(none)"));
    QCOMPARE(key(Qt::Key_Tab, "first Tab"), QStringLiteral("Hide sidebar"));

    // Three chats, each typed in the composer (reached by Tab), sent with Return and saved with Ctrl+S.
    const QString message = QStringLiteral("typed by keys");
    const QStringList messages{QStringLiteral("first by keys"), QStringLiteral("second by keys"), message};
    for (const QString& text : messages) {
        for (int step = 0; step < 40 && last != QLatin1String("Message"); ++step)
            key(Qt::Key_Tab, "Tab to the composer");
        QCOMPARE(last, QStringLiteral("Message"));
        desk.type(text);
        QVERIFY2(waitUntil([&] { return atspi.text(messageField(atspi)) == text; }, 30000), qPrintable(text));
        // Once the chat can send (its model is known).
        QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.name(o) == QLatin1String("Send message")
                && atspi.states(o).has(ATSPI_STATE_ENABLED);
        }).isNull());
        desk.press(Qt::Key_Return);
        QVERIFY2(!answerTo(atspi, text).isNull(), qPrintable(outline()));
        const std::size_t saved = m_service.savedChatCount();
        desk.press(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return m_service.savedChatCount() == saved + 1; }, 60000));
        QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.name(o) == QLatin1String("Saved") && atspi.states(o).has(ATSPI_STATE_SHOWING);
        }).isNull());
        if (text == message)
            break;
        // A new chat gives the focus to nothing new: it stays in the composer, or, where that was
        // rebuilt, nowhere, and then Tab starts at the top.
        desk.press(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return !showsAnswer(atspi, text); }, 30000));
        const QString afterNew = settledOn("Ctrl+N", [](const QString& shown) {
            return shown == QLatin1String("(none)") || shown == QLatin1String("Message");
        });
        QVERIFY2(afterNew == QLatin1String("(none)") || afterNew == QLatin1String("Message"), qPrintable(afterNew));
        if (afterNew == QLatin1String("(none)"))
            QCOMPARE(key(Qt::Key_Tab, "Tab after Ctrl+N"), QStringLiteral("Hide sidebar"));
    }
    QVERIFY(waitUntil([&] {
        return atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.actions(o).contains(QStringLiteral("Rename"));
        }).size() >= 3;
    }, 30000));

    // One cycle from the composer: every control once, back at the composer; the saved chats are one
    // stop.
    QStringList cycle{last};
    for (int step = 0; step < 60; ++step) {
        const QString name = key(Qt::Key_Tab, "Tab");
        if (name == cycle.constFirst())
            break;
        QVERIFY2(!cycle.contains(name), qPrintable(cycle.join(QStringLiteral(" → ")) + QStringLiteral(" → ") + name));
        cycle << name;
    }
    const QString order = cycle.join(QStringLiteral(" → "));
    QCOMPARE(last, QStringLiteral("Message"));
    QVERIFY2(!cycle.contains(QStringLiteral("(unnamed)")) && !cycle.contains(QStringLiteral("(none)")), qPrintable(order));
    // The saved chats' rows (the earlier cases of this test leave chats of their own in the list).
    QStringList rows;
    for (const AtspiObject& row : atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
             return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.actions(o).contains(QStringLiteral("Rename"));
         }))
        rows << atspi.name(row);
    const qsizetype chats = std::count_if(cycle.begin(), cycle.end(), [&](const QString& name) { return rows.contains(name); });
    QVERIFY2(chats == 1, qPrintable(order));
    // In the order drawn: the sidebar's header, its rows and its account button, then the chat's
    // header and composer.
    const QStringList landmarks{QStringLiteral("Hide sidebar"), QStringLiteral("Application menu"),
                                QStringLiteral("New chat"), QStringLiteral("Agents"), QStringLiteral("Account menu"),
                                QStringLiteral("Attach text files")};
    qsizetype at = -1;
    for (const QString& landmark : landmarks) {
        const qsizetype found = cycle.indexOf(landmark);
        QVERIFY2(found > at, qPrintable(landmark + QStringLiteral(" out of order: ") + order));
        at = found;
    }



    // A draft, then Ctrl+N: "Keep this chat?" opens on its default button, each button listed once;
    // Escape cancels, and the draft is cleared by keys.
    desk.type(QStringLiteral("draft"));
    desk.press(Qt::Key_N, Qt::ControlModifier);
    QVERIFY2(!shown(atspi, QStringLiteral("Discard")).isNull(), qPrintable(outline()));
    QCOMPARE(settled("Keep this chat?"), QStringLiteral("Save chat"));
    const AtspiObject question = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Keep this chat?") && atspi.role(o) == ATSPI_ROLE_FRAME;
    });
    QVERIFY2(!question.isNull(), qPrintable(outline()));
    QStringList answers;
    for (const AtspiObject& button : atspi.findAll(question, [&](const AtspiObject& o) { return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON; }))
        answers << atspi.name(button);
    QCOMPARE(answers, (QStringList{QStringLiteral("Save chat"), QStringLiteral("Discard"), QStringLiteral("Cancel")}));
    desk.press(Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return atspi.find(atspi.application(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Discard")).isNull(); }, 30000));
    QCOMPARE(settled("Escape from the question"), QStringLiteral("Message"));
    desk.press(Qt::Key_A, Qt::ControlModifier);
    desk.press(Qt::Key_Backspace);
    const AtspiObject composer = messageField(atspi);
    QVERIFY(waitUntil([&] { return atspi.text(composer).value_or(QStringLiteral("?")).isEmpty(); }, 30000));

    // A new chat, then Ctrl+1 opens the first saved chat, the last one saved.
    desk.press(Qt::Key_N, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return !showsAnswer(atspi, message); }, 30000));
    desk.press(Qt::Key_1, Qt::ControlModifier);
    QVERIFY2(!answerTo(atspi, message).isNull(), qPrintable(outline()));

    // The sidebar hidden: F10 opens the application menu, Escape closes it onto its button.
    desk.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(waitUntil([&] {
        const AtspiObject sidebar = atspi.find(atspi.application(), QStringLiteral("Sidebar"));
        return sidebar.isNull() || !atspi.states(sidebar).has(ATSPI_STATE_SHOWING);
    }, 30000));
    // F10 opens the menu on screen, the header's, once the window takes commands again (not while the
    // saved chat is still opening).
    QVERIFY2(!waitFor(atspi, [&](const AtspiObject& o) {
        const AtspiStates states = atspi.states(o);
        return atspi.role(o) == ATSPI_ROLE_COMBO_BOX && atspi.name(o) == QLatin1String("Application menu")
            && states.has(ATSPI_STATE_SHOWING) && states.has(ATSPI_STATE_ENABLED);
    }).isNull(), qPrintable(outline()));
    desk.press(Qt::Key_F10);
    const AtspiObject about = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == ATSPI_ROLE_MENU_ITEM && atspi.name(o) == QLatin1String("About Quillmere")
            && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!about.isNull(), qPrintable(outline()));
    QVERIFY(!settled("F10").startsWith(QLatin1Char('(')));
    QCOMPARE(key(Qt::Key_Escape, "Escape from the menu"), QStringLiteral("Application menu"));

    // Settings with Ctrl+, and back with Escape: the focus returns where it was.
    desk.press(Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY2(!shown(atspi, QStringLiteral("Back to Quillmere")).isNull(), qPrintable(outline()));
    QVERIFY(!settled("Ctrl+,").startsWith(QLatin1Char('(')));
    QCOMPARE(key(Qt::Key_Escape, "Escape from the settings"), QStringLiteral("Application menu"));

    // Resized (as a window manager does), then Ctrl+W closes the window; the application runs on and a
    // launch brings the window back, as large as it was left.
    // The main window, while it is on screen.
    const auto mainWindow = [&] {
        for (const AtspiObject& window : atspi.children(atspi.application())) {
            if (atspi.name(window) == QLatin1String("Quillmere") && atspi.states(window).has(ATSPI_STATE_SHOWING))
                return window;
        }
        return AtspiObject{};
    };
    const auto windowSize = [&] {
        const AtspiObject window = mainWindow();
        return window.isNull() ? QSize() : atspi.extents(window).size();
    };
    QList<WId> mains = desk.windowsTitled(QStringLiteral("Quillmere"));
    mains.removeIf([&](WId window) { return !desk.isMapped(window); });
    QVERIFY(!mains.isEmpty());
    desk.resize(mains.constFirst(), keptSize);
    QVERIFY2(waitUntil([&] { return windowSize() == keptSize; }, 30000), qPrintable(QString::number(windowSize().width())));
    // (Closing the window writes its frame, however soon after the change.)
    desk.press(Qt::Key_W, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return mainWindow().isNull(); }, 30000));
    QVERIFY(running());
    QCOMPARE(launchAgain({}), 0);
    QVERIFY2(!messageField(atspi).isNull(), qPrintable(outline()));
    QCOMPARE(windowSize(), keptSize);

    // Ctrl+Q ends it, with nothing to ask: the chat is saved.
    desk.press(Qt::Key_Tab);
    (void)settledOn("Tab before Ctrl+Q", [](const QString& shown) { return !shown.startsWith(QLatin1Char('(')); });
    desk.press(Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(m_app.waitForFinished(30000));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

// Signed in, by the pointer alone, each control clicked where it is drawn: the window opens as large as
// the last run left it; the application menu shows all of itself, "Quit Quillmere" included; a message
// sent and saved with "Save chat"; a saved chat opened from the sidebar, and its rename sheet opened from
// the row's menu by the secondary button; the pencil opens an editor that takes what is typed next; Copy
// and Retry on the reply.
void tst_EndToEnd::pointerOnly()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    const AtspiObject field = messageField(atspi);
    QVERIFY2(!field.isNull(), qPrintable(outline()));
    QVERIFY(waitUntil([&] { return m_service.requestCount("GET", "/api/chats") > 0; }, 60000));
    // The window is as large as the last run left it (the keyboard test, when it ran first).
    if (UserDefaults().string("windowFrame QuillmereMain").has_value()) {
        const AtspiObject window = atspi.find(atspi.application(), ATSPI_ROLE_FRAME, QStringLiteral("Quillmere"));
        QVERIFY(!window.isNull());
        QCOMPARE(atspi.extents(window).size(), keptSize);
    }
    // The pointer rests on the control a moment (the action rows show on hover), then clicks it.
    const auto clickOn = [&](const AtspiObject& object) {
        const QRect extents = object.isNull() ? QRect() : atspi.extentsAtRest(object);
        if (extents.isEmpty())
            return false;
        desk.moveTo(extents.center());
        QTest::qWait(200);
        desk.click(extents.center());
        return true;
    };
    const auto showing = [&](const QString& name, AtspiRole role) {
        return waitFor(atspi, [&](const AtspiObject& o) {
            const AtspiStates states = atspi.states(o);
            return atspi.role(o) == role && atspi.name(o) == name && states.has(ATSPI_STATE_SHOWING)
                && states.has(ATSPI_STATE_ENABLED);
        });
    };

    // The application menu: every row within the open menu; when its rows (the saved chats among
    // them) outgrow the window, it fills the room down to the window's edge and the wheel brings
    // the last row into it.
    QVERIFY(clickOn(shown(atspi, QStringLiteral("Application menu"), ATSPI_ROLE_COMBO_BOX)));
    const AtspiObject quit = shown(atspi, QStringLiteral("Quit Quillmere"), ATSPI_ROLE_MENU_ITEM);
    QVERIFY2(!quit.isNull(), qPrintable(outline()));
    const AtspiObject popup = shown(atspi, QStringLiteral("Application menu"), ATSPI_ROLE_POPUP_MENU);
    QVERIFY2(!popup.isNull(), qPrintable(outline()));
    const QRect menuArea = atspi.extents(popup);
    const QString placement = QStringLiteral("menu %1,%2 %3x%4; quit at %5,%6")
        .arg(menuArea.x()).arg(menuArea.y()).arg(menuArea.width()).arg(menuArea.height())
        .arg(atspi.extents(quit).x()).arg(atspi.extents(quit).y());
    if (!menuArea.contains(atspi.extents(quit))) {
        const AtspiObject frame = atspi.find(atspi.application(), ATSPI_ROLE_FRAME, QStringLiteral("Quillmere"));
        QVERIFY(!frame.isNull());
        QVERIFY2(menuArea.bottom() >= atspi.extents(frame).bottom() - 48, qPrintable(placement));
        for (int turn = 0; turn < 10 && !menuArea.contains(atspi.extentsAtRest(quit)); ++turn) {
            const QRect before = atspi.extents(quit);
            desk.scroll(menuArea.center(), 3);
            QVERIFY2(waitUntil([&] { return atspi.extents(quit) != before; }, 30000), qPrintable(placement));
        }
    }
    QVERIFY2(menuArea.contains(atspi.extents(quit)), qPrintable(placement));
    desk.press(Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return atspi.find(atspi.application(), ATSPI_ROLE_MENU_ITEM, QStringLiteral("Quit Quillmere")).isNull(); }, 30000));

    // A message typed and sent, then "Save chat".
    QVERIFY2(focus(atspi, desk, field), qPrintable(focusStates(atspi, field)));
    const QString message = QStringLiteral("sent by pointer");
    desk.type(message);
    QVERIFY(waitUntil([&] { return atspi.text(field) == message; }, 30000));
    QVERIFY(clickOn(showing(QStringLiteral("Send message"), ATSPI_ROLE_PUSH_BUTTON)));
    QVERIFY2(!answerTo(atspi, message).isNull(), qPrintable(outline()));
    const std::size_t saved = m_service.savedChatCount();
    QVERIFY(clickOn(showing(QStringLiteral("Save chat"), ATSPI_ROLE_PUSH_BUTTON)));
    QVERIFY(waitUntil([&] { return m_service.savedChatCount() == saved + 1; }, 60000));

    // "New chat", then the saved chat from the sidebar's list.
    QVERIFY(clickOn(showing(QStringLiteral("New chat"), ATSPI_ROLE_PUSH_BUTTON)));
    QVERIFY(waitUntil([&] { return !showsAnswer(atspi, message); }, 30000));
    const AtspiObject row = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi.actions(o).contains(QStringLiteral("Rename"))
            && atspi.name(o).contains(QStringLiteral("pointer")) && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(clickOn(row), qPrintable(outline()));
    QVERIFY2(!answerTo(atspi, message).isNull(), qPrintable(outline()));
    // The secondary button on the row: its menu, whose "Rename…" renames that chat.
    desk.click(atspi.extents(row).center(), Qt::RightButton);
    QVERIFY2(clickOn(showing(QStringLiteral("Rename\u2026"), ATSPI_ROLE_MENU_ITEM)), qPrintable(outline()));
    const AtspiObject titleField = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Chat title") && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!titleField.isNull(), qPrintable(outline()));
    QCOMPARE(atspi.text(titleField).value_or(QString()), atspi.name(row));
    QVERIFY(clickOn(showing(QStringLiteral("Cancel"), ATSPI_ROLE_PUSH_BUTTON)));
    QVERIFY(waitUntil([&] { return !atspi.states(titleField).has(ATSPI_STATE_SHOWING); }, 30000));

    // The pencil: its editor takes the keys typed right after the click.
    const AtspiObject bubble = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QStringLiteral("You: ") + message && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY(!bubble.isNull());
    desk.moveTo(atspi.extents(bubble).center());
    QVERIFY(clickOn(showing(QStringLiteral("Edit message"), ATSPI_ROLE_PUSH_BUTTON)));
    const AtspiObject editor = waitFor(atspi, [&](const AtspiObject& o) {
        const AtspiStates states = atspi.states(o);
        return atspi.name(o) == QLatin1String("Edit message") && states.has(ATSPI_STATE_EDITABLE) && states.has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!editor.isNull(), qPrintable(outline()));
    desk.type(QStringLiteral("zz"));
    QVERIFY2(waitUntil([&] { return atspi.text(editor).value_or(QString()).contains(QStringLiteral("zz")); }, 30000),
             qPrintable(atspi.text(editor).value_or(QStringLiteral("(no text)"))));
    QVERIFY(clickOn(showing(QStringLiteral("Cancel"), ATSPI_ROLE_PUSH_BUTTON)));

    // Copy and Retry on the reply, shown while the pointer is over it.
    const AtspiObject reply = answerTo(atspi, message);
    desk.moveTo(atspi.extents(reply).center());
    const AtspiObject copyButton = showing(QStringLiteral("Copy response"), ATSPI_ROLE_PUSH_BUTTON);
    QVERIFY(clickOn(copyButton));
    // The button says so for two seconds: it is read alone, quickly, and not by a walk through the tree.
    QVERIFY2(waitUntil([&] { return atspi.name(copyButton) == QLatin1String("Response copied"); }, 30000),
             qPrintable(outline()));
    // A screen reader copies the reply by its named action.
    const AtspiObject replyItem = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Quillmere response") && atspi.actions(o).contains(QStringLiteral("Copy"));
    });
    QVERIFY2(!replyItem.isNull(), qPrintable(outline()));
    const std::size_t asked = m_service.requestCount();
    desk.moveTo(atspi.extents(answerTo(atspi, message)).center());
    QVERIFY(clickOn(showing(QStringLiteral("Retry response"), ATSPI_ROLE_PUSH_BUTTON)));
    QVERIFY(waitUntil([&] { return m_service.requestCount() > asked; }, 30000));
    QVERIFY2(!answerTo(atspi, message).isNull(), qPrintable(outline()));
}

// A start that fails (an address the client refuses) shows why, and the application menu and the
// window's keys still work: F10 opens the menu with "Quit Quillmere", and closing the window with
// Ctrl+W ends the process, which without a model has no other way to be reached.
void tst_EndToEnd::startupFailure()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("QUILLMERE_BASE_URL"), QStringLiteral("ftp://example.invalid"));
    m_app.setProcessEnvironment(environment);
    const bool started = startApplication();
    m_app.setProcessEnvironment(m_environment);
    QVERIFY(started);
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const AtspiObject menu = shown(atspi, QStringLiteral("Application menu"), ATSPI_ROLE_COMBO_BOX);
    QVERIFY2(!menu.isNull(), qPrintable(atspi.outline(atspi.application())));
    // It says which address it could not use and where that was set.
    const AtspiObject said = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o).contains(QStringLiteral("\u201Cftp://example.invalid\u201D comes from the environment variable QUILLMERE_BASE_URL."));
    });
    QVERIFY2(!said.isNull(), qPrintable(atspi.outline(atspi.application())));
    desk.press(Qt::Key_F10);
    QVERIFY2(!shown(atspi, QStringLiteral("Quit Quillmere"), ATSPI_ROLE_MENU_ITEM).isNull(), qPrintable(atspi.outline(atspi.application())));
    desk.press(Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return atspi.find(atspi.application(), ATSPI_ROLE_MENU_ITEM, QStringLiteral("Quit Quillmere")).isNull(); }, 30000));
    desk.press(Qt::Key_W, Qt::ControlModifier);
    QVERIFY(m_app.waitForFinished(30000));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

// Signed in, with no desktop portal: each chooser opened with the pointer is a titled window of its own,
// transient for the window that asked; files are chosen with the pointer or the keys, folders with the
// keys, and what was chosen shows on the screen that asked.
void tst_EndToEnd::fileChoosers()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    const QString main = QStringLiteral("Quillmere");
    QVERIFY(!messageField(atspi).isNull());

    // The composer's paperclip: two files by Ctrl-click, two chips of the chat.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach text files")));
    WId window = chooser(desk, QStringLiteral("Attach files"), main);
    QVERIFY(window);
    QVERIFY(pickEntries(atspi, desk, window, {QStringLiteral("README"), QStringLiteral("notes.txt")}));
    QVERIFY(showing(atspi, QStringLiteral("Remove attachment README")));
    QVERIFY(showing(atspi, QStringLiteral("Remove attachment notes.txt")));

    // "Ask every time" without a project: the folder chooser takes the folder it shows, then the
    // confirmation.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Local access"), ATSPI_ROLE_COMBO_BOX));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Ask every time"), ATSPI_ROLE_MENU_ITEM));
    window = chooser(desk, QStringLiteral("Choose a workspace folder"), main);
    QVERIFY(window);
    QVERIFY(tabToAndPress(atspi, desk, QStringLiteral("Use folder as workspace")));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Enable tools")));
    QVERIFY(waitUntil([&] { return accessMode(atspi) == QLatin1String("Ask every time"); }, 30000));

    // The bug report's files, by keys, in a chooser over the sheet: one Tab to the list, Down chooses
    // its first file, Shift+Down the next too, Return attaches both. Then the sheet is cancelled.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Account menu"), ATSPI_ROLE_COMBO_BOX));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Report a bug"), ATSPI_ROLE_MENU_ITEM));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach files\u2026")));
    window = chooser(desk, QStringLiteral("Attach files to the bug report"), QStringLiteral("Report a bug"));
    QVERIFY(window);
    const AtspiObject notes = entry(atspi, QStringLiteral("notes.txt"));
    const AtspiObject readme = entry(atspi, QStringLiteral("README"));
    QVERIFY2(!notes.isNull() && !readme.isNull(), qPrintable(outline()));
    desk.press(Qt::Key_Tab);
    QVERIFY(pressUntil(atspi, desk, Qt::Key_Down, false, notes, ATSPI_STATE_SELECTED));
    QVERIFY(pressUntil(atspi, desk, Qt::Key_Down, true, readme, ATSPI_STATE_SELECTED));
    QVERIFY(atspi.states(notes).has(ATSPI_STATE_SELECTED));
    desk.press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return !desk.isMapped(window); }, 30000));
    for (const QString& name : {QStringLiteral("README, "), QStringLiteral("notes.txt, ")}) {
        QVERIFY2(!waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_LIST_ITEM && atspi.name(o).startsWith(name);
        }).isNull(), qPrintable(outline()));
    }
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Cancel")));
    QVERIFY(waitUntil([&] { return desk.windowsTitled(QStringLiteral("Report a bug")).isEmpty(); }, 30000));

    // A new project's files and folder: the folder highlighted by the keys (Tab to the list, Space
    // chooses the entry there, Shift+Tab back to the name field, which names it) is the one taken.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Projects")));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Create project")));
    // Where the folder's button is before the files come: their chips, placed above it, move it down.
    const AtspiObject chooseFolder = shown(atspi, QStringLiteral("Choose folder\u2026"));
    QVERIFY(!chooseFolder.isNull());
    const QRect folderButtonAlone = atspi.extentsAtRest(chooseFolder);
    QVERIFY(!folderButtonAlone.isEmpty());
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Add files\u2026")));
    window = chooser(desk, QStringLiteral("Attach files"), main);
    QVERIFY(window);
    QVERIFY(pickEntries(atspi, desk, window, {QStringLiteral("README"), QStringLiteral("notes.txt")}));
    QVERIFY(showing(atspi, QStringLiteral("Remove README")));
    QVERIFY(showing(atspi, QStringLiteral("Remove notes.txt")));
    // The chips are in the page before its next layout places them and moves the button down: on a
    // busy machine two looks could both find the button where it was, and the click missed it there.
    QVERIFY2(waitUntil([&] { return atspi.extents(chooseFolder) != folderButtonAlone; }, 30000),
             qPrintable(outline()));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Choose folder\u2026")));
    window = chooser(desk, QStringLiteral("Choose a workspace folder"), main);
    QVERIFY(window);
    const AtspiObject workspace = entry(atspi, QStringLiteral("workspace"));
    QVERIFY2(!workspace.isNull(), qPrintable(outline()));
    desk.press(Qt::Key_Tab);
    QVERIFY(pressUntil(atspi, desk, Qt::Key_Space, false, workspace, ATSPI_STATE_SELECTED));
    const AtspiObject nameField = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.role(o) == ATSPI_ROLE_TEXT && atspi.text(o) == QStringLiteral("workspace");
    });
    QVERIFY2(!nameField.isNull(), qPrintable(outline()));
    QVERIFY(pressUntil(atspi, desk, Qt::Key_Tab, true, nameField, ATSPI_STATE_FOCUSED));
    desk.press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return !desk.isMapped(window); }, 30000));
    QVERIFY(showing(atspi, QStringLiteral("Change folder\u2026")));

    QVERIFY(running());
}

// The choosers need none of Qt Quick's dialog modules, which may be missing (here their libraries are
// broken): each chooser button still opens a chooser, Escape closes it, no screen says it could not,
// and nothing crashes.
void tst_EndToEnd::choosersNeedNoQmlDialogs()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    // Each library an empty file first on the library path: a module that needs one cannot load.
    QTemporaryDir libraries;
    for (const char* name : {"libQt6LabsFolderListModel.so.6", "libQt6QuickDialogs2.so.6",
                             "libQt6QuickDialogs2QuickImpl.so.6", "libQt6QuickDialogs2Utils.so.6"}) {
        QFile library(libraries.filePath(QString::fromLatin1(name)));
        QVERIFY(library.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    m_app.setProcessEnvironment(environment);
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const QString main = QStringLiteral("Quillmere");
    const auto opensAndCloses = [&](const QString& title) {
        const WId window = chooser(desk, title, main);
        // Escape once the chooser has the keys, as a person waits for it.
        if (!window || !waitUntil([&] { return desk.inputFocus() == window; }, 30000))
            return false;
        desk.press(Qt::Key_Escape);
        return waitUntil([&] { return !desk.isMapped(window); }, 30000);
    };
    QVERIFY(!messageField(atspi).isNull());

    QVERIFY(clickOn(atspi, desk, QStringLiteral("Local access"), ATSPI_ROLE_COMBO_BOX));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Ask every time"), ATSPI_ROLE_MENU_ITEM));
    QVERIFY(opensAndCloses(QStringLiteral("Choose a workspace folder")));
    QCOMPARE(accessMode(atspi), QStringLiteral("Off"));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach text files")));
    QVERIFY(opensAndCloses(QStringLiteral("Attach files")));

    QVERIFY(clickOn(atspi, desk, QStringLiteral("Projects")));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Create project")));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Add files\u2026")));
    QVERIFY(opensAndCloses(QStringLiteral("Attach files")));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Choose folder\u2026")));
    QVERIFY(opensAndCloses(QStringLiteral("Choose a workspace folder")));
    QVERIFY(atspi.findAll(atspi.application(), [&](const AtspiObject& o) {
        return atspi.name(o).contains(QStringLiteral("Couldn\u2019t open a file chooser"));
    }).isEmpty());
    QVERIFY(running());
}

// A session whose desktop portal offers its file chooser: the application uses the portal's chooser,
// and what it chose becomes a chip.
void tst_EndToEnd::desktopFileChooser()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    const QString readme = QUrl::fromLocalFile(folder.filePath(QStringLiteral("README"))).toString();
    QProcess portal;
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                  QStringLiteral(QM_TEST_DATA_DIR "/portal-file-chooser.py"), QStringLiteral("--parameters"),
                  QStringLiteral("{\"uris\": [\"%1\"]}").arg(readme)});
    QVERIFY(portal.waitForStarted());
    const auto stopPortal = qScopeGuard([&] {
        portal.terminate();
        portal.waitForFinished();
    });
    QVERIFY(waitUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
    }, 60000));
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    QVERIFY(!messageField(atspi).isNull());
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach text files")));
    QVERIFY(showing(atspi, QStringLiteral("Remove attachment README")));
    // Qt's own chooser never came up.
    const QList<WId> qtChoosers = desk.windowsTitled(QStringLiteral("Attach files"));
    QVERIFY(std::none_of(qtChoosers.begin(), qtChoosers.end(), [&](WId window) { return desk.isMapped(window); }));
}

// The bug report with a file chosen in its chooser, closed each way in turn in one run (Cancel, Escape,
// after the send, the window's close), each report after the one before: once the sheet's window is
// gone the application runs on. Then, with the chooser open over a new report, the application is
// ended and ends cleanly.
void tst_EndToEnd::bugReportClosesWithAFile()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    const QString sheet = QStringLiteral("Report a bug");
    QVERIFY(!messageField(atspi).isNull());
    const auto openReport = [&] {
        return clickOn(atspi, desk, QStringLiteral("Account menu"), ATSPI_ROLE_COMBO_BOX)
            && clickOn(atspi, desk, sheet, ATSPI_ROLE_MENU_ITEM)
            && clickOn(atspi, desk, QStringLiteral("Attach files\u2026"));
    };
    for (const QString& how : {QStringLiteral("Cancel"), QStringLiteral("Escape"), QStringLiteral("Send"),
                               QStringLiteral("window's close")}) {
        QVERIFY2(openReport(), qPrintable(how));
        // The file: clicked, then Return.
        const AtspiObject notes = entry(atspi, QStringLiteral("notes.txt"));
        QVERIFY2(!notes.isNull(), qPrintable(outline()));
        desk.click(atspi.extents(notes).center());
        QVERIFY(waitUntil([&] {
            const AtspiStates states = atspi.states(notes);
            return states.has(ATSPI_STATE_SELECTED) || states.has(ATSPI_STATE_FOCUSED);
        }, 30000));
        desk.press(Qt::Key_Return);
        QVERIFY2(!waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_LIST_ITEM && atspi.name(o).startsWith(QStringLiteral("notes.txt, "));
        }).isNull(), qPrintable(outline()));
        const QList<WId> sheets = desk.windowsTitled(sheet);
        QCOMPARE(sheets.size(), 1);
        if (how == QLatin1String("Cancel")) {
            QVERIFY(clickOn(atspi, desk, QStringLiteral("Cancel")));
        } else if (how == QLatin1String("Escape")) {
            QVERIFY(waitUntil([&] { return desk.inputFocus() == sheets.first(); }, 30000));
            desk.press(Qt::Key_Escape);
        } else if (how == QLatin1String("Send")) {
            const AtspiObject description = waitFor(atspi, [&](const AtspiObject& o) {
                return atspi.name(o) == QLatin1String("Describe the bug") && atspi.role(o) != ATSPI_ROLE_LABEL
                    && atspi.states(o).has(ATSPI_STATE_EDITABLE) && atspi.states(o).has(ATSPI_STATE_SHOWING);
            });
            QVERIFY2(!description.isNull() && focus(atspi, desk, description), qPrintable(outline()));
            desk.type(QStringLiteral("it breaks"));
            QVERIFY(clickOn(atspi, desk, QStringLiteral("Send report")));
        } else {
            desk.askToClose(sheets.first());
        }
        // The sheet's window is destroyed (its deferred delete has run), and the application lives.
        QVERIFY2(waitUntil([&] { return desk.windowsTitled(sheet).isEmpty() || !running(); }, 60000), qPrintable(how));
        QVERIFY2(running(), qPrintable(how));
    }
    QCOMPARE(m_service.bugReports().size(), std::size_t(1));

    // The chooser open over a new report when the application is told to end.
    QVERIFY(openReport());
    QVERIFY(!entry(atspi, QStringLiteral("notes.txt")).isNull());
    m_app.terminate();
    QVERIFY(m_app.waitForFinished(60000));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

// The window closed by the window manager's close button: the application stays, and says so once.
void tst_EndToEnd::closingTheWindowKeepsTheApplication()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QVERIFY(startApplication());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    // Signed in or not (an earlier test may have left a token), the window is up.
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) {
                 return atspi.role(o) == ATSPI_ROLE_FRAME && atspi.states(o).has(ATSPI_STATE_SHOWING);
             }).isNull());
    const qint64 logged = QFileInfo(logPath()).size();
    // Its shown windows asked to close, as a window manager's close button does.
    const QList<WId> shownWindows = desk.shownWindowsOf(m_app.processId());
    for (const WId window : shownWindows)
        desk.askToClose(window);
    QCOMPARE(shownWindows.size(), 1);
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

WId tst_EndToEnd::shownWindow(XDesk& desk, const QString& title)
{
    WId found = 0;
    (void)waitUntil([&] {
        for (const WId window : desk.shownWindowsOf(m_app.processId())) {
            if (desk.title(window) == title)
                found = window;
        }
        return found != 0;
    }, 60000);
    if (!found)
        qInfo().noquote() << "No window titled" << title << "among" << desk.stacking();
    return found;
}

bool tst_EndToEnd::askEveryTime(AtspiClient& atspi, XDesk& desk, const std::function<WId(const QString&)>& opened)
{
    if (!clickOn(atspi, desk, QStringLiteral("Local access"), ATSPI_ROLE_COMBO_BOX)
        || !clickOn(atspi, desk, QStringLiteral("Ask every time"), ATSPI_ROLE_MENU_ITEM))
        return false;
    const WId folders = opened(QStringLiteral("Choose a workspace folder"));
    if (!folders || !clickOn(atspi, desk, QStringLiteral("Use folder as workspace"))
        || !waitUntil([&] { return !desk.isMapped(folders); }, 30000))
        return false;
    return opened(QStringLiteral("Enable local tools?")) && clickOn(atspi, desk, QStringLiteral("Enable tools"))
        && waitUntil([&] { return accessMode(atspi) == QLatin1String("Ask every time"); }, 30000);
}

WId tst_EndToEnd::quickChatPanel(XDesk& desk)
{
    const QString title = QStringLiteral("Quillmere quick chat");
    const auto shown = [&] {
        const QList<WId> panels = desk.windowsTitled(title);
        return panels.size() == 1 && desk.isMapped(panels.constFirst());
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        desk.pressLettingGoOfModifiersFirst(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
        if (waitUntil(shown, 30000))
            return desk.windowsTitled(title).constFirst();
    }
    return 0;
}

WId tst_EndToEnd::overItsAsker(XDesk& desk, const QString& title, WId asker)
{
    const WId asked = shownWindow(desk, title);
    if (!asked)
        return 0;
    const auto place = [](const QRect& frame) {
        return QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    };
    if (desk.transientFor(asked) != asker) {
        qInfo().noquote() << title << "is transient for" << desk.transientFor(asked) << "and not for" << asker << "among"
                          << desk.stacking();
        return 0;
    }
    const QRect screen(0, 0, 1280, 1024);
    // Wholly on the screen, once the window manager (if any) has placed it.
    QRect frame;
    if (!waitUntil([&] { return screen.contains(frame = desk.frame(asked)); }, 30000)) {
        qInfo().noquote() << title << "lies at" << place(frame) << "beyond the screen," << place(screen);
        return 0;
    }
    // A point of the asker that the asked window leaves free, clicked (or, where it covers the asker, a
    // point of the window the asker belongs to): that window is blocked while it waits for the answer, so
    // only the window manager hears the click and brings it forward, in front of every other window of
    // the application but those that name it as their owner.
    WId clicked = asker;
    QPoint free;
    while (clicked && free.isNull()) {
        const QRect under = desk.frame(clicked);
        for (int row = 1; row < 8 && free.isNull(); ++row) {
            for (int column = 1; column < 8 && free.isNull(); ++column) {
                const QPoint at(under.x() + under.width() * column / 8, under.y() + under.height() * row / 8);
                const bool covered = frame.contains(at) || (clicked != asker && desk.frame(asker).contains(at));
                if (!covered && screen.contains(at))
                    free = at;
            }
        }
        if (free.isNull())
            clicked = desk.transientFor(clicked);
    }
    if (free.isNull()) {
        qInfo().noquote() << title << "at" << place(frame) << "leaves no point of its asker free:" << desk.stacking();
        return 0;
    }
    desk.click(free);
    const auto broughtForward = [&] {
        const int index = desk.stackingIndex(clicked);
        const QList<WId> others = desk.shownWindowsOf(m_app.processId());
        return std::all_of(others.begin(), others.end(), [&](WId other) {
            for (WId owner = other; owner; owner = desk.transientFor(owner)) {
                if (owner == clicked)
                    return true;
            }
            return desk.stackingIndex(other) < index;
        });
    };
    // (What the test sends next, closing the window, reaches the application after the click.)
    if (!waitUntil(broughtForward, 30000) || !desk.waitForPointer()) {
        qInfo().noquote() << "A click did not bring" << desk.title(clicked) << "in front of the windows not its own:"
                          << desk.stacking();
        return 0;
    }
    if (desk.stackingIndex(asked) < desk.stackingIndex(asker) || desk.stackingIndex(asker) < desk.stackingIndex(clicked)) {
        qInfo().noquote() << title << "went behind the window that asked:" << desk.stacking();
        return 0;
    }
    return asked;
}

// Every window the application opens over another, as the X server has it: transient for the window
// that asked, wholly on the screen, and still in front of that window once a click on that window has
// brought it forward: the About box, a question of the main window, the bug report and its file
// chooser, the workspace folder's chooser and the local tools' confirmation, the approval window, and
// the quick-chat panel's quit question with the panel at the foot of the screen. Run on the bare X
// server, where the application's own placement is all there is, and again under a window manager
// (openbox), which keeps a window in front of the one it names as its owner.
void tst_EndToEnd::windowsOverTheirAskers()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    m_app.setWorkingDirectory(folder.path());
    // The quick-chat panel where the person left it: its lower-left corner at the foot of the screen.
    UserDefaults().setString(std::string(ui::QuickChatController::positionKey), "{405, 1024}");
    const auto forgetPanelPlace = qScopeGuard([] { UserDefaults().remove(std::string(ui::QuickChatController::positionKey)); });
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    QVERIFY(!messageField(atspi).isNull());
    const WId main = shownWindow(desk, QStringLiteral("Quillmere"));
    QVERIFY(main);

    // "About Quillmere" from the application menu.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Application menu"), ATSPI_ROLE_COMBO_BOX));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("About Quillmere"), ATSPI_ROLE_MENU_ITEM));
    WId asked = overItsAsker(desk, QStringLiteral("About Quillmere"), main);
    QVERIFY(asked);
    desk.askToClose(asked);
    QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));

    // A question: a new chat over a draft asks whether to keep it. Its close is its "Cancel". (The
    // field is looked up again: the composer may have been made anew as the window took its size.)
    AtspiObject field = messageField(atspi);
    QVERIFY(focus(atspi, desk, field));
    desk.type(QStringLiteral("draft"));
    QVERIFY(waitUntil([&] { return atspi.text(field) == QLatin1String("draft"); }, 30000));
    desk.press(Qt::Key_N, Qt::ControlModifier);
    asked = overItsAsker(desk, QStringLiteral("Keep this chat?"), main);
    QVERIFY(asked);
    desk.askToClose(asked);
    QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));

    // The bug report, and its file chooser over it.
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Account menu"), ATSPI_ROLE_COMBO_BOX));
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Report a bug"), ATSPI_ROLE_MENU_ITEM));
    const WId report = overItsAsker(desk, QStringLiteral("Report a bug"), main);
    QVERIFY(report);
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach files\u2026")));
    asked = overItsAsker(desk, QStringLiteral("Attach files to the bug report"), report);
    QVERIFY(asked);
    desk.askToClose(asked);
    QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));
    desk.askToClose(report);
    QVERIFY(waitUntil([&] { return !desk.isMapped(report); }, 30000));

    // "Ask every time": the workspace folder's chooser, then the confirmation.
    QVERIFY(askEveryTime(atspi, desk, [&](const QString& title) { return overItsAsker(desk, title, main); }));

    // The approval window of a file the model asks to read. Its close denies.
    qmdev::ChatRound reading;
    reading.toolCalls = {{"call_readme", "read_file", R"({"path":"README"})"}};
    m_service.queueChatRounds({reading});
    field = messageField(atspi);
    QVERIFY(focus(atspi, desk, field));
    desk.press(Qt::Key_Return);
    asked = overItsAsker(desk, QStringLiteral("Allow read_file?"), main);
    QVERIFY2(asked, qPrintable(outline()));
    desk.askToClose(asked);
    QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));

    // The quick chat at the foot of the screen with a draft of its own: Ctrl+Q there asks whether to
    // quit without it, over the panel, which stays above the other windows. Its close is its "Cancel":
    // the application runs on.
    const WId panel = quickChatPanel(desk);
    QVERIFY2(panel, qPrintable(desk.stacking()));
    const auto atTheFoot = [&] { return desk.frame(panel).bottom() == 1023; };
    QVERIFY(waitUntil(atTheFoot, 30000));
    const AtspiObject panelEditor = waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Message") && atspi.role(o) != ATSPI_ROLE_LABEL
            && atspi.states(o).has(ATSPI_STATE_FOCUSED) && atspi.states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!panelEditor.isNull(), qPrintable(outline()));
    desk.type(QStringLiteral("hello"));
    QVERIFY(waitUntil([&] { return atspi.text(panelEditor) == QLatin1String("hello"); }, 30000));
    desk.press(Qt::Key_Q, Qt::ControlModifier);
    asked = overItsAsker(desk, QStringLiteral("Quit with unsaved quick chat changes?"), panel);
    QVERIFY(asked);
    QVERIFY2(atTheFoot(), qPrintable(desk.stacking()));
    QVERIFY2(desk.states(asked).contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(desk.states(asked).join(u' ')));
    desk.askToClose(asked);
    QVERIFY(waitUntil([&] { return !desk.isMapped(asked); }, 30000));
    QVERIFY(desk.isMapped(panel));
    QVERIFY(running());
}

// A web address whose host reads as a well-known one, as the person meets it. With web fetch on and
// local access "Ask every time", the model reads a file (allowed by a click on "Allow once") and then
// asks to fetch https://аррӏе.com/, in Cyrillic letters: now local data may leave in the address. The
// approval window says, read as an alert, that this host is fetched as xn--80ak6aa92e.com; Escape
// denies, and the model is told the fetch was denied.
void tst_EndToEnd::lookAlikeHostToApprove()
{
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    UserDefaults().setBool(std::string(WebToolSettings::fetchKey), true);
    const auto fetchOff = qScopeGuard([] { UserDefaults().remove(std::string(WebToolSettings::fetchKey)); });
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    const auto outline = [&] { return atspi.outline(atspi.application()); };
    QVERIFY(!messageField(atspi).isNull());
    QVERIFY(askEveryTime(atspi, desk, [&](const QString& title) { return shownWindow(desk, title); }));

    qmdev::ChatRound reading;
    reading.toolCalls = {{"call_readme", "read_file", R"({"path":"README"})"}};
    qmdev::ChatRound fetching;
    fetching.toolCalls = {{"call_fetch", "web_fetch", "{\"url\":\"https://\u0430\u0440\u0440\u04CF\u0435.com/\"}"}};
    m_service.queueChatRounds({reading, fetching});
    const AtspiObject field = messageField(atspi);
    QVERIFY(focus(atspi, desk, field));
    desk.type(QStringLiteral("garden"));
    QVERIFY(waitUntil([&] { return atspi.text(field) == QLatin1String("garden"); }, 30000));
    desk.press(Qt::Key_Return);

    // "Allow once" takes a click only once it is armed, a moment after the window shows.
    QVERIFY2(shownWindow(desk, QStringLiteral("Allow read_file?")), qPrintable(outline()));
    QVERIFY(!waitFor(atspi, [&](const AtspiObject& o) {
        return atspi.name(o) == QLatin1String("Allow once") && atspi.states(o).has(ATSPI_STATE_ENABLED);
    }).isNull());
    QVERIFY(clickOn(atspi, desk, QStringLiteral("Allow once")));

    const WId approval = shownWindow(desk, QStringLiteral("Allow web_fetch?"));
    QVERIFY2(approval, qPrintable(outline()));
    const QString written = QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.com");
    QVERIFY2(!shown(atspi, QStringLiteral("Address: https://") + written + QLatin1Char('/'), ATSPI_ROLE_LABEL).isNull(),
             qPrintable(outline()));
    const AtspiObject notice = shown(atspi, QStringLiteral("Not a plain ASCII host: ") + written
                                                + QStringLiteral(" is fetched as xn--80ak6aa92e.com"), ATSPI_ROLE_ALERT);
    QVERIFY2(!notice.isNull(), qPrintable(outline()));
    QVERIFY(desk.frame(approval).contains(atspi.extentsAtRest(notice)));

    QVERIFY2(waitUntil([&] { return desk.inputFocus() == approval; }, 30000), qPrintable(desk.stacking()));
    desk.press(Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return !desk.isMapped(approval); }, 30000));
    // The next request tells the model; the fetch was never made.
    std::string told;
    QVERIFY2(waitUntil([&] {
        const auto chats = m_service.requests("POST", "/api/chat");
        const auto body = nlohmann::json::parse(chats.empty() ? std::string() : chats.back().body, nullptr, false);
        if (!body.is_object() || !body.contains("messages") || body["messages"].empty())
            return false;
        const auto& last = body["messages"].back();
        if (last.value("tool_call_id", "") != "call_fetch")
            return false;
        told = last.value("content", "");
        return true;
    }, 30000), qPrintable(outline()));
    QVERIFY2(told.find("\"denied\"") != std::string::npos, told.c_str());
}

void tst_EndToEnd::quitFromEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::addRow("the About box") << QStringLiteral("About Quillmere");
    QTest::addRow("the bug report") << QStringLiteral("Report a bug");
    QTest::addRow("the bug report's file chooser") << QStringLiteral("Attach files to the bug report");
    QTest::addRow("the quick-chat panel") << QStringLiteral("Quillmere quick chat");
}

// Ctrl+Q, pressed in each kind of window the application opens while that window has the keyboard
// (the file chooser with the keyboard in its name field), ends the application: with nothing unsaved,
// its quit asks nothing.
void tst_EndToEnd::quitFromEveryWindow()
{
    QFETCH(QString, window);
    XDesk desk(XDesk::Delivery::unobserved);
    QVERIFY2(desk.isOpen(), "no X display");
    QTemporaryDir folder;
    QVERIFY(makeChooserFolder(folder));
    m_app.setWorkingDirectory(folder.path());
    QVERIFY(startSignedIn());
    AtspiClient atspi;
    QVERIFY2(atspi.start(m_app.processId()), qPrintable(atspi.error()));
    QVERIFY(!messageField(atspi).isNull());
    WId shown = 0;
    if (window == QLatin1String("About Quillmere")) {
        QVERIFY(clickOn(atspi, desk, QStringLiteral("Application menu"), ATSPI_ROLE_COMBO_BOX));
        QVERIFY(clickOn(atspi, desk, window, ATSPI_ROLE_MENU_ITEM));
        shown = shownWindow(desk, window);
    } else if (window == QLatin1String("Quillmere quick chat")) {
        shown = quickChatPanel(desk);
    } else {
        QVERIFY(clickOn(atspi, desk, QStringLiteral("Account menu"), ATSPI_ROLE_COMBO_BOX));
        QVERIFY(clickOn(atspi, desk, QStringLiteral("Report a bug"), ATSPI_ROLE_MENU_ITEM));
        if (window != QLatin1String("Report a bug")) {
            QVERIFY(shownWindow(desk, QStringLiteral("Report a bug")));
            QVERIFY(clickOn(atspi, desk, QStringLiteral("Attach files\u2026")));
        }
        shown = shownWindow(desk, window);
    }
    QVERIFY(shown);
    QVERIFY2(waitUntil([&] { return desk.inputFocus() == shown; }, 30000), qPrintable(desk.stacking()));
    if (window == QLatin1String("Attach files to the bug report")) {
        const AtspiObject name = waitFor(atspi, [&](const AtspiObject& o) {
            return atspi.role(o) == ATSPI_ROLE_TEXT && atspi.states(o).has(ATSPI_STATE_FOCUSED);
        });
        QVERIFY2(!name.isNull(), qPrintable(atspi.outline(atspi.application())));
    }
    desk.press(Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(m_app.waitForFinished(30000));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"

// test-needs: secret-service
// test-needs: desktop
// The agents and projects sections of the real binary, signed in against the development service,
// taken with the pointer as a person takes them: every click is a button press on the X server
// (XTest) at the place the screen reader says the control is, so a control drawn under another or
// not laid out fails. Empty, each section's "Create" opens its editor; an agent and a project are
// made there (the project's instructions typed after one Tab from its name); filled, a row shows its
// details and Edit, Duplicate, Delete (and Cancel in its question), New chat and Use in chat each do
// their part, and so does the header's new-item button; the "Local data" menu opens inside the window and Return in the legacy import's question
// cancels it. Started a second time over the same data, a chosen agent shows its details, and the
// agent and the project are deleted by the pointer. With QM_SCREENSHOT_DIR set, the screen is saved
// with the menu open, with the import's question and with the agent chosen after the second start.

#include "AppBinary.h"
#include "common/ServiceFixture.h"
#include "common/app/AtspiClient.h"
#include "common/app/XDesk.h"

#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <DevService.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

using namespace qm;
using namespace qm::test;

class tst_CollectionsByPointer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void agentsAndProjects();

private:
    bool start();
    bool running() const { return m_app.state() == QProcess::Running; }
    QString logPath() const { return m_bin.filePath(QStringLiteral("application.log")); }
    static bool waitUntil(const std::function<bool()>& done, int milliseconds);
    AtspiObject waitFor(const std::function<bool(const AtspiObject&)>& match);
    // The showing control of that name and role, once it is enabled.
    AtspiObject control(const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON);
    // Clicks the middle of the showing, enabled control of that name and role.
    bool click(const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON);
    // Whether a showing object of that name and role is there (looked for once).
    bool showing(const QString& name, AtspiRole role);
    // Waits until no showing object of that name and role is left.
    bool gone(const QString& name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON);
    // Clicks the editable field of that name until it has the keyboard, then types `text` into it.
    bool typeInto(const QString& name, const QString& text);
    // Where `object` is once it has come to rest (the same in two looks in a row, as a person waits for
    // a sliding screen to stop before clicking); empty when it never does or is not on the screen.
    // The main window's place on the screen.
    QRect mainWindow();
    QString outline() { return m_atspi ? m_atspi->outline(m_atspi->application()) : QString(); }
    // With QM_SCREENSHOT_DIR set, the screen as it is, as CollectionsByPointer-<state>.png there.
    static void shoot(const QString& state);

    // Set one by one: g++ takes a designated initializer that leaves members to their defaults for a
    // missing initializer (-Wmissing-field-initializers).
    qmdev::DevService m_service{[] {
        qmdev::DevServiceOptions options;
        options.requestWait = std::chrono::seconds(60);
        options.ioTimeout = std::chrono::seconds(60);
        return options;
    }()};
    QTemporaryDir m_bin;
    QProcess m_app;
    XDesk m_desk{XDesk::Delivery::unobserved};
    std::optional<AtspiClient> m_atspi;
};

void tst_CollectionsByPointer::initTestCase()
{
    QVERIFY2(m_desk.isOpen(), "no X display");
    startAndWait(m_service);
    QVERIFY(m_bin.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMERE_BASE_URL"), QString::fromStdString(m_service.baseUrl()));
#ifdef QM_SANITIZED_APPLICATION
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:fast_unwind_on_malloc=1"));
#endif
    m_app.setProcessEnvironment(environment);
    m_app.setStandardErrorFile(logPath(), QIODevice::Append);
    // The animated background costs processor time here and is shown by the views' own tests.
    UserDefaults().setBool("showAurora", false);

    // Signed in: a token the service issued, in the keyring where the application looks for it.
    const ServerOrigin origin(QUrl(QString::fromStdString(m_service.baseUrl())));
    const auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); };
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"),
                QStringLiteral("--label=Quillmere sign-in token (%1)").arg(QString::fromStdString(origin.key())),
                QStringLiteral("xdg:schema"), QStringLiteral("com.quillmere.Quillmere.GenericPassword"),
                QStringLiteral("service"), text(KeychainTokenStore::applicationService), QStringLiteral("account"),
                text(KeychainTokenStore::legacyAccountName) + QLatin1Char('|') + QString::fromStdString(origin.key())});
    const std::string token = m_service.issueToken();
    tool.write(token.data(), qint64(token.size()));
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAllStandardError().constData());
}

void tst_CollectionsByPointer::cleanup()
{
    if (QTest::currentTestFailed()) {
        QFile log(logPath());
        if (log.open(QIODevice::ReadOnly))
            qInfo().noquote() << "The application's log:\n" << log.readAll().right(20000);
    }
    m_atspi.reset();
    if (running()) {
        m_app.terminate();
        if (!m_app.waitForFinished(10000))
            m_app.kill();
        m_app.waitForFinished(5000);
    }
}

bool tst_CollectionsByPointer::start()
{
    m_atspi.reset();
    m_app.start(applicationBinary(), {});
    if (!m_app.waitForStarted(10000))
        return false;
    if (!waitUntil([&] {
            return !running() || QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName).value();
        }, 60000) || !running())
        return false;
    m_atspi.emplace();
    if (!m_atspi->start(m_app.processId())) {
        qWarning().noquote() << m_atspi->error();
        return false;
    }
    // Signed in, the window shows the sidebar.
    return !waitFor([&](const AtspiObject& o) { return m_atspi->name(o) == QLatin1String("Sidebar"); }).isNull();
}

bool tst_CollectionsByPointer::waitUntil(const std::function<bool()>& done, int milliseconds)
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

AtspiObject tst_CollectionsByPointer::waitFor(const std::function<bool(const AtspiObject&)>& match)
{
    AtspiObject found;
    // Generous: each look walks the whole tree over the bus, and the sanitized build is slow.
    (void)waitUntil([&] {
        const QList<AtspiObject> all = m_atspi->findAll(m_atspi->application(), match);
        if (!all.isEmpty())
            found = all.constFirst();
        return !found.isNull();
    }, 60000);
    return found;
}

AtspiObject tst_CollectionsByPointer::control(const QString& name, AtspiRole role)
{
    return waitFor([&](const AtspiObject& o) {
        if (m_atspi->role(o) != role || m_atspi->name(o) != name)
            return false;
        const AtspiStates states = m_atspi->states(o);
        return states.has(ATSPI_STATE_SHOWING) && states.has(ATSPI_STATE_ENABLED) && !m_atspi->extents(o).isEmpty();
    });
}

bool tst_CollectionsByPointer::click(const QString& name, AtspiRole role)
{
    const AtspiObject found = control(name, role);
    if (found.isNull()) {
        qInfo().noquote() << "No" << name << "to click in" << outline();
        return false;
    }
    // Below (or above) the window's edge in a scrolled form: the wheel brings it in, as a person does.
    AtspiObject frame = found;
    while (!frame.isNull() && m_atspi->role(frame) != ATSPI_ROLE_FRAME)
        frame = m_atspi->parent(frame);
    const QRect window = frame.isNull() ? QRect() : m_atspi->extents(frame);
    for (int notch = 0; notch < 30 && window.isValid(); ++notch) {
        const QRect before = m_atspi->extentsAtRest(found);
        if (window.contains(before.center()))
            break;
        m_desk.scroll(window.center(), before.center().y() > window.bottom() ? 1 : -1);
        // Past the content's end nothing moves.
        if (!waitUntil([&] { return m_atspi->extents(found) != before; }, 30000))
            break;
    }
    const QRect at = m_atspi->extentsAtRest(found);
    if (at.isEmpty()) {
        qInfo().noquote() << name << "did not come to rest in" << outline();
        return false;
    }
    m_desk.click(at.center());
    return true;
}

bool tst_CollectionsByPointer::showing(const QString& name, AtspiRole role)
{
    return !m_atspi->findAll(m_atspi->application(), [&](const AtspiObject& o) {
        return m_atspi->role(o) == role && m_atspi->name(o) == name && m_atspi->states(o).has(ATSPI_STATE_SHOWING);
    }).isEmpty();
}

bool tst_CollectionsByPointer::gone(const QString& name, AtspiRole role)
{
    return waitUntil([&] { return !showing(name, role); }, 30000);
}

bool tst_CollectionsByPointer::typeInto(const QString& name, const QString& text)
{
    const AtspiObject field = waitFor([&](const AtspiObject& o) {
        const AtspiStates states = m_atspi->states(o);
        return m_atspi->name(o) == name && m_atspi->role(o) != ATSPI_ROLE_LABEL && states.has(ATSPI_STATE_SHOWING)
            && states.has(ATSPI_STATE_EDITABLE);
    });
    if (field.isNull())
        return false;
    bool focused = false;
    for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
        const QRect at = m_atspi->extentsAtRest(field);
        if (!at.isEmpty())
            m_desk.click(at.center());
        focused = waitUntil([&] { return m_atspi->states(field).has(ATSPI_STATE_FOCUSED); }, 30000);
    }
    if (!focused)
        return false;
    m_desk.type(text);
    return waitUntil([&] { return m_atspi->text(field).value_or(QString()).contains(text); }, 30000);
}

QRect tst_CollectionsByPointer::mainWindow()
{
    // The largest of the application's showing windows: popovers and questions are smaller.
    QRect largest;
    for (const AtspiObject& window : m_atspi->children(m_atspi->application())) {
        const QRect at = m_atspi->extents(window);
        if (m_atspi->states(window).has(ATSPI_STATE_SHOWING) && at.width() * at.height() > largest.width() * largest.height())
            largest = at;
    }
    return largest;
}

void tst_CollectionsByPointer::shoot(const QString& state)
{
    const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return;
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(directory + QStringLiteral("/CollectionsByPointer-%1.png").arg(state));
}

void tst_CollectionsByPointer::agentsAndProjects()
{
    QVERIFY(start());

    // No agents: "Create agent" opens the editor, where one is made.
    QVERIFY(click(QStringLiteral("Agents")));
    QVERIFY(click(QStringLiteral("Create agent")));
    QVERIFY2(typeInto(QStringLiteral("Agent name"), QStringLiteral("gardener")), qPrintable(outline()));
    QVERIFY2(typeInto(QStringLiteral("Agent instructions"), QStringLiteral("answer as a gardener")), qPrintable(outline()));
    const AtspiObject create = waitFor([&](const AtspiObject& o) {
        return m_atspi->role(o) == ATSPI_ROLE_PUSH_BUTTON && m_atspi->name(o) == QLatin1String("Create")
            && m_atspi->states(o).has(ATSPI_STATE_SHOWING);
    });
    QVERIFY2(!create.isNull(), qPrintable(outline()));
    if (!m_atspi->states(create).has(ATSPI_STATE_ENABLED)) {
        // No model chosen by default: the model menu's "Echo".
        QVERIFY(click(QStringLiteral("Model"), ATSPI_ROLE_COMBO_BOX));
        QVERIFY(click(QStringLiteral("Echo"), ATSPI_ROLE_MENU_ITEM));
    }
    QVERIFY(click(QStringLiteral("Create")));

    // Filled: the row shows the agent's details, and each action does its part.
    QVERIFY(click(QStringLiteral("gardener")));
    QVERIFY2(!control(QStringLiteral("gardener"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Edit")));
    QVERIFY2(!control(QStringLiteral("Edit agent"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(click(QStringLiteral("Duplicate")));
    const AtspiObject copyName = waitFor([&](const AtspiObject& o) {
        return m_atspi->name(o) == QLatin1String("Agent name") && m_atspi->states(o).has(ATSPI_STATE_EDITABLE)
            && m_atspi->text(o) == QStringLiteral("gardener copy");
    });
    QVERIFY2(!copyName.isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(click(QStringLiteral("Delete")));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(gone(QStringLiteral("Delete agent")));
    // The header's new-item button, with agents listed.
    QVERIFY(click(QStringLiteral("New agent")));
    QVERIFY2(!control(QStringLiteral("New agent"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(click(QStringLiteral("New chat with agent")));
    QVERIFY2(!waitFor([&](const AtspiObject& o) {
                 const AtspiStates states = m_atspi->states(o);
                 return m_atspi->name(o) == QLatin1String("Message") && states.has(ATSPI_STATE_SHOWING)
                     && states.has(ATSPI_STATE_EDITABLE);
             }).isNull(),
             qPrintable(outline()));

    // No projects: "Create project" opens the editor; one Tab from the name reaches the instructions.
    QVERIFY(click(QStringLiteral("Projects")));
    QVERIFY(click(QStringLiteral("Create project")));
    QVERIFY2(typeInto(QStringLiteral("Project name"), QStringLiteral("orchard")), qPrintable(outline()));
    m_desk.press(Qt::Key_Tab);
    m_desk.type(QStringLiteral("pick in autumn"));
    QVERIFY(click(QStringLiteral("Create")));
    QVERIFY(click(QStringLiteral("orchard")));
    // The instructions were saved with it: its details show them.
    QVERIFY2(!waitFor([&](const AtspiObject& o) {
                 return m_atspi->name(o) == QLatin1String("pick in autumn") && m_atspi->states(o).has(ATSPI_STATE_SHOWING);
             }).isNull(),
             qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Edit")));
    QVERIFY2(!control(QStringLiteral("Edit project"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(click(QStringLiteral("Delete")));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(gone(QStringLiteral("Delete local configuration")));
    QVERIFY(click(QStringLiteral("New project")));
    QVERIFY2(!control(QStringLiteral("New project"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));

    // "Local data" opens inside the window; the import's question is cancelled by Return.
    QVERIFY(click(QStringLiteral("Local data"), ATSPI_ROLE_COMBO_BOX));
    const AtspiObject importAgents = control(QStringLiteral("Import legacy agents\u2026"), ATSPI_ROLE_MENU_ITEM);
    QVERIFY2(!importAgents.isNull(), qPrintable(outline()));
    const QRect window = mainWindow();
    QVERIFY(!window.isEmpty());
    for (const QString& item : {QStringLiteral("Import legacy agents\u2026"), QStringLiteral("Forget this account's local data\u2026")}) {
        const QRect at = m_atspi->extents(control(item, ATSPI_ROLE_MENU_ITEM));
        QVERIFY2(window.contains(at), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 beyond the window's %6,%7 %8x%9")
                                                      .arg(item).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                                      .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    }
    shoot(QStringLiteral("local-data"));
    m_desk.click(m_atspi->extentsAtRest(importAgents).center());
    QVERIFY2(!control(QStringLiteral("Choose legacy data")).isNull(), qPrintable(outline()));
    shoot(QStringLiteral("import"));
    m_desk.press(Qt::Key_Return);
    QVERIFY2(gone(QStringLiteral("Choose legacy data")), qPrintable(outline()));
    // Cancelled: no chooser follows.
    QTest::qWait(1000);
    QVERIFY2(!showing(QStringLiteral("Choose the legacy agents.json file."), ATSPI_ROLE_DIALOG)
                 && !showing(QStringLiteral("Choose the legacy agents.json file."), ATSPI_ROLE_FRAME)
                 && !showing(QStringLiteral("Choose the legacy agents.json file."), ATSPI_ROLE_FILE_CHOOSER),
             qPrintable(outline()));

    QVERIFY(click(QStringLiteral("Use in chat")));
    QVERIFY(gone(QStringLiteral("Use in chat")));

    // Started again over the same data: a chosen agent shows its name and its actions.
    m_app.terminate();
    QVERIFY(m_app.waitForFinished(30000));
    QVERIFY(start());
    QVERIFY(click(QStringLiteral("Agents")));
    QVERIFY(click(QStringLiteral("gardener")));
    const AtspiObject heading = control(QStringLiteral("gardener"), ATSPI_ROLE_HEADING);
    QVERIFY2(!heading.isNull(), qPrintable(outline()));
    QVERIFY(mainWindow().contains(m_atspi->extents(heading)));
    shoot(QStringLiteral("agent-after-start"));
    // Its buttons take clicks where they are drawn.
    QVERIFY(click(QStringLiteral("Edit")));
    QVERIFY2(!control(QStringLiteral("Edit agent"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));
    QVERIFY(click(QStringLiteral("Delete")));
    QVERIFY(click(QStringLiteral("Delete agent")));
    QVERIFY(gone(QStringLiteral("Delete agent")));
    QVERIFY(click(QStringLiteral("Create agent")));
    QVERIFY2(!control(QStringLiteral("New agent"), ATSPI_ROLE_HEADING).isNull(), qPrintable(outline()));
    QVERIFY(click(QStringLiteral("Cancel")));

    QVERIFY(click(QStringLiteral("Projects")));
    QVERIFY(click(QStringLiteral("orchard")));
    QVERIFY(click(QStringLiteral("Delete")));
    QVERIFY(click(QStringLiteral("Delete local configuration")));
    QVERIFY(gone(QStringLiteral("Delete local configuration")));
    QVERIFY2(!control(QStringLiteral("Create project")).isNull(), qPrintable(outline()));
}

QTEST_MAIN(tst_CollectionsByPointer)
#include "tst_CollectionsByPointer.moc"

// test-needs: secret-service
// test-needs: desktop
// The tray item as a tray host sees it: python-dbusmock stands in for the desktop's
// StatusNotifierWatcher (tests/data/status-notifier-watcher.py) on the test's session bus, the item
// registers with it, and the menu is read back over DBusMenu while the model signs in, streams and
// runs scheduled tasks, and the hot key is turned off. The row rules are also checked as a table
// without a tray, and the rows are drawn in the application's style for the screenshots.

#include "AppFixture.h"

#include "Quillmere/App/AppUpdates.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/TrayController.h"
#include "Quillmere/Design/AppTheme.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"

#include "Scheduling/SchedulerTesting.h"
#include "common/PrivateBus.h"
#include "common/app/QuickScene.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

using namespace qm;
using namespace qm::test;
using Row = qm::ui::TrayController::Row;

namespace {

// initTestCase waits for this name on the bus, and theHostReadsTheMenu uses it to read back the
// calls the mock recorded, so it has to be the name the template takes.
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// A call into this process's own tray item must not block the loop that answers it.
QDBusMessage callAndWait(const QDBusMessage& call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 30000);
    // The wait keeps the event loop running. On a timeout the empty message returned has the type
    // InvalidMessage, so a caller that checks for ReplyMessage catches a timeout and an error
    // reply with the same test.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 30000))
        return {};
    return pending.reply();
}

// DBusMenu sends a shortcut as a list of chords, each a list of key names, and Qt leaves such a
// nested value as a QDBusArgument to be read by hand. One chord of Control, Alt and Space becomes
// "Control+Alt+Space"; several chords are joined with spaces.
QString shortcutText(const QVariant& value)
{
    QStringList keys;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QStringList chord;
        argument >> chord;
        keys << chord.join(QLatin1Char('+'));
    }
    argument.endArray();
    return keys.join(QLatin1Char(' '));
}

// One menu entry as "title", "title (off)", "title [keys]" or "-" for a separator.
void readItem(const QDBusArgument& argument, QStringList& rows, bool top)
{
    // An entry is a structure of an id, a property map and an array of children. QDBusArgument
    // only reads forward, so the three are taken in this order and the id is read although nothing
    // uses it.
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        properties.insert(key, value.variant());
    }
    argument.endMap();
    // The children are collected first and read after the structure is closed, so that a parent's
    // row comes before those of its children. Each is a variant holding another structure of the
    // same shape.
    std::vector<QDBusVariant> children;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        children.push_back(child);
    }
    argument.endArray();
    argument.endStructure();
    // DBusMenu lets an item omit properties that have their default value, so a missing "visible"
    // or "enabled" must count as true. The root is only the container and gives no row.
    if (!top && properties.value(QStringLiteral("visible"), true).toBool()) {
        if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
            rows << QStringLiteral("-");
        } else {
            QString row = properties.value(QStringLiteral("label")).toString();
            if (!properties.value(QStringLiteral("enabled"), true).toBool())
                row += QStringLiteral(" (off)");
            if (properties.contains(QStringLiteral("shortcut")))
                row += QStringLiteral(" [%1]").arg(shortcutText(properties.value(QStringLiteral("shortcut"))));
            rows << row;
        }
    }
    // Nested entries go into the same flat list, depth first, with nothing to mark their level.
    // Only the outermost call passes true for top.
    for (const QDBusVariant& child : children)
        readItem(child.variant().value<QDBusArgument>(), rows, false);
}

// Each call draws a new random id, so a test has to keep the returned object to save a task and
// later run that same one by its id.
ScheduledTask task(const char* name)
{
    // The schedule means nine o'clock every day, but the test starts its tasks with runNow and
    // does not wait for it. The parse result is dereferenced unchecked, which relies on this
    // literal being valid.
    return ScheduledTask{.id = Uuid::random(), .name = name, .prompt = "Say hello.", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = {},
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = utc(2026, 5, 4, 8, 30)};
}

} // namespace

// One watcher process serves the whole class: it starts before the first test and ends after the
// last. Only theHostReadsTheMenu talks to the tray item over the bus; the table test calls
// TrayController::rows directly.
class tst_TrayController : public QObject {
    Q_OBJECT
    QProcess m_watcher;

    // The rows the tray host is shown now.
    QStringList hostRows(const QString& item)
    {
        // The menu's object path is not assumed: it is read from the item's Menu property first,
        // and the layout is then requested at that path.
        auto get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage menuPath = callAndWait(get);
        // A failure comes back as a single row with the error text. It can't equal an expected
        // menu, so the caller's polling goes on, and the reason shows up in its failure message.
        if (menuPath.type() != QDBusMessage::ReplyMessage)
            return {QStringLiteral("no menu: ") + menuPath.errorMessage()};
        const QString path = menuPath.arguments().at(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        auto layout = QDBusMessage::createMethodCall(item, path, QStringLiteral("com.canonical.dbusmenu"),
                                                     QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for the whole tree, and the empty list asks for all
        // properties.
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = callAndWait(layout);
        // GetLayout answers with a revision number and then the root entry, so two arguments are
        // needed before the second can be read.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {QStringLiteral("no layout: ") + reply.errorMessage()};
        QStringList rows;
        readItem(reply.arguments().at(1).value<QDBusArgument>(), rows, true);
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        // The watcher must be there before the toolkit first asks whether a tray exists.
        m_watcher.setProgram(QStringLiteral("/usr/bin/python3"));
        m_watcher.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                QStringLiteral(QM_TEST_DATA_DIR "/status-notifier-watcher.py")});
        // The mock's error output goes straight to the test's own, where a Python failure at
        // startup can be seen.
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher.start();
        QVERIFY(m_watcher.waitForStarted());
        // A started process does not yet own its bus name. Python and the template still have to
        // load, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherName), 60000);
    }
    void cleanupTestCase()
    {
        m_watcher.terminate();
        m_watcher.waitForFinished(10000);
    }

    void rowsFollowTheirInputs_data()
    {
        using Inputs = ui::TrayController::Inputs;
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QStringList>("expected");
        // The end of the menu shared by the first three cases. The updater case can't use it,
        // because its extra row stands between Settings and Quit.
        const QStringList tail{"-", "Settings…", "Quit Quillmere [Ctrl+Q]"};
        const auto shortcut = QuickChatShortcut::ctrlAltSpace();
        QTest::addRow("signed out") << Inputs{false, false, {}, shortcut, false, false}
                                    << QStringList{"Open Quillmere", "New chat (off)", "Quick chat [Ctrl+Alt+Space]",
                                                   "-", "Scheduled tasks (off)"} + tail;
        QTest::addRow("signed in, hot key off") << Inputs{true, false, {}, std::nullopt, false, false}
                                                << QStringList{"Open Quillmere", "New chat", "Quick chat", "-",
                                                               "Scheduled tasks"} + tail;
        // Being busy turns New chat off even when signed in, while Scheduled tasks stays on. The
        // ampersand in "B&eta" has to reach the row title unchanged, neither doubled nor dropped.
        QTest::addRow("busy, two running")
            << Inputs{true, true, {"Alpha", "B&eta"}, *QuickChatShortcut::make(37, QuickChatShortcut::super, "K"),
                      false, false}
            << QStringList{"Open Quillmere", "New chat (off)", "Quick chat [Meta+K]", "-", "Scheduled tasks",
                           "Running: Alpha (off)", "Running: B&eta (off)"} + tail;
        QTest::addRow("with an updater") << Inputs{true, false, {}, std::nullopt, true, false}
                                         << QStringList{"Open Quillmere", "New chat", "Quick chat", "-",
                                                        "Scheduled tasks", "-", "Settings…",
                                                        "Check for Updates… (off)", "Quit Quillmere [Ctrl+Q]"};
    }
    void rowsFollowTheirInputs()
    {
        QFETCH(ui::TrayController::Inputs, inputs);
        QFETCH(QStringList, expected);
        QStringList rows;
        for (const Row& row : ui::TrayController::rows(inputs)) {
            if (row.separator) {
                rows << QStringLiteral("-");
                continue;
            }
            QString text = row.title + (row.enabled ? QString() : QStringLiteral(" (off)"));
            // PortableText gives the same key names on every platform and in every language, so
            // the expected text can be fixed.
            if (!row.key.isEmpty())
                text += QStringLiteral(" [%1]").arg(row.key.toString(QKeySequence::PortableText));
            rows << text;
        }
        QCOMPARE(rows, expected);
    }

    void theHostReadsTheMenu()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        AppFixture app;
        auto& model = app.build();
        ui::ApplicationDelegate delegate;
        int openedMain = 0;
        delegate.install(&model, [&] { ++openedMain; });
        ui::TrayController* tray = delegate.tray();
        QVERIFY(tray);
        QVERIFY(tray->available());
        QVERIFY(tray->icon() && tray->icon()->isVisible());

        // The item registers with the watcher under a name of its own.
        QString item;
        // Registration arrives some time after install(), so the recorded calls are polled. The
        // argument of the latest one is the address hostRows needs for its calls.
        QVERIFY(QTest::qWaitFor([&] {
            const auto calls = PrivateBus::methodCalls(QDBusConnection::sessionBus(), watcherName,
                                                       QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
            if (!calls.empty())
                item = calls.back().at(0).toString();
            return !item.isEmpty();
        }, 30000));

        // DBusMenu spells the modifier "Control", whereas the table test gets "Ctrl" from
        // QKeySequence, so the two tests can't share their expected rows.
        const QStringList tail{"-", "Settings…", "Quit Quillmere [Control+Q]"};
        // A held round keeps its stream open until releaseHeldStreams(), so the busy and running
        // states last long enough for the host to read them.
        qmdev::ChatRound held;
        held.text = {"Working"};
        held.holdBeforeEvent = 0;
        const auto alpha = task("Alpha");
        const auto beta = task("Beta");
        struct Stage {
            const char* name;
            std::function<void()> act;
            QStringList expected;
        };
        // The stages build on each other: each starts from the state the one before left behind,
        // so they can't be reordered or run singly.
        const std::vector<Stage> stages{
            {"signed out", [] {},
             QStringList{"Open Quillmere", "New chat (off)", "Quick chat [Control+Alt+Space]", "-",
                         "Scheduled tasks (off)"} + tail},
            {"hot key off", [&] { delegate.preferences().setShortcutEnabled(false); },
             QStringList{"Open Quillmere", "New chat (off)", "Quick chat", "-", "Scheduled tasks (off)"} + tail},
            {"signed in, hot key on",
             [&] {
                 delegate.preferences().setShortcutEnabled(true);
                 QVERIFY(app.signIn());
                 app.settle();
             },
             QStringList{"Open Quillmere", "New chat", "Quick chat [Control+Alt+Space]", "-", "Scheduled tasks"} + tail},
            {"busy",
             [&] {
                 // The round has to be queued before the message is sent, or the chat would not
                 // meet the held stream.
                 app.service.queueChatRounds({held});
                 (void)model.chat().send("Hello", TurnContext{});
             },
             QStringList{"Open Quillmere", "New chat (off)", "Quick chat [Control+Alt+Space]", "-", "Scheduled tasks"}
                 + tail},
            {"two tasks running",
             [&] {
                 model.chat().stop();
                 app.service.releaseHeldStreams();
                 // The chat must be idle before the tasks start, since this stage expects New chat
                 // to be enabled again.
                 QVERIFY(QTest::qWaitFor([&] { return !model.chat().isBusy(); }, 20000));
                 // One held round for each of the two tasks, so that both are still running when
                 // the menu is read.
                 app.service.queueChatRounds({held, held});
                 QM_VERIFY_OK(*awaitTask(model.scheduling().save(alpha)));
                 QM_VERIFY_OK(*awaitTask(model.scheduling().save(beta)));
                 // Beta is started before Alpha although Alpha is expected first, which shows that
                 // the rows do not follow the order of starting.
                 QM_VERIFY_OK(*awaitTask(model.scheduling().runNow(beta.id)));
                 QM_VERIFY_OK(*awaitTask(model.scheduling().runNow(alpha.id)));
             },
             QStringList{"Open Quillmere", "New chat", "Quick chat [Control+Alt+Space]", "-", "Scheduled tasks",
                         "Running: Alpha (off)", "Running: Beta (off)"} + tail},
            {"signed out again",
             [&] {
                 // Both task streams are still held from the stage before and are let go ahead of
                 // the sign-out.
                 app.service.releaseHeldStreams();
                 QVERIFY(app.signOut());
             },
             QStringList{"Open Quillmere", "New chat (off)", "Quick chat [Control+Alt+Space]", "-",
                         "Scheduled tasks (off)"} + tail},
        };
        for (const Stage& stage : stages) {
            stage.act();
            // A QVERIFY that fails inside act() only returns from the lambda, so the loop has to
            // ask for the failure itself; QFAIL adds the stage's name.
            if (QTest::currentTestFailed())
                QFAIL(stage.name);
            QStringList rows;
            // The menu changes reach the host asynchronously, so it is read again until it
            // matches. The rows live outside the lambda so that the message below can show the
            // last reading.
            const bool matched = QTest::qWaitFor([&] {
                rows = hostRows(item);
                return rows == stage.expected;
            }, 30000);
            QVERIFY2(matched, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(stage.name), rows.join(" | "))));
            // This stage has the longest menu of all, with both running tasks in it.
            if (QLatin1String(stage.name) == QLatin1String("two tasks running"))
                screenshots(*tray);
        }

        // A chosen row runs its action: the tray's "Open Quillmere".
        // (A question asked on the way, such as the sign-out's, has opened the window already.)
        const int openedBefore = openedMain;
        tray->trigger(QStringLiteral("showMain"));
        QCOMPARE(openedMain, openedBefore + 1);
        // At termination the item leaves the tray.
        tray->remove();
        // The icon is asked after remove(), so removal has to hide it and leave the object in
        // place.
        QVERIFY(!tray->icon()->isVisible());
    }

private:
    // The rows as the application draws its menus, in each theme.
    void screenshots(ui::TrayController& tray)
    {
        QuickScene scene(R"qml(
import QtQuick
import Quillmere.Design
Item {
    id: root
    required property var rows
    ControlMenu {
        objectName: "menu"
        x: 8; y: 8
        iconOnly: true
        symbol: "ellipsis"
        menuTitle: "Quillmere menu"
        title: "Quillmere menu"
        items: root.rows
    }
}
)qml", ui::AppTheme::Light, QSize(320, 560), {{QStringLiteral("rows"), tray.menuItems()}});
        QVERIFY(scene.show());
        QQuickItem* menu = scene.item("menu");
        // Setting the property opens the menu without a click. It appears in a window of its own,
        // which is why the loop below looks for a visible Quick window other than the scene's.
        menu->setProperty("presented", true);
        QQuickWindow* popover = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            for (QWindow* window : QGuiApplication::topLevelWindows())
                if (window != scene.window() && window->isVisible())
                    if (auto* quick = qobject_cast<QQuickWindow*>(window))
                        popover = quick;
            return popover != nullptr;
        }, 5000));
        // The menu stays open while the theme changes, so the same window is grabbed three times.
        for (const auto theme : {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red}) {
            scene.setTheme(theme);
            const QImage image = scene.grab(popover, QStringLiteral("tray-menu"), QStringLiteral("running"));
            QVERIFY(!image.isNull());
        }
    }
};

// QSystemTrayIcon needs a QApplication, which QTEST_MAIN creates when the test is built with Qt
// Widgets.
QTEST_MAIN(tst_TrayController)
#include "tst_TrayController.moc"

/*
 * Describes the tray menu as a plain list of rows computed from a snapshot of the application's
 * state, and fills a QMenu from it. Changes in sign-in, chat, preferences, updates and running
 * tasks go through scheduleRebuild, which queues a single rebuild; that compares the new rows with
 * the current ones and touches the menu only when they differ. A chosen row comes back to trigger
 * by its id. The chat session and the scheduler can be replaced, so their connections are kept and
 * renewed.
 */
#include "TrayController.h"

#include "AppUpdates.h"
#include "ApplicationModel.h"

#include "Quillmere/Design/Lifecycle.h"
#include "Quillmere/Design/QuillmereMark.h"

#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace qm::ui {

namespace {

// The ids tie the rows to the branches of trigger: a row whose id has no branch there does nothing
// when chosen.
constexpr QLatin1StringView trayShowMainID("showMain");
constexpr QLatin1StringView trayNewChatID("newChat");
constexpr QLatin1StringView trayQuickChatID("showQuickChat");
constexpr QLatin1StringView trayTasksID("showTasks");
constexpr QLatin1StringView traySettingsID("settings");
constexpr QLatin1StringView trayUpdatesID("checkForUpdates");
constexpr QLatin1StringView trayQuitID("quit");

// The product mark, filled black on transparent and marked as a mask, so a tray host that honours
// masks draws it in the panel's own colours.
QIcon markIcon()
{
    QIcon icon;
    // One drawing per size, so a small icon is not scaled down from a large one.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path = QuillmereMark::path(QRectF(0, 0, size, size));
        // With the winding rule, overlapping parts that run the same way stay filled; the even-odd
        // rule would cut holes there.
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, Qt::black);
        painter.end();
        icon.addPixmap(pixmap);
    }
    icon.setIsMask(true);
    return icon;
}

} // namespace

// Depends on its argument alone, which lets rebuild compare results to see whether anything shown
// has changed.
std::vector<TrayController::Row> TrayController::rows(const Inputs& in)
{
    std::vector<Row> rows;
    const auto separator = [&rows] { rows.push_back(Row{{}, {}, {}, false, true}); };
    rows.push_back({QString(trayShowMainID), tr("Open Quillmere"), {}, true, false});
    // trigger checks the same two conditions again when the row is chosen.
    rows.push_back({QString(trayNewChatID), tr("New chat"), {}, in.signedIn && !in.busy, false});
    rows.push_back({QString(trayQuickChatID), tr("Quick chat"),
                    in.shortcut ? keySequence(*in.shortcut) : QKeySequence(), true, false});
    separator();
    rows.push_back({QString(trayTasksID), tr("Scheduled tasks"), {}, in.signedIn, false});
    // Running tasks are for reading only: they have no id and are disabled.
    for (const QString& name : in.runningNames)
        rows.push_back({{}, tr("Running: %1").arg(name), {}, false, false});
    separator();
    rows.push_back({QString(traySettingsID), tr("Settings…"), {}, true, false});
    // Without update support the row is left out; with it, the row is greyed while a check cannot
    // start.
    if (in.updatesAvailable)
        rows.push_back({QString(trayUpdatesID), tr("Check for Updates…"), {}, in.canCheckForUpdates, false});
    rows.push_back({QString(trayQuitID), tr("Quit Quillmere"), QKeySequence(Qt::CTRL | Qt::Key_Q), true, false});
    return rows;
}

QKeySequence TrayController::keySequence(const QuickChatShortcut& shortcut)
{
    int modifiers = 0;
    if (shortcut.modifiers & QuickChatShortcut::ctrl)
        modifiers |= Qt::CTRL;
    if (shortcut.modifiers & QuickChatShortcut::alt)
        modifiers |= Qt::ALT;
    if (shortcut.modifiers & QuickChatShortcut::shift)
        modifiers |= Qt::SHIFT;
    if (shortcut.modifiers & QuickChatShortcut::super)
        modifiers |= Qt::META;
    int key = 0;
    // Space is told by its key code, any other key by its text.
    if (shortcut.keyCode == QuickChatShortcut::spaceKeyCode) {
        key = Qt::Key_Space;
    } else {
        const QKeySequence text = QKeySequence::fromString(utf8::toQString(shortcut.key), QKeySequence::PortableText);
        // Text that does not parse to exactly one key, such as an empty one, gives an empty
        // sequence, and the row then shows no key.
        if (text.count() != 1)
            return {};
        key = text[0].key();
    }
    // Ctrl and Shift with the key text "K" come out as Ctrl+Shift+K.
    return QKeySequence(QKeyCombination::fromCombined(modifiers | key));
}

TrayController::TrayController(ApplicationModel& model, DesktopPreferences& preferences, AppUpdates& updates,
                               Actions actions, QObject* parent)
    : QObject(parent), m_model(&model), m_preferences(preferences), m_updates(updates), m_actions(std::move(actions)),
      m_available(QSystemTrayIcon::isSystemTrayAvailable()), m_menu(std::make_unique<QMenu>())
{
    connect(&model.auth(), &DesktopAuth::isSignedInChanged, this, &TrayController::scheduleRebuild);
    // A new chat brings another session object, so the busy signal must be connected again before
    // the rows are refreshed.
    connect(&model, &ApplicationModel::chatChanged, this, [this] {
        followSession();
        scheduleRebuild();
    });
    connect(&preferences, &DesktopPreferences::shortcutEnabledChanged, this, &TrayController::scheduleRebuild);
    connect(&preferences, &DesktopPreferences::shortcutChanged, this, &TrayController::scheduleRebuild);
    connect(&updates, &AppUpdates::canCheckForUpdatesChanged, this, &TrayController::scheduleRebuild);
    // Hosts that do announce the opening get a fresh menu then too.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuild);
    // The signals above tell only later changes, so the present session and state are taken here.
    // This runs without a tray too, since menuItems reads the same rows.
    followSession();
    rebuild();
    if (m_available) {
        m_icon = new QSystemTrayIcon(markIcon(), this);
        m_icon->setToolTip(tr("Quillmere menu"));
        m_icon->setContextMenu(m_menu.get());
        // Trigger is the plain click; the context menu is opened by the tray host.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_actions.openMain)
                m_actions.openMain();
        });
        m_icon->show();
        qCInfo(lifecycle) << "Tray item installed";
    } else {
        qCInfo(lifecycle) << "No system tray on this desktop; the hot key and a second launch reach the application";
    }
}

TrayController::~TrayController()
{
    disconnect(m_schedulerConnection);
    // The icon refers to the menu: it goes first.
    delete m_icon;
}

void TrayController::setToggleQuickChat(std::function<void()> toggle)
{
    m_actions.toggleQuickChat = std::move(toggle);
}

void TrayController::followSession()
{
    // Drops the former session, whose busy changes no longer matter. On the first call the
    // connection is empty and this does nothing.
    disconnect(m_sessionConnection);
    if (m_model)
        m_sessionConnection =
            connect(m_model->chatObject(), &ChatSession::isBusyChanged, this, &TrayController::scheduleRebuild);
}

TrayController::Inputs TrayController::inputs() const
{
    Inputs in;
    // If the model is gone both flags stay false, which disables the rows that need a signed-in
    // user.
    if (m_model) {
        in.signedIn = m_model->auth().isSignedIn();
        in.busy = m_model->chat().isBusy();
    }
    in.runningNames = m_runningNames;
    if (m_preferences.shortcutEnabled())
        in.shortcut = m_preferences.shortcut();
    in.updatesAvailable = m_updates.isAvailable();
    in.canCheckForUpdates = m_updates.canCheckForUpdates();
    return in;
}

void TrayController::scheduleRebuild()
{
    // Later, from the event loop: a change may come from a row's own action (a new chat), and the
    // rebuild deletes that row's action. Several changes in one turn make one rebuild.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // With `this` as context, a queued call is dropped if the controller is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the rebuild, so a change raised while it runs, say by a receiver of
        // menuChanged, queues another one.
        m_rebuildPending = false;
        rebuild();
    }, Qt::QueuedConnection);
}

void TrayController::rebuild()
{
    std::vector<Row> next = rows(inputs());
    // m_rows starts empty while rows() always returns some, so the first call never stops here.
    // Later, equal rows leave the menu and its actions untouched.
    if (next == m_rows)
        return;
    m_rows = std::move(next);
    // Deletes the actions the menu owns, and their connections with them.
    m_menu->clear();
    for (const Row& row : m_rows) {
        if (row.separator) {
            m_menu->addSeparator();
            continue;
        }
        // No mnemonics: a task's name is shown as it stands.
        QString title = row.title;
        // QMenu takes a single & as a mnemonic mark: "R&D" becomes "R&&D" and is drawn as "R&D".
        // m_rows keeps the plain title for menuItems.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = m_menu->addAction(title);
        action->setEnabled(row.enabled);
        if (!row.key.isEmpty()) {
            action->setShortcut(row.key);
            // Shown, never bound: the menu is no window with keys of its own.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        // The id is captured by value, because `row` refers into m_rows, which the next rebuild
        // replaces.
        if (!row.id.isEmpty())
            connect(action, &QAction::triggered, this, [this, id = row.id] { trigger(id); });
    }
    Q_EMIT menuChanged();
}

QVariantList TrayController::menuItems() const
{
    // The tray's groups have no titles, so the rows carry no section (a section would draw a header).
    QVariantList items;
    // Separators are skipped, but running tasks stay in the list with an empty itemId.
    for (const Row& row : m_rows) {
        if (row.separator)
            continue;
        QVariantMap item{{QStringLiteral("itemId"), row.id},
                         {QStringLiteral("title"), row.title},
                         {QStringLiteral("enabled"), row.enabled}};
        if (!row.key.isEmpty())
            item.insert(QStringLiteral("subtitle"), row.key.toString(QKeySequence::NativeText));
        items << item;
    }
    return items;
}

void TrayController::observe(const std::shared_ptr<Scheduler>& scheduler)
{
    disconnect(m_schedulerConnection);
    // Held weakly, so the tray does not keep the scheduler alive.
    m_scheduler = scheduler;
    m_runningNames.clear();
    if (scheduler)
        m_schedulerConnection = connect(scheduler.get(), &Scheduler::stateChanged, this, &TrayController::readRunning);
    // stateChanged tells only later changes, so the current tasks are read at once; with no
    // scheduler this leaves the list empty.
    readRunning();
}

void TrayController::readRunning()
{
    std::vector<QString> names;
    // The lock keeps the scheduler alive for the length of the read. A scheduler that is gone, or
    // has no state yet, gives no names.
    if (const auto scheduler = m_scheduler.lock()) {
        if (const auto state = scheduler->state()) {
            // Walking the tasks instead of the running ids keeps the scheduler's order and gives
            // the names; a running id without a task is left out.
            for (const ScheduledTask& task : state->tasks)
                if (state->runningTaskIDs.contains(task.id))
                    names.push_back(utf8::toQString(task.name));
        }
    }
    m_runningNames = std::move(names);
    // Called even when the names are the same; rebuild finds equal rows and stops.
    scheduleRebuild();
}

void TrayController::remove()
{
    disconnect(m_schedulerConnection);
    m_scheduler.reset();
    // Hidden, not deleted, so the pointer icon() gives out stays good until the destructor.
    if (m_icon)
        m_icon->hide();
}

void TrayController::trigger(const QString& id)
{
    // Calling an empty std::function throws, and any of the actions may be unset.
    const auto call = [](const std::function<void()>& action) {
        if (action)
            action();
    };
    // An id that matches no branch, such as the empty one of a running task, does nothing.
    if (id == trayShowMainID) {
        call(m_actions.openMain);
    } else if (id == trayNewChatID) {
        // Checked again because rebuilds are queued: a row can still look enabled just after a
        // sign-out or after the chat turned busy.
        if (!m_model || !m_model->auth().isSignedIn() || m_model->chat().isBusy())
            return;
        call(m_actions.openMain);
        m_model->newChat();
    } else if (id == trayQuickChatID) {
        call(m_actions.toggleQuickChat);
    } else if (id == trayTasksID) {
        if (!m_model || !m_model->auth().isSignedIn())
            return;
        // The page is chosen before the window is asked to open.
        if (m_model->destination() != Destination::ScheduledTasks)
            m_model->setDestination(Destination::ScheduledTasks);
        call(m_actions.openMain);
    } else if (id == traySettingsID) {
        call(m_actions.openSettings);
    } else if (id == trayUpdatesID) {
        m_updates.checkForUpdates();
    } else if (id == trayQuitID) {
        call(m_actions.quit);
    }
}

} // namespace qm::ui

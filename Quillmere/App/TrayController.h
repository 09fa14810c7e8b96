#pragma once

#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include <QKeySequence>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace qm {
class Scheduler;
}

namespace qm::ui {

class AppUpdates;
class ApplicationModel;

// The application's item in the system tray (a StatusNotifierItem with its menu over DBusMenu, through
// QSystemTrayIcon and QMenu): the product mark, and a menu that reaches the main window, a new chat,
// the quick chat, the scheduled tasks (with the tasks running now), settings and quitting. It keeps
// the application reachable with every window closed. Some tray hosts never say when they open the
// menu, so the menu is rebuilt whenever what it shows changes. Where the desktop has no tray,
// `available` is false and nothing is shown; the quick chat's hot key and a second launch still reach
// the application, and the "Tray only" setting reads `available` to say why it is off.
// One instance, made by the application delegate. Main thread only.
class TrayController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT FINAL)
    // The menu's rows as ControlMenu items (itemId, title, subtitle for the key, enabled), for
    // drawing them in the application's own style.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY menuChanged FINAL)

public:
    // What the menu shows.
    struct Inputs {
        bool signedIn = false;
        bool busy = false;                       // the main chat is busy
        std::vector<QString> runningNames;       // scheduled tasks running now, in the scheduler's order
        std::optional<QuickChatShortcut> shortcut; // none when the hot key is off
        bool updatesAvailable = false;
        bool canCheckForUpdates = false;
    };
    struct Row {
        QString id;       // empty for a separator or a running task
        QString title;
        QKeySequence key; // shown only: the global hot key and the application's Ctrl+Q do the work
        bool enabled = false;
        bool separator = false;
        friend bool operator==(const Row&, const Row&) = default;
    };
    // The menu for these inputs, top to bottom.
    static std::vector<Row> rows(const Inputs& inputs);
    // The hot key as the menu shows it.
    static QKeySequence keySequence(const QuickChatShortcut& shortcut);

    struct Actions {
        std::function<void()> openMain;
        std::function<void()> openSettings;
        std::function<void()> toggleQuickChat; // empty until the quick chat exists
        std::function<void()> quit;
    };

    TrayController(ApplicationModel& model, DesktopPreferences& preferences, AppUpdates& updates, Actions actions,
                   QObject* parent = nullptr);
    ~TrayController() override;

    bool available() const { return m_available; }
    QVariantList menuItems() const;
    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* icon() const { return m_icon; }
    const std::vector<QString>& runningNames() const { return m_runningNames; }
    Inputs inputs() const;
    void setToggleQuickChat(std::function<void()> toggle);

    // Follows this scheduler's running tasks (none clears them).
    void observe(const std::shared_ptr<Scheduler>& scheduler);
    // At termination: lets the scheduler go and takes the item off the tray.
    void remove();

    // Runs the action of a row.
    Q_INVOKABLE void trigger(const QString& id);

Q_SIGNALS:
    void menuChanged();

private:
    void scheduleRebuild();
    void rebuild();
    void followSession();
    void readRunning();

    QPointer<ApplicationModel> m_model;
    DesktopPreferences& m_preferences;
    AppUpdates& m_updates;
    Actions m_actions;
    bool m_available = false;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    std::vector<Row> m_rows;
    bool m_rebuildPending = false;
    std::vector<QString> m_runningNames;
    std::weak_ptr<Scheduler> m_scheduler;
    QMetaObject::Connection m_schedulerConnection;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace qm::ui

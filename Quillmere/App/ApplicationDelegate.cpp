#include "ApplicationDelegate.h"

#include "AppNotifications.h"
#include "AppQuickChatHost.h"
#include "AppUpdates.h"
#include "ApplicationModel.h"
#include "KeyMonitor.h"
#include "LaunchURLs.h"
#include "TrayController.h"

#include "Quillmere/QuickChat/QuickChatController.h"
#include "Quillmere/Settings/DesktopSettingsState.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Desktop/GlobalHotKey.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>

namespace qm::ui {

namespace {

// The quick chat's steps of the quit take the controller by a guarded pointer in their own frames:
// the hooks outlive any one quit, and a quick chat gone meanwhile has nothing left to ask or stop.
QCoro::Task<bool> confirmQuickChatQuit(QPointer<QuickChatController> quickChat)
{
    if (!quickChat)
        co_return true;
    co_return co_await quickChat->confirmQuit();
}

QCoro::Task<> stopQuickChatSession(QPointer<QuickChatController> quickChat)
{
    if (quickChat)
        co_await quickChat->session().stopAndWait();
}

} // namespace

ApplicationDelegate::ApplicationDelegate(QObject* parent)
    : QObject(parent), m_updates(std::make_unique<AppUpdates>()),
      m_preferences(&DesktopSettingsState::sharedPreferences()), m_quit(new QuitRoutine(this))
{
    // The routine reads the delegate when it runs, so it follows the latest install().
    QuitRoutine::Hooks& hooks = m_quit->hooks();
    hooks.model = [this] { return m_model.data(); };
    hooks.openMain = [this] { activate(); };
    hooks.removeTray = [this] {
        if (m_tray)
            m_tray->remove();
    };
    hooks.stopHotKey = [this] { m_hotKey.reset(); };
    hooks.removeObservers = [this] { removeObservers(); };
    hooks.removeKeyMonitor = [this] {
        if (m_keyMonitor)
            QCoreApplication::instance()->removeEventFilter(m_keyMonitor);
    };
    m_updates->start();

    // The application's keys, from the first window on: Ctrl+Q also quits from a window that shows
    // only the start-up error.
    KeyMonitor::Hooks keys;
    keys.settingsPresented = [this] { return m_model && m_model->settingsPresented(); };
    keys.recordingShortcut = [this] { return m_preferences->isRecordingShortcut(); };
    keys.quit = [this] { m_quit->request(QuitRoutine::Mode::Interactive); };
    m_keyMonitor = new KeyMonitor(std::move(keys), this);
    QCoreApplication::instance()->installEventFilter(m_keyMonitor);
}

ApplicationDelegate::~ApplicationDelegate()
{
    // What refers to the preferences and the updates goes before them, and the hot key before the
    // quick chat it opens.
    removeObservers();
    delete m_keyMonitor;
    delete m_tray;
    delete m_quit;
    m_hotKey.reset();
    m_quickChat.reset();
}

void ApplicationDelegate::install(ApplicationModel* model, OpenMain openMain)
{
    m_model = model;
    m_openMain = std::move(openMain);
    QStringList waiting;
    waiting.swap(m_pendingURLs);
    if (!waiting.isEmpty())
        open(waiting);
    // A second install (the main window built again) creates nothing and registers nothing again.
    if (model && !m_tray)
        installOnce();
}

void ApplicationDelegate::installOnce()
{
    installQuickChat();
    TrayController::Actions actions;
    actions.openMain = [this] { activate(); };
    actions.openSettings = [this] { openSettings(); };
    actions.toggleQuickChat = m_toggleQuickChat;
    actions.quit = [this] { m_quit->request(QuitRoutine::Mode::Interactive); };
    m_tray = new TrayController(*m_model, *m_preferences, *m_updates, std::move(actions), this);

    // The tray follows the scheduler of whichever account is active.
    m_model->scheduling().setOnSchedulerChanged([self = QPointer(this)](std::shared_ptr<Scheduler> scheduler) {
        if (self && self->m_tray)
            self->m_tray->observe(scheduler);
    });
    m_tray->observe(m_model->scheduling().scheduler());

    // The in-process navigation messages become window actions.
    auto& notifications = AppNotifications::instance();
    const auto show = [this](Destination::Value destination) {
        if (m_model && m_model->destination() != destination)
            m_model->setDestination(destination);
        activate();
    };
    m_navigationObservers.push_back(
        connect(&notifications, &AppNotifications::showChat, this, [show] { show(Destination::Chat); }));
    m_navigationObservers.push_back(connect(&notifications, &AppNotifications::showScheduledTasks, this,
                                            [show] { show(Destination::ScheduledTasks); }));
    m_navigationObservers.push_back(connect(&notifications, &AppNotifications::openSettings, this, [this] {
        if (m_model)
            m_model->setSettingsPresented(true);
        activate();
    }));

    // The main window shows the application's questions: one asked with the window closed (the
    // quit's, the quick chat's) opens it, since its asker waits for the answer.
    connect(&m_model->dialogs(), &DialogService::currentChanged, this, [this] {
        if (m_model && m_model->dialogs().current())
            activate();
    });
}

void ApplicationDelegate::installQuickChat()
{
    if (!m_engine)
        return;
    QPointer<ApplicationDelegate> self(this);
    auto host = std::make_unique<AppQuickChatHost>(*m_model);
    m_quickChat = std::make_unique<QuickChatController>(std::move(host), *m_preferences, *m_engine, [self] {
        if (self)
            self->activate();
    });
    QPointer<QuickChatController> quickChat(m_quickChat.get());
    m_hotKey = std::make_unique<GlobalHotKey>([quickChat] {
        if (quickChat)
            quickChat->toggle();
    });
    // A desktop that refuses the binding after asking the user says so later.
    connect(m_hotKey.get(), &GlobalHotKey::failed, this, &ApplicationDelegate::setShortcutError);
    setQuickChatHooks([quickChat] {
        if (quickChat)
            quickChat->toggle();
    }, [quickChat] { return confirmQuickChatQuit(quickChat); }, [quickChat] { return stopQuickChatSession(quickChat); });
    // "Tray only" has nothing to switch at run time on Linux (no dock icon to hide); the setting is
    // only kept, and read at start-up.
    applyShortcut();
    watchAuthentication();
    connect(m_preferences, &DesktopPreferences::assigned, this, &ApplicationDelegate::applyShortcut);

    // Signed in and settled, the panel is built hidden, so the hot key then only has to show it.
    const auto prepareSoon = [this, quickChat] {
        if (!m_model || !m_model->auth().isSignedIn())
            return;
        QTimer::singleShot(panelPreparationDelay, quickChat.data(), [this, quickChat] {
            if (quickChat && m_model && m_model->auth().isSignedIn())
                quickChat->preparePanel();
        });
    };
    connect(&m_model->auth(), &DesktopAuth::isSignedInChanged, this, prepareSoon);
    prepareSoon();
}

void ApplicationDelegate::applyShortcut()
{
    if (!m_hotKey) {
        setShortcutError({});
        return;
    }
    const DesktopPreferences& preferences = *m_preferences;
    std::optional<QuickChatShortcut> shortcut;
    if (preferences.shortcutEnabled() && !preferences.isRecordingShortcut())
        shortcut = preferences.shortcut();
    const auto registered = m_hotKey->registerShortcut(shortcut);
    setShortcutError(registered ? QString() : QString::fromStdString(registered.error().description()));
}

void ApplicationDelegate::setShortcutError(const QString& error)
{
    DesktopSettingsState::shared().setShortcutError(error);
    if (error == m_shortcutError)
        return;
    m_shortcutError = error;
    Q_EMIT shortcutErrorChanged();
}

void ApplicationDelegate::watchAuthentication()
{
    if (!m_model)
        return;
    // Queued, as the sign-in state settles: every sign-out, and any state that lands signed out,
    // drops the quick chat; a change that stays signed in does nothing.
    auto check = [this] {
        if (!m_quickChat)
            return;
        if (!m_model || !m_model->auth().isSignedIn() || m_model->auth().isSigningOut())
            m_quickChat->clearAccount();
    };
    DesktopAuth& auth = m_model->auth();
    connect(&auth, &DesktopAuth::isSignedInChanged, this, check, Qt::QueuedConnection);
    connect(&auth, &DesktopAuth::isSigningOutChanged, this, check, Qt::QueuedConnection);
}

void ApplicationDelegate::openSettings()
{
    AppNotifications::instance().post(QString::fromLatin1(AppNotifications::openSettingsName));
}

void ApplicationDelegate::removeObservers()
{
    for (const auto& observer : m_navigationObservers)
        disconnect(observer);
    m_navigationObservers.clear();
}

void ApplicationDelegate::setQuickChatHooks(std::function<void()> toggle, std::function<QCoro::Task<bool>()> confirmQuit,
                                            std::function<QCoro::Task<>()> stopSession)
{
    m_toggleQuickChat = std::move(toggle);
    if (m_tray)
        m_tray->setToggleQuickChat(m_toggleQuickChat);
    m_quit->hooks().confirmQuickChat = std::move(confirmQuit);
    m_quit->hooks().stopQuickChat = std::move(stopSession);
}

void ApplicationDelegate::open(const QStringList& urls)
{
    if (!m_model) {
        // Only the newest addresses can still complete a sign-in; keep a launch's worth of them.
        m_pendingURLs.append(urls);
        if (m_pendingURLs.size() > LaunchURLs::maximumCount)
            m_pendingURLs.remove(0, m_pendingURLs.size() - LaunchURLs::maximumCount);
        return;
    }
    // Each address is its own attempt at completing sign-in, in order; sign-in itself checks the
    // scheme, host, path and state, and reports a bad one in its error message.
    for (const QString& url : urls)
        (void)m_model->auth().handleCallback(url, deviceName());
    activate();
}

void ApplicationDelegate::activate()
{
    if (m_openMain)
        m_openMain();
}

QString ApplicationDelegate::deviceName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("computer") : name;
}

} // namespace qm::ui

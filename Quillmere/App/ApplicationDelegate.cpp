#include "ApplicationDelegate.h"

#include "ApplicationModel.h"
#include "LaunchURLs.h"

#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/QuickChat/QuickChatController.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Desktop/GlobalHotKey.h"

#include <QSysInfo>

namespace qm::ui {

ApplicationDelegate::ApplicationDelegate(QObject* parent)
    : QObject(parent), m_preferences(std::make_unique<DesktopPreferences>(AppStorage::instance().defaults()))
{
}

// The hot key goes before the quick chat it opens.
ApplicationDelegate::~ApplicationDelegate()
{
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
    // A later install (the main window built again) creates and registers nothing again.
    if (m_quickChat || !m_model || !m_engine)
        return;
    QPointer<ApplicationDelegate> self(this);
    m_quickChat = std::make_unique<QuickChatController>(*m_model, *m_preferences, *m_engine, [self] {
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
    // "Tray only" has nothing to switch at run time on Linux (no dock icon to hide); the setting is
    // only kept, and read at start-up.
    applyShortcut();
    watchAuthentication();
    connect(m_preferences.get(), &DesktopPreferences::assigned, this, &ApplicationDelegate::applyShortcut);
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

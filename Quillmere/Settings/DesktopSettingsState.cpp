/*
 * Keeps the launch-at-login status and the error texts the settings show, and moves the autostart
 * file work off the main thread. setLogin() and refreshLoginStatus() each put a step on the
 * one-thread pool; the step touches the disk, then queues its answer back to the object's own
 * thread. There the private setters store it and signal real changes, and loginStepFinished comes
 * last.
 */
#include "DesktopSettingsState.h"

#include "Quillmere/Design/AppStorage.h"
#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Desktop/LaunchAtLogin.h"

#include <QFile>
#include <QGuiApplication>

#include <optional>

namespace qm::ui {

DesktopSettingsState::DesktopSettingsState(std::string autostartFolder, std::string program, QObject* parent)
    : QObject(parent), m_folder(std::move(autostartFolder)), m_program(std::move(program))
{
    m_files.setMaxThreadCount(1);
    // A worker idle for 5000 ms ends; the next step starts a new one.
    m_files.setExpiryTimeout(5000);
    m_loginStatus = AutostartEntry(m_folder, m_program).isEnabled() ? LoginStatus::enabled : LoginStatus::notRegistered;
    // A process without a GUI (a tool, a test) has no application state to follow.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Only passes the event on: the status is not reread until someone calls
        // refreshLoginStatus().
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                Q_EMIT applicationBecameActive();
        });
    }
}

// Steps still waiting in the pool are run as well, since each one uses this object to post its
// answer.
DesktopSettingsState::~DesktopSettingsState() { m_files.waitForDone(); }

// The first call must come after the application object exists: the program path is taken from it,
// and the constructor connects to it only once.
DesktopSettingsState& DesktopSettingsState::shared()
{
    // Kept for the life of the process, like the desktop preferences it sits beside.
    static auto* state = new DesktopSettingsState(AutostartEntry::standardFolder(),
                                                  QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    return *state;
}

DesktopPreferences& DesktopSettingsState::sharedPreferences()
{
    static auto* preferences = new DesktopPreferences(AppStorage::instance().defaults());
    return *preferences;
}

QString DesktopSettingsState::resetChoiceTitle(int minutes)
{
    if (minutes == 0)
        return tr("Never");
    return minutes == 1 ? tr("1 minute idle") : tr("%1 minutes idle").arg(minutes);
}

QVariantList DesktopSettingsState::resetChoices()
{
    QVariantList choices;
    for (const int minutes : QuickChatIdlePolicy::choices)
        choices.append(QVariantMap{{QStringLiteral("value"), minutes}, {QStringLiteral("title"), resetChoiceTitle(minutes)}});
    return choices;
}

void DesktopSettingsState::setShortcutError(const QString& error)
{
    if (m_shortcutError == error)
        return;
    m_shortcutError = error;
    Q_EMIT shortcutErrorChanged();
}

void DesktopSettingsState::setLoginError(const QString& error)
{
    if (m_loginError == error)
        return;
    m_loginError = error;
    Q_EMIT loginErrorChanged();
}

void DesktopSettingsState::setLoginStatus(LoginStatus status)
{
    // The same signal announces launchesAtLogin, which is derived from this status.
    if (m_loginStatus == status)
        return;
    m_loginStatus = status;
    Q_EMIT loginStatusChanged();
}

void DesktopSettingsState::setLogin(bool enabled)
{
    // The step holds copies only; its answer is queued to this object, which Qt drops if the object
    // has gone (the destructor waits for the step first).
    m_files.start([this, folder = m_folder, program = m_program, enabled] {
        const AutostartEntry entry(folder, program);
        const auto result = enabled ? entry.enable() : entry.disable();
        std::optional<QString> failure;
        if (!result)
            failure = QString::fromUtf8(loginFailurePrefix) + QString::fromStdString(result.error().description());
        // Read back after a failure too: if disabling fails and the entry is still there, the
        // error appears and the status stays enabled.
        const bool isEnabled = entry.isEnabled();
        QMetaObject::invokeMethod(this, [this, failure, isEnabled] {
            // A step that succeeded passes empty text here, which clears the error of an earlier
            // one.
            setLoginError(failure.value_or(QString()));
            setLoginStatus(isEnabled ? LoginStatus::enabled : LoginStatus::notRegistered);
            Q_EMIT loginStepFinished();
        }, Qt::QueuedConnection);
    });
}

void DesktopSettingsState::refreshLoginStatus()
{
    // Sharing the pool with setLogin() makes a refresh asked for after a change read the entry
    // once that change is done.
    m_files.start([this, folder = m_folder, program = m_program] {
        const bool isEnabled = AutostartEntry(folder, program).isEnabled();
        QMetaObject::invokeMethod(this, [this, isEnabled] {
            setLoginStatus(isEnabled ? LoginStatus::enabled : LoginStatus::notRegistered);
            Q_EMIT loginStepFinished();
        }, Qt::QueuedConnection);
    });
}

} // namespace qm::ui

#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <string>

namespace qm {
class DesktopPreferences;
}

namespace qm::ui {

// What the desktop sections of the settings show that is no stored preference: the last failure to
// take the quick-chat hot key (written by whoever registers it), the last failure to change launch at
// login, and whether the application starts at login now. Launch at login is the freedesktop autostart
// entry (AutostartEntry); its file work runs on a worker of its own, one step at a time in the order
// the user asked, so the last choice is what stays on disk, and each step ends by reading the entry
// back. One process-wide instance, `shared()`. Main thread only.
class DesktopSettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The process has one, handed to the settings.")
    Q_PROPERTY(QString shortcutError READ shortcutError WRITE setShortcutError NOTIFY shortcutErrorChanged)
    Q_PROPERTY(QString loginError READ loginError NOTIFY loginErrorChanged)
    Q_PROPERTY(LoginStatus loginStatus READ loginStatus NOTIFY loginStatusChanged)
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY loginStatusChanged)
    // The "Reset quick chat after" options: { value: minutes, title }.
    Q_PROPERTY(QVariantList resetChoices READ resetChoices CONSTANT)
public:
    // No approval step exists on Linux: the entry is there or it is not.
    enum class LoginStatus { notRegistered, enabled };
    Q_ENUM(LoginStatus)

    static constexpr const char* loginFailurePrefix = "Launch at login could not be changed. ";

    // The entry for `program` in `autostartFolder`; the status is read before this returns.
    DesktopSettingsState(std::string autostartFolder, std::string program, QObject* parent = nullptr);
    // Waits for the file step in progress.
    ~DesktopSettingsState() override;

    // The standard autostart folder and this process's own binary; made on first use.
    static DesktopSettingsState& shared();
    // The process's desktop preferences, over the application's user defaults (AppStorage); made on
    // first use and kept for the life of the process.
    static DesktopPreferences& sharedPreferences();

    // "Never", "1 minute idle", "5 minutes idle", ...
    static QString resetChoiceTitle(int minutes);
    static QVariantList resetChoices();

    QString shortcutError() const { return m_shortcutError; }
    QString loginError() const { return m_loginError; }
    LoginStatus loginStatus() const { return m_loginStatus; }
    bool launchesAtLogin() const { return m_loginStatus == LoginStatus::enabled; }

    // Empty: none.
    void setShortcutError(const QString& error);
    // Returns at once; the entry is written or removed, then the error and the status follow.
    Q_INVOKABLE void setLogin(bool enabled);
    // Reads the status anew (when the sections are shown, and when the application becomes active);
    // the error stays.
    Q_INVOKABLE void refreshLoginStatus();

Q_SIGNALS:
    void shortcutErrorChanged();
    void loginErrorChanged();
    void loginStatusChanged();
    // After each step of setLogin() or refreshLoginStatus() has reached the properties.
    void loginStepFinished();
    // The application came to the front (the entry may have been changed meanwhile).
    void applicationBecameActive();

private:
    void setLoginError(const QString& error);
    void setLoginStatus(LoginStatus status);

    std::string m_folder;
    std::string m_program;
    QString m_shortcutError;
    QString m_loginError;
    LoginStatus m_loginStatus = LoginStatus::notRegistered;
    QThreadPool m_files; // one thread: the steps run in the order they were asked for
};

} // namespace qm::ui

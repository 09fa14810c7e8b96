#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QQmlEngine;

namespace qm {
class DesktopPreferences;
class GlobalHotKey;
}

namespace qm::ui {

class ApplicationModel;
class QuickChatController;

// What the process does for the application as a whole, outside any window: it takes the addresses
// that launches hand over (the browser's sign-in callbacks) to sign-in, keeping those that arrive
// before there is a model to replay once there is one, and brings the main window back when asked.
// Main thread only.
//
// The first install() also builds the quick chat and its global hot key (with the engine given to
// setQmlEngine; without one there is no quick chat), keeps the hot key in step with the desktop
// preferences and drops the quick chat whenever the user is signed out or signing out.
class ApplicationDelegate : public QObject {
    Q_OBJECT
    // Why the quick-chat shortcut could not be registered; empty when it was (or is off).
    Q_PROPERTY(QString shortcutError READ shortcutError NOTIFY shortcutErrorChanged FINAL)
public:
    using OpenMain = std::function<void()>;

    explicit ApplicationDelegate(QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // The engine that builds the quick-chat panel; it must outlive the delegate.
    void setQmlEngine(QQmlEngine* engine) { m_engine = engine; }

    // Called each time the main window is built: keeps the model and the way to bring the window back,
    // then hands on the addresses that waited for them.
    void install(ApplicationModel* model, OpenMain openMain);

    // Addresses another launch (or this one) handed over, already filtered (LaunchURLs): each goes to
    // sign-in in order, or waits for install(); then the main window comes forward.
    void open(const QStringList& urls);
    // A launch without addresses: bring the main window forward.
    void activate();

    // Registers the quick-chat shortcut from the preferences (none while it is off or being recorded)
    // and reports the outcome in shortcutError. Runs at install and on every preference change.
    void applyShortcut();

    const QStringList& pendingURLs() const { return m_pendingURLs; }
    // Present after the first install with an engine; quitting asks it first (confirmQuit) and stops
    // its session after the main chat's.
    QuickChatController* quickChat() const { return m_quickChat.get(); }
    GlobalHotKey* hotKey() const { return m_hotKey.get(); }
    // The desktop settings (tray only, the shortcut, the idle reset), in the standard user defaults.
    DesktopPreferences& preferences() const { return *m_preferences; }
    QString shortcutError() const { return m_shortcutError; }
    // The name this computer gives itself, sent with a callback; "computer" when it has none.
    static QString deviceName();

Q_SIGNALS:
    void shortcutErrorChanged();

private:
    void setShortcutError(const QString& error);
    void watchAuthentication();

    QPointer<ApplicationModel> m_model;
    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<DesktopPreferences> m_preferences;
    std::unique_ptr<QuickChatController> m_quickChat;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    QString m_shortcutError;
    OpenMain m_openMain;
    QStringList m_pendingURLs;
};

} // namespace qm::ui

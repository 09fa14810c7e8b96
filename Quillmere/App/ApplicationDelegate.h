#pragma once

#include "QuitRoutine.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QQmlEngine;

namespace qm {
class DesktopPreferences;
class GlobalHotKey;
}

namespace qm::ui {

class ApplicationModel;
class AppUpdates;
class KeyMonitor;
class QuickChatController;
class TrayController;

// What the process does for the application as a whole, outside any window: it takes the addresses
// that launches hand over (the browser's sign-in callbacks) to sign-in, keeping those that arrive
// before there is a model to replay once there is one, and brings the main window back when asked.
// It owns what outlives the main window: the updates wrapper, the tray item, the key monitor, the
// navigation observers and the quit routine, and ends the application in order (`quitRoutine()`).
// Main thread only.
//
// The first install() also builds the quick chat and its global hot key (with the engine given to
// setQmlEngine; without one there is no quick chat), keeps the hot key in step with the desktop
// preferences and drops the quick chat whenever the user is signed out or signing out.
class ApplicationDelegate : public QObject {
    Q_OBJECT
    // Why the quick-chat shortcut could not be registered; empty when it was (or is off). The
    // settings show it through DesktopSettingsState, which follows it.
    Q_PROPERTY(QString shortcutError READ shortcutError NOTIFY shortcutErrorChanged FINAL)
public:
    using OpenMain = std::function<void()>;
    // How long after sign-in (or start-up signed in) the quick-chat panel is built ahead of its first
    // show: after the main window's start-up work, long before a person reaches for the hot key.
    static constexpr std::chrono::milliseconds panelPreparationDelay{3000};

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
    // The name this computer gives itself, sent with a callback; "computer" when it has none.
    static QString deviceName();

    AppUpdates& updates() const { return *m_updates; }
    QuitRoutine& quitRoutine() const { return *m_quit; }
    // The tray item, made by the first install(); null before.
    TrayController* tray() const { return m_tray; }
    // The process's desktop settings (tray only, the shortcut, the idle reset), shared with the
    // settings screen.
    DesktopPreferences& preferences() const { return *m_preferences; }
    // Present after the first install with an engine; quitting asks it first (confirmQuit) and stops
    // its session after the main chat's.
    QuickChatController* quickChat() const { return m_quickChat.get(); }
    GlobalHotKey* hotKey() const { return m_hotKey.get(); }
    QString shortcutError() const { return m_shortcutError; }

    // The quick chat's part in the tray and the quit: its toggle, its unsaved-changes question and
    // the stop of its session. Empty ones are skipped.
    void setQuickChatHooks(std::function<void()> toggle, std::function<QCoro::Task<bool>()> confirmQuit,
                           std::function<QCoro::Task<>()> stopSession);

Q_SIGNALS:
    void shortcutErrorChanged();

private:
    void installOnce();
    void installQuickChat();
    void setShortcutError(const QString& error);
    void watchAuthentication();
    void openSettings();
    void removeObservers();

    QPointer<ApplicationModel> m_model;
    OpenMain m_openMain;
    QStringList m_pendingURLs;
    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<AppUpdates> m_updates;
    DesktopPreferences* m_preferences = nullptr;
    std::unique_ptr<QuickChatController> m_quickChat;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    QString m_shortcutError;
    QuitRoutine* m_quit = nullptr;
    TrayController* m_tray = nullptr;
    KeyMonitor* m_keyMonitor = nullptr;
    std::function<void()> m_toggleQuickChat;
    std::vector<QMetaObject::Connection> m_navigationObservers;
};

} // namespace qm::ui

#pragma once

#include "QuitRoutine.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qm {
class DesktopPreferences;
}

namespace qm::ui {

class ApplicationModel;
class AppUpdates;
class KeyMonitor;
class TrayController;

// What the process does for the application as a whole, outside any window: it takes the addresses
// that launches hand over (the browser's sign-in callbacks) to sign-in, keeping those that arrive
// before there is a model to replay once there is one, and brings the main window back when asked.
// It owns what outlives the main window: the updates wrapper, the tray item, the key monitor, the
// navigation observers and the quit routine, and ends the application in order (`quitRoutine()`).
// Main thread only.
class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using OpenMain = std::function<void()>;

    explicit ApplicationDelegate(QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // Called each time the main window is built: keeps the model and the way to bring the window back,
    // then hands on the addresses that waited for them.
    void install(ApplicationModel* model, OpenMain openMain);

    // Addresses another launch (or this one) handed over, already filtered (LaunchURLs): each goes to
    // sign-in in order, or waits for install(); then the main window comes forward.
    void open(const QStringList& urls);
    // A launch without addresses: bring the main window forward.
    void activate();

    const QStringList& pendingURLs() const { return m_pendingURLs; }
    // The name this computer gives itself, sent with a callback; "computer" when it has none.
    static QString deviceName();

    AppUpdates& updates() const { return *m_updates; }
    QuitRoutine& quitRoutine() const { return *m_quit; }
    // The tray item, made by the first install(); null before.
    TrayController* tray() const { return m_tray; }
    DesktopPreferences& preferences() const { return *m_preferences; }

    // The quick chat's part in the tray and the quit: its toggle, its unsaved-changes question and
    // the stop of its session. Empty ones are skipped.
    void setQuickChatHooks(std::function<void()> toggle, std::function<QCoro::Task<bool>()> confirmQuit,
                           std::function<QCoro::Task<>()> stopSession);

private:
    void installOnce();
    void openSettings();
    void removeObservers();

    QPointer<ApplicationModel> m_model;
    OpenMain m_openMain;
    QStringList m_pendingURLs;
    std::unique_ptr<AppUpdates> m_updates;
    std::unique_ptr<DesktopPreferences> m_preferences;
    QuitRoutine* m_quit = nullptr;
    TrayController* m_tray = nullptr;
    KeyMonitor* m_keyMonitor = nullptr;
    std::function<void()> m_toggleQuickChat;
    std::vector<QMetaObject::Connection> m_navigationObservers;
};

} // namespace qm::ui

#pragma once

#include "QuillmereKit/Desktop/GlobalHotKey.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace qm {

// The quick-chat shortcut bound through the desktop portal's GlobalShortcuts interface, the way a
// Wayland session lets an application have a global shortcut. Binding is asynchronous: the portal
// may ask the user first. grab() starts it and answers at once; a refusal arrives through `failed`.
// Each binding uses a session of its own, closed when the shortcut is released.
class GlobalShortcutsPortal final : public QObject, public GlobalHotKey::Grabber {
    Q_OBJECT
public:
    static constexpr const char* shortcutID = "quick-chat";

    // Nothing when there is no session bus.
    static std::unique_ptr<GlobalHotKey::Grabber> open(std::function<void()> activated,
                                                       std::function<void(const QString&)> failed);
    ~GlobalShortcutsPortal() override;

    Result<void> grab(const QuickChatShortcut& shortcut) override;
    void release() override;
    bool isGrabbed() const override { return m_bound; }

    // The trigger the portal is asked for ("CTRL+ALT+space"), or empty when the key has no name
    // there; the desktop then lets the user choose.
    static QString preferredTrigger(const QuickChatShortcut& shortcut);

private Q_SLOTS:
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

private:
    GlobalShortcutsPortal(std::function<void()> activated, std::function<void(const QString&)> failed);

    // Calls `method` with a fresh request token and routes the request's Response to `slot`.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options, const char* slot);
    void bind();
    void fail(HotKeyError::Kind kind);

    std::function<void()> m_activated;
    std::function<void(const QString&)> m_failed;
    QString m_session;       // the session handle while one is open
    QString m_requestPath;   // the request whose Response is awaited
    QuickChatShortcut m_wanted;
    bool m_bound = false;
};

} // namespace qm

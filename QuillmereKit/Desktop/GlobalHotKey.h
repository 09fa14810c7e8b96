#pragma once

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Support/Result.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

struct HotKeyError {
    enum Kind {
        unavailable, // the desktop refused this combination
        unsupported, // this desktop session offers no global shortcuts to applications
    };
    Kind kind = unavailable;

    std::string description() const;
    friend bool operator==(const HotKeyError&, const HotKeyError&) = default;
};

// The one system-wide shortcut of the application: the quick-chat shortcut, which runs `action` on
// the GUI thread from any application.
//
// On X11 (and under Xwayland only when no portal answers) it is a passive key grab on the root
// window, through a connection of its own to the X server, so the core needs no GUI library: the
// combination is grabbed with and without Caps Lock and Num Lock, and a combination another client
// holds is refused with HotKeyError::unavailable. In a Wayland session it is bound through the
// desktop portal's GlobalShortcuts interface, where the desktop may ask the user to confirm; a
// refusal that arrives later is reported through `failed`. Elsewhere registering fails with
// HotKeyError::unsupported.
class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    enum class Backend { automatic, x11, portal };

    explicit GlobalHotKey(std::function<void()> action, Backend backend = Backend::automatic, QObject* parent = nullptr);
    // Releases the shortcut and the connection (stop()).
    ~GlobalHotKey() override;

    // Replaces the registered shortcut; with none it only releases the current one. After a failure
    // no shortcut is active: the previous one was released first.
    Result<void> registerShortcut(const std::optional<QuickChatShortcut>& shortcut);
    // Releases the shortcut and closes the connection to the X server or the portal session; a later
    // registration opens a new one.
    void stop();

    bool isRegistered() const;

Q_SIGNALS:
    // A portal binding that the desktop refused after registerShortcut returned.
    void failed(const QString& message);

public:
    // What holds the shortcut on one kind of desktop session.
    class Grabber {
    public:
        virtual ~Grabber() = default;
        virtual Result<void> grab(const QuickChatShortcut& shortcut) = 0;
        virtual void release() = 0;
        virtual bool isGrabbed() const = 0;
    };

private:
    Backend chosenBackend() const;

    std::function<void()> m_action;
    Backend m_backend;
    std::unique_ptr<Grabber> m_grabber;
};

} // namespace qm

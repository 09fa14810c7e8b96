#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace qm::ui {

// One running application per user: the first launch claims the application's name, and every later
// launch hands its sign-in callback addresses (or just "come forward") to it and ends.
//
// On the session bus the name is the desktop entry's ("com.quillmere.Quillmere") and the running
// application answers org.freedesktop.Application's Activate and Open; the bus only connects the
// user's own processes. Without a session bus, a local socket in a private folder of the user's
// runtime folder ($XDG_RUNTIME_DIR/Quillmere, 0700) serves instead: the running application holds a
// lock on that folder's lock file for its life, so a socket left by a crash is found stale and
// replaced, and it answers only peers of its own user. Whatever arrives either way is filtered again
// (LaunchURLs) before it goes on. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "com.quillmere.Quillmere";
    static constexpr const char* objectPath = "/com/quillmere/Quillmere";
    static constexpr const char* interfaceName = "org.freedesktop.Application";
    // How long a later launch waits for the running application to take its message: the bus's own
    // default, since a launch may come while the running application is still starting (it claims
    // the name first and answers once its window is built).
    static constexpr std::chrono::milliseconds handOffTimeout{25000};
    // How long the running application waits for one message over the socket, and how many
    // connections it serves at once; others are closed at once.
    static constexpr std::chrono::milliseconds socketReadTimeout{5000};
    static constexpr int maximumConnections = 8;

    enum class Outcome {
        Primary,        // this process is the application; it now receives the others' messages
        HandedOff,      // the running application took this launch's message: end with success
        AlreadyRunning, // the application runs and this launch had nothing for it: end with success
        Failed,         // there is a running application that did not answer: end with failure
        Alone,          // no way to find another instance (no bus, no usable runtime folder): run anyway
    };
    // What a later launch without addresses asks of the running application: to come forward (a
    // launch by the user), or nothing (the desktop's start at login, which asked for no window).
    enum class Request { ComeForward, Nothing };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the application, or hands `urls` (already filtered; none means `request`) to the one
    // that holds it. `bus` is the session bus, or a disconnected one to use the socket.
    Outcome claim(const QStringList& urls, QDBusConnection bus = QDBusConnection::sessionBus(),
                  Request request = Request::ComeForward);

    // The socket's path when the socket serves (for tests and messages).
    QString socketPath() const { return m_socketPath; }

    // The folder the socket lives in under `runtimeDirectory`, created 0700 if missing; empty when it
    // cannot be used safely (not absolute, not ours, open to others, a link).
    static QString privateFolder(const QString& runtimeDirectory);

    // Called by the bus adaptor and the socket reader with what a peer sent; filters it first.
    void receive(const QStringList& urls);

Q_SIGNALS:
    // Another launch asked the application to come forward.
    void activateRequested();
    // Another launch handed over sign-in callback addresses (filtered, at least one).
    void openRequested(const QStringList& urls);

private:
    Outcome claimOnBus(QDBusConnection bus, const QStringList& urls, Request request);
    Outcome claimSocket(const QStringList& urls, Request request);
    Outcome sendOverSocket(const QStringList& urls);
    void acceptConnections();

    QString m_busName; // the connection the name was claimed on
    QString m_socketPath;
    int m_lockDescriptor = -1;
    QPointer<QLocalServer> m_server;
    int m_connections = 0;
};

} // namespace qm::ui

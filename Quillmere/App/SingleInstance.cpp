/*
 * Makes one launch the running application and lets later ones hand it their addresses. claim()
 * uses the session bus when it is connected, where owning the service name decides, and otherwise
 * a lock file and a local socket in the user's runtime folder. The launch that wins keeps its name
 * or lock until this object is destroyed; one that loses sends its request and learns from the
 * outcome whether it was taken. Requests from both routes meet in receive(), which filters the
 * addresses and emits one of two signals.
 */
#include "SingleInstance.h"

#include "LaunchURLs.h"

#include "Quillmere/Design/Lifecycle.h"

#include "QuillmereKit/Support/Utf8.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::ui {

namespace {

// A message over the socket: one address a line, then an empty line; none means "come forward".
// The running application answers "ok" and a line feed once it has taken the message.
constexpr qsizetype maximumMessageBytes = LaunchURLs::maximumCount * qsizetype(LaunchURLs::maximumBytes + 1) + 1;
// The sender reads no more than these three bytes and counts a differing or shorter answer as a
// failure.
constexpr std::string_view acknowledgement = "ok\n";

// org.freedesktop.Application on the application's object: Activate and Open reach the running
// application; actions are not offered.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Being a child of the instance is what lets registerObject() with ExportAdaptors find it.
    explicit ApplicationAdaptor(SingleInstance& instance) : QDBusAbstractAdaptor(&instance), m_instance(instance) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        // An empty list makes receive() ask for the window to come forward.
        m_instance.receive({});
    }
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        // An Open with nothing usable still brings the window forward, as a launch would.
        m_instance.receive(uris);
    }
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData)
    {
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
        // The name comes from another process, so it is cut to 64 characters to keep the log line
        // short.
        qCInfo(lifecycle) << "Ignored a request for an action the application does not offer:" << name.left(64);
    }

private:
    SingleInstance& m_instance;
};

// Takes lines up to the first empty or unterminated one. The caller cuts the message after its
// last address, so "a\nb\n" gives "a" and "b", and the loop ends at the end of the text.
QStringList splitMessage(const QByteArray& message)
{
    QStringList lines;
    qsizetype start = 0;
    while (start < message.size()) {
        const qsizetype end = message.indexOf('\n', start);
        if (end < 0 || end == start)
            break;
        const std::string_view line(message.constData() + start, std::size_t(end - start));
        // A line that is no valid UTF-8 is no address; it is counted among the others.
        lines.append(utf8::isValid(line) ? utf8::toQString(line) : QStringLiteral("\x01"));
        start = end + 1;
    }
    return lines;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

// The server closes before the lock is released. In the other order a new launch could take the
// lock and open its own socket, only to have that file removed here.
SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close(); // removes the socket file
        delete m_server;
    }
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
    // Filled in only by a successful claim on the bus, so a launch that lost never gives up a name
    // it does not hold.
    if (!m_busName.isEmpty()) {
        QDBusConnection bus(m_busName);
        bus.unregisterObject(QString::fromLatin1(objectPath));
        bus.unregisterService(QString::fromLatin1(serviceName));
    }
}

SingleInstance::Outcome SingleInstance::claim(const QStringList& urls, QDBusConnection bus, Request request)
{
    // The two routes are not mixed: with a connected bus its verdict stands, even when it is a
    // failure, and the socket is not tried.
    if (bus.isConnected())
        return claimOnBus(bus, urls, request);
    return claimSocket(urls, request);
}

SingleInstance::Outcome SingleInstance::claimOnBus(QDBusConnection bus, const QStringList& urls, Request request)
{
    const QString path = QString::fromLatin1(objectPath);
    const QString name = QString::fromLatin1(serviceName);
    // The object is there before the name, so a launch that finds the name finds the object too.
    auto* adaptor = new ApplicationAdaptor(*this);
    if (bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        // Without queueing the answer is final at once: this launch owns the name now or not at
        // all, and cannot inherit it later. Without replacement no other launch can take it away.
        const auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_busName = bus.name();
            return Outcome::Primary;
        }
        // Another launch has the name, so the object is withdrawn before this one turns into a
        // mere caller.
        bus.unregisterObject(path);
    }
    delete adaptor;

    // With no address and nothing asked for, the running application is not disturbed; the caller
    // only learns whether there is one.
    if (urls.isEmpty() && request == Request::Nothing) {
        if (bus.interface()->isServiceRegistered(name).value())
            return Outcome::AlreadyRunning;
        qCWarning(lifecycle) << "The application's name could not be claimed on the session bus, and nobody holds it";
        return Outcome::Failed;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(name, path, QString::fromLatin1(interfaceName),
                                                       urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    // The arguments must match the adaptor's slots: Activate takes the platform data alone, Open
    // the addresses and then the platform data.
    if (urls.isEmpty())
        call << QVariantMap();
    else
        call << urls << QVariantMap();
    // Blocks this launch for at most the hand-off timeout. The reply is sent after the slot has
    // returned, so receiving one means the request was delivered.
    const QDBusMessage answer = bus.call(call, QDBus::Block, int(handOffTimeout.count()));
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Outcome::HandedOff;
    qCWarning(lifecycle) << "The running application did not take this launch's request:" << answer.errorMessage();
    return Outcome::Failed;
}

QString SingleInstance::privateFolder(const QString& runtimeDirectory)
{
    if (runtimeDirectory.isEmpty() || !QDir::isAbsolutePath(runtimeDirectory))
        return {};
    const QByteArray folder = QFile::encodeName(runtimeDirectory + QStringLiteral("/Quillmere"));
    // Creating first and inspecting afterwards leaves no gap between a test and the creation. A
    // folder that already exists is normal after an earlier launch, and the checks below judge it
    // like a new one. For example, mode 0700 passes, while 0750 leaves 050 under the mask and is
    // refused.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat status {};
    // Not followed if it is a link; it must be our own folder that nobody else may enter.
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(folder);
}

SingleInstance::Outcome SingleInstance::claimSocket(const QStringList& urls, Request request)
{
    const QString folder = privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // Without a private folder there is nothing to lock, so this launch neither finds another nor
    // can be found by one.
    if (folder.isEmpty()) {
        qCWarning(lifecycle) << "No session bus and no private runtime folder: this launch runs on its own";
        return Outcome::Alone;
    }
    m_socketPath = folder + QStringLiteral("/instance");
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/instance.lock"));
    // The claim is the lock, not the file's existence, so the file may stay behind: the kernel
    // releases the lock when the process ends, even by a crash. Close-on-exec keeps a started
    // program from inheriting the descriptor and holding the lock after the application has gone.
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        qCWarning(lifecycle) << "The instance lock could not be opened: this launch runs on its own";
        return Outcome::Alone;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Another launch holds the lock for its life: it is the application (or is becoming it).
        ::close(lock);
        if (urls.isEmpty() && request == Request::Nothing)
            return Outcome::AlreadyRunning;
        return sendOverSocket(urls);
    }
    m_lockDescriptor = lock;
    // Whatever socket is there was left by an application that is gone (it would hold the lock).
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    // The access option works only when set before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(lifecycle) << "The instance socket could not be opened:" << m_server->errorString();
        delete m_server;
        return Outcome::Primary;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Outcome::Primary;
}

SingleInstance::Outcome SingleInstance::sendOverSocket(const QStringList& urls)
{
    // Two addresses "a" and "b" become "a\nb\n\n"; with none the message is a single line feed.
    QByteArray message;
    for (const QString& url : urls)
        message += url.toUtf8() + '\n';
    message += '\n';

    QLocalSocket socket;
    // One deadline covers connecting, writing and the answer together: time spent on connecting is
    // missing from the later waits. The remainder stops at 0 because a negative timeout would make
    // Qt's wait functions wait without end.
    const auto deadline = std::chrono::steady_clock::now() + handOffTimeout;
    const auto left = [&] {
        return int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()).count()));
    };
    // The holder of the lock may still be starting to listen.
    while (true) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(left()))
            break;
        if (left() == 0) {
            qCWarning(lifecycle) << "The running application's socket did not answer:" << socket.errorString();
            return Outcome::Failed;
        }
        // A connection to a socket that is not there yet fails at once, so the pause keeps the
        // loop from spinning until the deadline.
        QThread::msleep(50);
    }
    socket.write(message);
    // The work happens in the condition: each wait pushes bytes out, until none are left, an error
    // occurs or the time is up.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(left())) {
    }
    QByteArray answer;
    // The answer may arrive in pieces, so each read asks only for the bytes still missing.
    while (answer.size() < qsizetype(acknowledgement.size()) && socket.waitForReadyRead(left()))
        answer += socket.read(qint64(acknowledgement.size()) - answer.size());
    if (answer == QByteArray(acknowledgement.data(), qsizetype(acknowledgement.size())))
        return Outcome::HandedOff;
    qCWarning(lifecycle) << "The running application did not take this launch's request";
    return Outcome::Failed;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        struct ucred peer {};
        socklen_t length = sizeof peer;
        // The kernel supplies the peer's user, so the other side cannot simply state one in its
        // message.
        const bool sameUser = ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0
                           && peer.uid == ::geteuid();
        // Refused before it is counted and before the handlers exist, so the abort cannot lower
        // m_connections for a connection that never raised it.
        if (!sameUser || m_connections >= maximumConnections) {
            if (!sameUser)
                qCWarning(lifecycle) << "Refused a hand-off from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        auto* buffer = new QByteArray;
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        // Aborting leads to the same disconnected handler as a normal end, so the count and the
        // buffer are settled there in both cases.
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            --m_connections;
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            // The message may come in several pieces, each bringing this handler back. After it
            // has been settled, further bytes are read and thrown away without touching the
            // buffer.
            if (socket->property("done").toBool()) {
                socket->readAll();
                return;
            }
            *buffer += socket->read(maximumMessageBytes + 1 - buffer->size());
            // Two line feeds in a row end a list of addresses, and a line feed at the very start
            // is the empty message. For "a\nb\n\n" the end is found at 3, and the first four bytes
            // go to splitMessage(); "a\n" alone keeps waiting.
            const qsizetype end = buffer->indexOf("\n\n");
            const bool empty = buffer->startsWith('\n');
            if (end < 0 && !empty) {
                // Reading stops one byte above the maximum, which is enough to tell a message that
                // is too long from one that just fits. No acknowledgement is sent, so the sender
                // reports a failure.
                if (buffer->size() > maximumMessageBytes) {
                    qCWarning(lifecycle) << "Dropped a hand-off larger than" << maximumMessageBytes << "bytes";
                    socket->setProperty("done", true);
                    socket->disconnectFromServer();
                }
                return;
            }
            socket->setProperty("done", true);
            // Taken out of the buffer before the socket is disconnected, because the disconnected
            // handler deletes the buffer.
            const QStringList urls = empty ? QStringList() : splitMessage(buffer->left(end + 1));
            // Confirms that a complete message arrived, not that its addresses are usable;
            // receive() still sorts those out.
            socket->write(acknowledgement.data(), qint64(acknowledgement.size()));
            socket->disconnectFromServer();
            receive(urls);
        });
        // Started once and not renewed by arriving bytes, so the limit covers the whole message
        // and a trickling sender cannot hold its place.
        timer->start(socketReadTimeout);
        // Bytes that came in before the handler was connected may bring no further signal, so it
        // is raised by hand.
        if (socket->bytesAvailable() > 0)
            Q_EMIT socket->readyRead();
    }
}

void SingleInstance::receive(const QStringList& urls)
{
    const LaunchURLs accepted = LaunchURLs::from(urls);
    if (accepted.ignored() > 0)
        qCInfo(lifecycle).noquote() << "Hand-off:" << accepted.ignoredSummary();
    // When filtering leaves no address, the request still counts as one to come forward, so a
    // hand-off always has an effect.
    if (accepted.urls.isEmpty())
        Q_EMIT activateRequested();
    else
        Q_EMIT openRequested(accepted.urls);
}

} // namespace qm::ui

#include "SingleInstance.moc"

#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <memory>
#include <vector>

namespace qm::test {

// A private D-Bus daemon for one test program, standing in for the session or the system bus,
// with python3-dbusmock's mock services on it. Everything it started is stopped when it goes.
class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus()
    {
        for (auto& mock : m_mocks)
            stop(*mock);
        for (const auto& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        stop(m_daemon);
    }

    // Starts the daemon; false when it does not come up.
    bool start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(30000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(1000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    const QString& address() const { return m_address; }

    // A new connection of its own to the daemon.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Runs a dbusmock template on this bus (as session bus and as system bus alike) and waits until
    // it owns `busName`. Returns the mock's process, or nullptr when it did not come up.
    QProcess* startMock(const QString& templateName, const QString& busName, const QString& parameters = {})
    {
        auto mock = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        mock->setProcessEnvironment(environment);
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName};
        if (!parameters.isEmpty())
            arguments << QStringLiteral("--parameters") << parameters;
        mock->start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!mock->waitForStarted(30000))
            return nullptr;
        QDBusConnection probe = connect();
        QDeadlineTimer deadline(60000);
        while (!probe.interface()->isServiceRegistered(busName) && !deadline.hasExpired()) {
            if (mock->state() == QProcess::NotRunning)
                return nullptr;
            QThread::msleep(20);
        }
        if (!probe.interface()->isServiceRegistered(busName))
            return nullptr;
        m_mocks.push_back(std::move(mock));
        return m_mocks.back().get();
    }

    void stopMock(QProcess* mock)
    {
        for (auto it = m_mocks.begin(); it != m_mocks.end(); ++it) {
            if (it->get() == mock) {
                stop(**it);
                m_mocks.erase(it);
                return;
            }
        }
    }

    // Has a mock object send a signal, as the real service would.
    static bool emitSignal(QDBusConnection connection, const QString& busName, const QString& path,
                           const QString& interface, const QString& name, const QString& signature,
                           const QVariantList& arguments)
    {
        auto call = QDBusMessage::createMethodCall(busName, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                   QStringLiteral("EmitSignal"));
        call << interface << name << signature << QVariant::fromValue(arguments); // a list goes as "av"
        return connection.call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
    }

    // The arguments of every call the mock object has received of `method`, oldest first; empty when
    // the mock cannot be asked.
    static std::vector<QVariantList> methodCalls(QDBusConnection connection, const QString& busName,
                                                 const QString& path, const QString& method)
    {
        auto call = QDBusMessage::createMethodCall(busName, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                   QStringLiteral("GetMethodCalls"));
        call << method;
        const QDBusMessage reply = connection.call(call, QDBus::Block, 30000);
        std::vector<QVariantList> calls;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return calls;
        const auto argument = reply.arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            qulonglong time = 0;
            QVariantList arguments;
            argument.beginStructure();
            argument >> time >> arguments;
            argument.endStructure();
            calls.push_back(std::move(arguments));
        }
        argument.endArray();
        return calls;
    }

private:
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QProcess m_daemon;
    QString m_address;
    std::vector<QString> m_connections;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};

} // namespace qm::test

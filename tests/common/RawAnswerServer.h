#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qm::test {

// A server on 127.0.0.1 that answers every request with bytes the test writes out in full: answers
// no HTTP library would send (oversized or malformed heads, a head that stops halfway, odd body
// framings). It reads the request (head and Content-Length body) first, then writes the answer,
// optionally in pieces with a pause between, and then closes the connection or keeps it open.
// It runs on the test's own event loop, beside the client.
class RawAnswerServer {
public:
    struct Answer {
        QByteArray bytes;
        std::size_t pieceBytes = 0;                // > 0: written in pieces of this many bytes...
        std::chrono::milliseconds pieceDelay{0};   // ...each after this pause
        bool keepOpen = false;                     // after the answer, wait for the client to close
    };

    explicit RawAnswerServer(Answer answer) : m_answer(std::move(answer))
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("RawAnswerServer: cannot listen");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    ~RawAnswerServer()
    {
        // The connections' handlers refer to their records: none may run once those go.
        for (const auto& connection : m_connections) {
            connection->drip.stop();
            if (connection->socket)
                connection->socket->disconnect();
        }
    }
    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    int requests() const { return m_requests; }
    // Connections the client closed while the server was still writing its answer or keeping it open.
    int closedByClient() const { return m_closedByClient; }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        qsizetype answered = -1; // bytes of the answer handed to the socket; -1 before the request is in
        bool done = false;
        QTimer drip;
    };

    void accept(QTcpSocket* socket)
    {
        auto& connection = *m_connections.emplace_back(std::make_unique<Connection>());
        connection.socket = socket;
        socket->setParent(&m_server);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, &connection] { onRequestBytes(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, &connection] {
            if (!connection.done)
                ++m_closedByClient;
            connection.done = true;
            connection.drip.stop();
        });
        QObject::connect(&connection.drip, &QTimer::timeout, socket, [this, &connection] { writeNext(connection); });
    }

    void onRequestBytes(Connection& connection)
    {
        connection.request += connection.socket->readAll();
        if (connection.answered >= 0)
            return;
        const qsizetype end = connection.request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : connection.request.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (connection.request.size() < end + 4 + length)
            return;
        ++m_requests;
        connection.answered = 0;
        writeNext(connection);
    }

    void writeNext(Connection& connection)
    {
        if (connection.done || !connection.socket)
            return;
        const qsizetype left = m_answer.bytes.size() - connection.answered;
        const qsizetype piece = m_answer.pieceBytes > 0 ? std::min<qsizetype>(left, m_answer.pieceBytes) : left;
        connection.socket->write(m_answer.bytes.mid(connection.answered, piece));
        connection.answered += piece;
        if (connection.answered < m_answer.bytes.size()) {
            connection.drip.setSingleShot(true);
            connection.drip.start(m_answer.pieceDelay);
            return;
        }
        if (!m_answer.keepOpen) {
            connection.done = true;
            connection.socket->disconnectFromHost();
        }
    }

    Answer m_answer;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_requests = 0;
    int m_closedByClient = 0;
};

} // namespace qm::test

#pragma once

#include "QuillmereKit/Service/PreparedRequest.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace qm {

// One HTTP/1.1 exchange on a connection of its own ("Connection: close"), read as its bytes arrive.
// The response head is read here, not by Qt's network access: that reader keeps a head of any size
// until its end, then drops every header of one it cannot parse (more than 100 fields, or one over
// 8 KiB) and reads the unframed body until the server closes. This one refuses a head as soon as it
// passes maxHeadBytes, and decodes the body from its framing (length, chunked, or until the close)
// at most bodyAheadBytes ahead of its reader; the socket itself buffers at most socketBufferBytes.
// No redirect is followed, no cookie kept, nothing cached or decompressed.
//
// The signals are emitted from the socket's own handlers, from read() and from abort(): receivers
// must not delete the exchange there.
class HTTPExchange final : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        none,
        connection,   // the connection failed or closed early: see connectionError()
        headTooLarge, // the response head passed maxHeadBytes (or the trailers of a chunked body did)
        malformed,    // not an HTTP/1.x answer, or a body framing that cannot be read
        aborted,
    };

    // The whole response head as sent (status line, header lines, line breaks), interim 1xx heads
    // included; the trailers of a chunked body have the same limit of their own.
    static constexpr std::int64_t maxHeadBytes = 64 * 1024;
    static constexpr std::int64_t bodyAheadBytes = 64 * 1024;
    static constexpr std::int64_t socketBufferBytes = 256 * 1024;

    // Connects at once. The request's URL must be http or https.
    HTTPExchange(const PreparedRequest& prepared, QObject* parent);
    ~HTTPExchange() override;
    HTTPExchange(const HTTPExchange&) = delete;
    HTTPExchange& operator=(const HTTPExchange&) = delete;

    // Once the final response head is in.
    bool hasHead() const { return m_status.has_value(); }
    int status() const { return m_status.value_or(0); }
    // The first value of a response header (names compare without case), empty when absent.
    QByteArray header(const QByteArray& name) const;

    // Up to `maxBytes` of the body decoded so far; empty when none is ready yet.
    QByteArray read(std::int64_t maxBytes);
    // The body is complete (all of it decoded, though perhaps not all read), or the exchange failed.
    bool isFinished() const { return m_phase == Phase::complete || m_phase == Phase::failed; }
    Failure failure() const { return m_failure; }
    QAbstractSocket::SocketError connectionError() const { return m_connectionError; }

    // Closes the connection now; an unfinished exchange fails with Failure::aborted.
    void abort();

Q_SIGNALS:
    void headReceived();
    void bodyReady(); // more of the body can be read
    void uploadProgress();
    void finished(); // complete or failed; once

private:
    enum class Phase { connecting, head, body, complete, failed };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkStep { size, data, dataEnd, trailers };
    enum class Line { taken, wait, tooLong };

    void sendRequest();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    // Parses whatever has arrived, as far as the phase and the reader's room allow.
    void pump();
    bool pumpHead();
    void pumpBody();
    bool takeBodyBytes(std::int64_t most);
    bool endOfHead();
    Line takeLine(std::int64_t limit, QByteArray& line);
    void refill(std::int64_t most);
    std::int64_t buffered() const { return m_input.size() - m_inputPos; }
    void complete();
    void fail(Failure failure, QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError);

    QByteArray m_requestHead;
    std::optional<QByteArray> m_requestBody;
    std::unique_ptr<QTcpSocket> m_socket;
    Phase m_phase = Phase::connecting;
    Failure m_failure = Failure::none;
    QAbstractSocket::SocketError m_connectionError = QAbstractSocket::UnknownSocketError;
    bool m_peerClosed = false;

    // Bytes taken from the socket and not parsed yet: m_input from m_inputPos; m_scanned of them are
    // known to hold no line break.
    QByteArray m_input;
    qsizetype m_inputPos = 0;
    qsizetype m_scanned = 0;

    // Head.
    std::int64_t m_headBytes = 0;
    std::optional<int> m_pendingStatus; // status line read, its headers not yet complete
    std::optional<int> m_status;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;

    // Body.
    Framing m_framing = Framing::none;
    ChunkStep m_chunkStep = ChunkStep::size;
    std::int64_t m_remaining = 0; // of the length, or of the current chunk
    std::int64_t m_trailerBytes = 0;
    QByteArray m_body;
    qsizetype m_bodyPos = 0;
};

} // namespace qm

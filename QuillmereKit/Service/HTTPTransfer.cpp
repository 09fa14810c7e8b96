#include "QuillmereKit/Service/HTTPTransfer.h"

#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Service/TransferError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace qm {

namespace {

constexpr qint64 readChunkBytes = 64 * 1024;
// Qt stops reading from the socket while this much is buffered, so a fast server cannot make us
// hold more than our own limits plus this.
constexpr qint64 replyBufferBytes = 256 * 1024;

void deleteReply(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Our own connections are gone with the transfer's context; Qt's internal ones must stay, or
    // abort() would no longer reach the connection.
    reply->abort();
    // Never called from inside one of the reply's own signals: every wait resumes from the event loop.
    delete reply;
}

QNetworkRequest sessionRequest(const PreparedRequest& prepared)
{
    QNetworkRequest request = prepared.request;
    // Redirects are answers: the 3xx reaches the caller and nothing follows it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The limits are our own timers, so a time-out is told apart from a cancellation.
    request.setTransferTimeout(0);
    // The answers are small JSON and an event stream: nothing is gained by compression, and Qt's
    // decompression can fail an answer without ever finishing it. Naming an encoding ourselves also
    // turns Qt's automatic decompression off.
    request.setRawHeader("Accept-Encoding", "identity");
    // A POST or PUT without a body states its empty length, as HTTP clients normally do (Qt
    // sends neither a length nor a body, which some servers refuse with 411).
    if (!prepared.body && (prepared.method == "POST" || prepared.method == "PUT"))
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return request;
}

bool isSuccessStatus(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// The size of the response head as sent: each header line and its line break.
std::int64_t headBytes(const QNetworkReply& reply)
{
    std::int64_t total = 0;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        total += name.size() + value.size() + 4; // ": " and CRLF
    return total;
}

bool isTransportError(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    // Qt restates a 400 answer as ProtocolInvalidOperationError and a 407 as
    // ProxyAuthenticationRequiredError; like 201-299 and 401-499, these only repeat the HTTP
    // status, whose body is still read.
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && (error == QNetworkReply::ProtocolInvalidOperationError
            || error == QNetworkReply::ProxyAuthenticationRequiredError))
        return false;
    const int code = error;
    return (code >= 1 && code <= 199) || (code >= 300 && code <= 399);
}

// Whether the reply's error ends the answer as a failure. Any error on a 2xx answer does: its body
// was cut short. Otherwise only transport errors; the others restate an error status.
bool hasFailed(const QNetworkReply& reply)
{
    if (reply.error() == QNetworkReply::NoError)
        return false;
    return isSuccessStatus(reply) || isTransportError(reply);
}

TransferError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError: return TransferError::Kind::timedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return TransferError::Kind::cannotConnect;
    case QNetworkReply::HostNotFoundError: return TransferError::Kind::hostNotFound;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return TransferError::Kind::connectionLost;
    case QNetworkReply::SslHandshakeFailedError: return TransferError::Kind::secureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return TransferError::Kind::notConnected;
    default: return TransferError::Kind::unknown;
    }
}

// The reply was deleted under the transfer.
TransferError vanished() { return TransferError{TransferError::Kind::connectionLost, QNetworkReply::OperationCanceledError}; }

bool hasHead(const QNetworkReply& reply) { return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }

// Keeps an exchange open after its transfer went, while the service may be handling its request:
// until the response head arrives, the exchange ends, `limit` passes or `stop` is cancelled. Then it
// closes the connection and runs `settled`. A child of the reply, so whoever deletes the reply (its
// network manager going away) also ends the wait.
class HeadWait final : public QObject {
public:
    HeadWait(QNetworkReply* reply, std::chrono::milliseconds limit, const CancellationToken& stop,
             std::function<void()> settled)
        : QObject(reply), m_reply(reply), m_settled(std::move(settled))
    {
        // Closed from the event loop, never inside one of the reply's own signals.
        const auto close = [this] { QMetaObject::invokeMethod(this, &HeadWait::close, Qt::QueuedConnection); };
        connect(reply, &QNetworkReply::metaDataChanged, this, close);
        connect(reply, &QNetworkReply::finished, this, close);
        connect(reply, &QNetworkReply::errorOccurred, this, close);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, close);
        m_timer.start(limit);
        m_registration = stop.onCancel(close);
        if (hasHead(*reply) || reply->isFinished())
            close();
    }
    ~HeadWait() override
    {
        m_registration.reset();
        if (auto settled = std::exchange(m_settled, nullptr))
            settled();
    }

private:
    void close()
    {
        if (m_closing)
            return;
        m_closing = true;
        m_timer.stop();
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        // Goes with the reply; `settled` runs then.
        m_reply->deleteLater();
    }

    QNetworkReply* m_reply;
    std::function<void()> m_settled;
    QTimer m_timer;
    bool m_closing = false;
    CancellationRegistration m_registration;
};

} // namespace

HTTPTransfer::HTTPTransfer(QNetworkAccessManager& network, const PreparedRequest& prepared, Limits limits,
                           CancellationToken cancellation)
    : m_cancellation(std::move(cancellation)),
      m_limits(limits),
      m_context(std::make_unique<QObject>())
{
    const QNetworkRequest request = sessionRequest(prepared);
    QNetworkReply* reply = prepared.body ? network.sendCustomRequest(request, prepared.method, *prepared.body)
                                         : network.sendCustomRequest(request, prepared.method);
    m_reply = reply;
    reply->setReadBufferSize(replyBufferBytes);

    auto progress = [this] {
        restartIdleTimer();
        m_wakeup.notify();
    };
    QObject* context = m_context.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this] {
        m_headTimer.stop();
        restartIdleTimer();
        if (m_reply && hasHead(*m_reply))
            settle();
        m_wakeup.notify();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context, progress);
    QObject::connect(reply, &QNetworkReply::uploadProgress, context, [this] {
        // The head's time starts once the upload stops moving.
        if (m_headTimer.isActive())
            m_headTimer.start(m_limits.head);
        restartIdleTimer();
        m_wakeup.notify();
    });
    const auto ended = [this] {
        settle();
        m_wakeup.notify();
    };
    QObject::connect(reply, &QNetworkReply::finished, context, ended);
    // Qt may report an error (a failed decompression) without ever finishing the reply.
    QObject::connect(reply, &QNetworkReply::errorOccurred, context, ended);
    QObject::connect(reply, &QObject::destroyed, context, ended);

    auto stopFor = [this](Stop reason) {
        return [this, reason] {
            if (m_stop == Stop::none)
                m_stop = reason;
            if (m_reply)
                m_reply->abort();
        };
    };
    m_idleTimer.setSingleShot(true);
    QObject::connect(&m_idleTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_wholeTimer.setSingleShot(true);
    QObject::connect(&m_wholeTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_headTimer.setSingleShot(true);
    QObject::connect(&m_headTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_idleTimer.start(m_limits.idle);
    m_wholeTimer.start(m_limits.whole);
    m_headTimer.start(m_limits.head);

    // Cancellation may come from any thread: the reply is stopped on its own.
    m_registration = m_cancellation.onCancel([this, context] {
        QMetaObject::invokeMethod(
            context,
            [this] {
                if (m_stop == Stop::none)
                    m_stop = Stop::cancelled;
                closeUnlessStayingOpen();
            },
            Qt::QueuedConnection);
        m_wakeup.notify();
    });
}

HTTPTransfer::~HTTPTransfer()
{
    m_registration.reset();
    m_idleTimer.stop();
    m_wholeTimer.stop();
    m_headTimer.stop();
    m_context.reset();
    if (staysOpenUntilHead()) {
        new HeadWait(m_reply.data(), m_limits.head, m_settleStop, std::exchange(m_settled, nullptr));
        return;
    }
    deleteReply(m_reply.data());
    settle();
}

void HTTPTransfer::settleBeforeClosing(CancellationToken stop, std::function<void()> settled)
{
    m_settleStop = std::move(stop);
    m_settled = std::move(settled);
}

bool HTTPTransfer::staysOpenUntilHead() const
{
    return m_settled && m_reply && !m_reply->isFinished() && !hasHead(*m_reply) && !m_settleStop.isCancelled();
}

void HTTPTransfer::closeUnlessStayingOpen()
{
    if (m_reply && !staysOpenUntilHead())
        m_reply->abort();
}

void HTTPTransfer::settle()
{
    if (auto settled = std::exchange(m_settled, nullptr))
        settled();
}

void HTTPTransfer::abort()
{
    if (m_reply && !m_reply->isFinished()) {
        if (m_stop == Stop::none)
            m_stop = Stop::cancelled;
        m_reply->abort();
    }
}

void HTTPTransfer::restartIdleTimer()
{
    if (m_idleTimer.isActive())
        m_idleTimer.start(m_limits.idle);
}

Result<void> HTTPTransfer::checkStopped() const
{
    if (m_cancellation.isCancelled() || m_stop == Stop::cancelled)
        return CancellationError{};
    if (m_stop == Stop::timedOut)
        return TransferError{TransferError::Kind::timedOut, QNetworkReply::TimeoutError};
    return {};
}

Error HTTPTransfer::failure() const
{
    if (auto stopped = checkStopped(); !stopped)
        return stopped.error();
    if (!m_reply)
        return vanished();
    const auto error = m_reply->error();
    return TransferError{kindOf(error), static_cast<int>(error)};
}

QCoro::Task<Result<int>> HTTPTransfer::head()
{
    for (;;) {
        if (auto stopped = checkStopped(); !stopped) {
            closeUnlessStayingOpen();
            co_return stopped.error();
        }
        if (!m_reply)
            co_return vanished();
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_headTimer.stop();
            if (headBytes(*m_reply) > maxHeadBytes) {
                abort();
                co_return ClientError(ClientError::Code::responseTooLarge);
            }
            co_return status.toInt();
        }
        if (m_reply->isFinished()) {
            if (m_reply->error() != QNetworkReply::NoError)
                co_return failure();
            co_return ClientError(ClientError::Code::invalidResponse);
        }
        co_await m_wakeup.wait();
    }
}

QByteArray HTTPTransfer::header(const QByteArray& name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QCoro::Task<Result<QByteArray>> HTTPTransfer::next()
{
    for (;;) {
        if (auto stopped = checkStopped(); !stopped) {
            if (m_reply)
                m_reply->abort();
            co_return stopped.error();
        }
        if (!m_reply)
            co_return vanished();
        if (m_reply->bytesAvailable() > 0) {
            restartIdleTimer();
            co_return m_reply->read(readChunkBytes);
        }
        if (hasFailed(*m_reply)) {
            const Error error = failure();
            abort();
            co_return error;
        }
        if (m_reply->isFinished()) {
            m_idleTimer.stop();
            m_wholeTimer.stop();
            co_return QByteArray();
        }
        co_await m_wakeup.wait();
    }
}

QCoro::Task<Result<QByteArray>> HTTPTransfer::readAll(std::int64_t limit)
{
    QByteArray body;
    for (;;) {
        auto chunk = co_await next();
        if (!chunk)
            co_return chunk.error();
        if (chunk->isEmpty())
            co_return body;
        // The body may hold exactly `limit` bytes; the first byte beyond fails.
        if (body.size() + chunk->size() > limit) {
            abort();
            co_return ClientError(ClientError::Code::responseTooLarge);
        }
        body.append(*chunk);
    }
}

} // namespace qm

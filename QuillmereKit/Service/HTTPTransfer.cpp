/*
 * Turns the signals of one HTTP exchange into awaitable steps. Signals, timers and cancellation
 * only record state, abort the exchange or notify `m_wakeup`; `head()` and `next()` loop over that
 * state, checking for a stop first, then for a deleted exchange, then for data, and wait again if
 * nothing is ready. The first stop reason recorded in `m_stop` is kept, so a later abort does not
 * disguise a timeout. The `m_settled` callback is taken out before it runs, so it runs once,
 * whether the head, the end of the exchange or a `HeadWait` gets there first.
 */
#include "QuillmereKit/Service/HTTPTransfer.h"

#include "QuillmereKit/Service/HTTPExchange.h"
#include "QuillmereKit/Service/TransferError.h"
#include "QuillmereKit/Wire/ClientError.h"

namespace qm {

// The header only forward-declares HTTPExchange and so repeats the number; this stops the build if
// the two limits drift apart.
static_assert(HTTPTransfer::maxHeadBytes == HTTPExchange::maxHeadBytes);

namespace {

constexpr qint64 readChunkBytes = 64 * 1024;

void deleteExchange(HTTPExchange* exchange)
{
    if (!exchange)
        return;
    exchange->abort();
    // Never called from inside one of the exchange's own signals: every wait resumes from the event loop.
    delete exchange;
}

// Proxy failures are folded into the general kinds: an unknown proxy host gives `cannotConnect`,
// while an unknown server host gives `hostNotFound`.
TransferError::Kind kindOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketTimeoutError: return TransferError::Kind::timedOut;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return TransferError::Kind::cannotConnect;
    case QAbstractSocket::HostNotFoundError: return TransferError::Kind::hostNotFound;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return TransferError::Kind::connectionLost;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return TransferError::Kind::secureConnectionFailed;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return TransferError::Kind::notConnected;
    default: return TransferError::Kind::unknown;
    }
}

// The exchange was deleted under the transfer.
TransferError vanished() { return TransferError{TransferError::Kind::connectionLost, QAbstractSocket::RemoteHostClosedError}; }

// Keeps an exchange open after its transfer went, while the service may be handling its request:
// until the response head arrives, the exchange ends, `limit` passes or `stop` is cancelled. Then it
// closes the connection and runs `settled`. A child of the exchange, so whoever deletes the exchange
// (its owner going away) also ends the wait.
class HeadWait final : public QObject {
public:
    HeadWait(HTTPExchange* exchange, std::chrono::milliseconds limit, const CancellationToken& stop,
             std::function<void()> settled)
        : QObject(exchange), m_exchange(exchange), m_settled(std::move(settled))
    {
        // Closed from the event loop, never inside one of the exchange's own signals.
        const auto close = [this] { QMetaObject::invokeMethod(this, &HeadWait::close, Qt::QueuedConnection); };
        connect(exchange, &HTTPExchange::headReceived, this, close);
        connect(exchange, &HTTPExchange::finished, this, close);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, close);
        m_timer.start(limit);
        m_registration = stop.onCancel(close);
        // A head or an end that came before the connections above sends no further signal, so it
        // is checked for here.
        if (exchange->hasHead() || exchange->isFinished())
            close();
    }
    ~HeadWait() override
    {
        // Goes first, so that a cancellation from another thread cannot post to an object being
        // destroyed.
        m_registration.reset();
        if (auto settled = std::exchange(m_settled, nullptr))
            settled();
    }

private:
    void close()
    {
        // Several triggers can each queue a call, for example the head and the timeout together;
        // only the first one acts.
        if (m_closing)
            return;
        m_closing = true;
        m_timer.stop();
        // Comes before the abort, so that a signal sent by the abort does not queue another close.
        disconnect(m_exchange, nullptr, this, nullptr);
        m_exchange->abort();
        // Goes with the exchange; `settled` runs then.
        m_exchange->deleteLater();
    }

    // Also the parent. When its deletion destroys this object, the HTTPExchange part is already
    // gone, so the destructor must not use this pointer.
    HTTPExchange* m_exchange;
    std::function<void()> m_settled;
    QTimer m_timer;
    bool m_closing = false;
    CancellationRegistration m_registration;
};

} // namespace

HTTPTransfer::HTTPTransfer(QObject& owner, const PreparedRequest& prepared, Limits limits,
                           CancellationToken cancellation)
    : m_cancellation(std::move(cancellation)),
      m_limits(limits),
      m_context(std::make_unique<QObject>())
{
    auto* exchange = new HTTPExchange(prepared, &owner);
    m_exchange = exchange;

    // The lambdas below capture `this` and use the context as receiver; deleting the context cuts
    // all these connections and drops calls still posted to it.
    QObject* context = m_context.get();
    QObject::connect(exchange, &HTTPExchange::headReceived, context, [this] {
        m_headTimer.stop();
        restartIdleTimer();
        settle();
        m_wakeup.notify();
    });
    QObject::connect(exchange, &HTTPExchange::bodyReady, context, [this] {
        restartIdleTimer();
        m_wakeup.notify();
    });
    // With the default head limit of 30 seconds, progress 20 seconds after the start moves the
    // head's deadline to 50 seconds. An inactive timer stays off, so progress reported after the
    // head does not arm it again.
    QObject::connect(exchange, &HTTPExchange::uploadProgress, context, [this] {
        // The head's time starts once the upload stops moving.
        if (m_headTimer.isActive())
            m_headTimer.start(m_limits.head);
        restartIdleTimer();
        m_wakeup.notify();
    });
    // Serves both `finished` and `destroyed`. A second run finds no callback left to settle, and
    // after `destroyed` the QPointer is already null, so the woken loop reports a lost connection.
    const auto ended = [this] {
        settle();
        m_wakeup.notify();
    };
    QObject::connect(exchange, &HTTPExchange::finished, context, ended);
    QObject::connect(exchange, &QObject::destroyed, context, ended);

    // The reason is recorded before the abort, so `checkStopped()` reports the timeout and not the
    // aborted exchange it causes.
    auto stopFor = [this](Stop reason) {
        return [this, reason] {
            if (m_stop == Stop::none)
                m_stop = reason;
            if (m_exchange)
                m_exchange->abort();
        };
    };
    m_idleTimer.setSingleShot(true);
    QObject::connect(&m_idleTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_wholeTimer.setSingleShot(true);
    QObject::connect(&m_wholeTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_headTimer.setSingleShot(true);
    QObject::connect(&m_headTimer, &QTimer::timeout, context, stopFor(Stop::timedOut));
    m_idleTimer.start(m_limits.idle);
    // Not restarted by progress, unlike the other two timers: it limits the transfer as a whole,
    // counted from construction.
    m_wholeTimer.start(m_limits.whole);
    m_headTimer.start(m_limits.head);

    // Cancellation may come from any thread: the exchange is stopped on its own.
    m_registration = m_cancellation.onCancel([this, context] {
        // Timers, `m_stop` and the exchange belong to the context's thread, so the work is posted
        // there. A waiter woken before it runs still sees the cancellation, because
        // `checkStopped()` asks the token itself.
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
    // The order matters: first no new cancellation callback, then no timer, then no connection or
    // posted call into this object. Only then may the exchange be aborted, since its signals would
    // otherwise reach a half-destroyed transfer.
    m_registration.reset();
    m_idleTimer.stop();
    m_wholeTimer.stop();
    m_headTimer.stop();
    m_context.reset();
    if (staysOpenUntilHead()) {
        // The exchange owns the wait as its child, and the callback moves along with it. The head
        // limit starts afresh here.
        new HeadWait(m_exchange.data(), m_limits.head, m_settleStop, std::exchange(m_settled, nullptr));
        return;
    }
    deleteExchange(m_exchange.data());
    settle();
}

void HTTPTransfer::settleBeforeClosing(CancellationToken stop, std::function<void()> settled)
{
    m_settleStop = std::move(stop);
    m_settled = std::move(settled);
}

// `m_settled` doubles as the flag: it is empty when no callback was set or once it has been taken,
// and a stop then closes the connection at once.
bool HTTPTransfer::staysOpenUntilHead() const
{
    return m_settled && m_exchange && !m_exchange->isFinished() && !m_exchange->hasHead() && !m_settleStop.isCancelled();
}

void HTTPTransfer::closeUnlessStayingOpen()
{
    if (m_exchange && !staysOpenUntilHead())
        m_exchange->abort();
}

void HTTPTransfer::settle()
{
    if (auto settled = std::exchange(m_settled, nullptr))
        settled();
}

void HTTPTransfer::abort()
{
    // A finished exchange is left as it is, so `m_stop` stays unset and its real outcome can still
    // be reported.
    if (m_exchange && !m_exchange->isFinished()) {
        if (m_stop == Stop::none)
            m_stop = Stop::cancelled;
        m_exchange->abort();
    }
}

void HTTPTransfer::restartIdleTimer()
{
    // Only a running timer is extended; one that has fired or was stopped at the end of the body
    // is not revived.
    if (m_idleTimer.isActive())
        m_idleTimer.start(m_limits.idle);
}

Result<void> HTTPTransfer::checkStopped() const
{
    // Cancellation wins over a timeout when both have happened.
    if (m_cancellation.isCancelled() || m_stop == Stop::cancelled)
        return CancellationError{};
    if (m_stop == Stop::timedOut)
        return TransferError{TransferError::Kind::timedOut, QAbstractSocket::SocketTimeoutError};
    return {};
}

// Our own stops are checked first, because they also abort the exchange and would otherwise appear
// as its failure. Only connection failures reach the socket error at the end.
Error HTTPTransfer::failure() const
{
    if (auto stopped = checkStopped(); !stopped)
        return stopped.error();
    if (!m_exchange)
        return vanished();
    switch (m_exchange->failure()) {
    case HTTPExchange::Failure::headTooLarge: return ClientError(ClientError::Code::responseTooLarge);
    case HTTPExchange::Failure::malformed: return ClientError(ClientError::Code::invalidResponse);
    case HTTPExchange::Failure::aborted: return CancellationError{};
    case HTTPExchange::Failure::none:
    case HTTPExchange::Failure::connection: break;
    }
    const auto error = m_exchange->connectionError();
    return TransferError{kindOf(error), static_cast<int>(error)};
}

QCoro::Task<Result<int>> HTTPTransfer::head()
{
    for (;;) {
        if (auto stopped = checkStopped(); !stopped) {
            // The caller gets its error now, even when the exchange stays open to learn whether
            // the request was handled.
            closeUnlessStayingOpen();
            co_return stopped.error();
        }
        if (!m_exchange)
            co_return vanished();
        // Tested before `isFinished()`, so a short response that has already ended still yields
        // its status.
        if (m_exchange->hasHead()) {
            m_headTimer.stop();
            co_return m_exchange->status();
        }
        if (m_exchange->isFinished())
            co_return failure();
        co_await m_wakeup.wait();
    }
}

QByteArray HTTPTransfer::header(const QByteArray& name) const
{
    return m_exchange ? m_exchange->header(name) : QByteArray();
}

QCoro::Task<Result<QByteArray>> HTTPTransfer::next()
{
    for (;;) {
        if (auto stopped = checkStopped(); !stopped) {
            if (m_exchange)
                m_exchange->abort();
            co_return stopped.error();
        }
        if (!m_exchange)
            co_return vanished();
        // Reading comes before the end check: bytes that arrived before the exchange finished or
        // failed are handed out first.
        if (QByteArray bytes = m_exchange->read(readChunkBytes); !bytes.isEmpty()) {
            restartIdleTimer();
            co_return bytes;
        }
        if (m_exchange->isFinished()) {
            if (m_exchange->failure() != HTTPExchange::Failure::none) {
                const Error error = failure();
                abort();
                co_return error;
            }
            // Without this, a timer firing after the complete body would record a timeout, and a
            // further call would fail instead of reporting the end again.
            m_idleTimer.stop();
            m_wholeTimer.stop();
            co_return QByteArray();
        }
        co_await m_wakeup.wait();
    }
}

// Counts only the bytes read by this call, not those taken earlier through `next()`. On failure
// the part collected so far is dropped. With a limit of 10 and 8 bytes held, a chunk of 2 is
// accepted and a chunk of 3 fails.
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

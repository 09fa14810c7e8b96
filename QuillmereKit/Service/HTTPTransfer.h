#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Service/PreparedRequest.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qm {

class HTTPExchange;

// One HTTP exchange (an HTTPExchange, a child of `owner`) read as it arrives: the response head, then
// the body chunk by chunk. Bounds the wait for more data (idle limit), the wait for the response head
// (head limit) and the whole exchange (transfer limit), and closes the connection at once when
// `cancellation` is cancelled (from any thread). Every wait resumes through the event loop, never
// inside the exchange's own signals. Destroying it aborts an unfinished transfer; destroying `owner`
// ends the exchange under it, which the transfer reports as a lost connection.
// Failures: TransferError, CancellationError, ClientError (responseTooLarge, invalidResponse).
class HTTPTransfer {
public:
    struct Limits {
        std::chrono::milliseconds idle{std::chrono::seconds(60)};
        std::chrono::milliseconds whole{std::chrono::seconds(600)};
        // From the end of the upload to the complete response head (status line and headers).
        std::chrono::milliseconds head{std::chrono::seconds(30)};
    };
    // The largest response head accepted, as sent (status line, header lines and line breaks).
    static constexpr std::int64_t maxHeadBytes = 64 * 1024; // HTTPExchange's limit

    HTTPTransfer(QObject& owner, const PreparedRequest& prepared, Limits limits, CancellationToken cancellation);
    ~HTTPTransfer();
    HTTPTransfer(const HTTPTransfer&) = delete;
    HTTPTransfer& operator=(const HTTPTransfer&) = delete;

    // Waits for the response head and returns its HTTP status. An answer that is not HTTP/1.x is
    // ClientError::invalidResponse; a head larger than maxHeadBytes is ClientError::responseTooLarge,
    // refused as soon as its bytes pass the limit.
    QCoro::Task<Result<int>> head();
    // The raw value of a response header, empty when absent. Valid after head().
    QByteArray header(const QByteArray& name) const;
    // Waits for the next bytes of the body; an empty result is the end of the body.
    QCoro::Task<Result<QByteArray>> next();
    // Reads the rest of the body; past `limit` bytes fails with ClientError::responseTooLarge. A body
    // whose framing cannot be read is ClientError::invalidResponse.
    QCoro::Task<Result<QByteArray>> readAll(std::int64_t limit);
    // Closes the connection now (no effect on a finished transfer).
    void abort();

    // Runs `settled` once the service has answered the response head, or can no longer be handling
    // the request (the exchange failed or was closed). From then on, a cancellation or the
    // transfer's destruction before the head no longer closes the connection at once: the service
    // may already be handling the request, so the exchange stays open, unseen by the caller, until
    // its head arrives, the head limit passes or `stop` is cancelled. Call it before head().
    void settleBeforeClosing(CancellationToken stop, std::function<void()> settled);

private:
    enum class Stop { none, cancelled, timedOut };
    Result<void> checkStopped() const;
    Error failure() const;
    void restartIdleTimer();
    // Whether a stop before the head leaves the connection open (see settleBeforeClosing).
    bool staysOpenUntilHead() const;
    void closeUnlessStayingOpen();
    void settle();

    Wakeup m_wakeup;
    CancellationToken m_cancellation;
    Limits m_limits;
    Stop m_stop = Stop::none;
    // Owned by the transfer, but held by QPointer: an exchange deleted by anyone else (its owner
    // going away) is reported as a failed transfer, never touched.
    QPointer<HTTPExchange> m_exchange;
    // Receiver of our connections and posted calls: gone before the exchange is aborted and deleted.
    std::unique_ptr<QObject> m_context;
    QTimer m_idleTimer;
    QTimer m_wholeTimer;
    QTimer m_headTimer;
    std::function<void()> m_settled;
    CancellationToken m_settleStop;
    // Last: destroyed first, so no cancellation callback runs once the rest is gone.
    CancellationRegistration m_registration;
};

} // namespace qm

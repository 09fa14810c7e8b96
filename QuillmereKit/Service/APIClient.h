#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Service/Configuration.h"
#include "QuillmereKit/Service/HTTPTransfer.h"
#include "QuillmereKit/Service/PreparedRequest.h"
#include "QuillmereKit/Service/TokenStore.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Account.h"
#include "QuillmereKit/Wire/Catalog.h"
#include "QuillmereKit/Wire/ChatRequest.h"
#include "QuillmereKit/Wire/ChatStreamEvent.h"
#include "QuillmereKit/Wire/SavedChatSummary.h"
#include "QuillmereKit/Wire/SavedConversation.h"
#include "QuillmereKit/Wire/WebSearchResponse.h"

#include <QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The one client of the Quillmere service, on the main thread. It sends the bearer token only to the
// token's own origin, serialises every use of the token store under a first-in-first-out lock, and
// keeps the authorization epoch: a counter that advances on every change of the signed-in state
// (token installed, sign-out, successful logout, a 401 that removed the token). An authenticated
// answer that arrives under another epoch than its request was prepared under is refused with
// ClientError::noAuthorization. Redirects are answers (a 3xx is an error), no cookie is kept or sent,
// every answer is bounded as it arrives.
//
// Every operation takes a CancellationToken; cancelling it closes the transfer and the operation
// ends with CancellationError. Failures: ClientError, APIError (the service's own), TransferError,
// CancellationError, the token store's errors, and those named per operation. No operation retries.
// The client may be destroyed at any time: its running operations hold its state (exchanges,
// epoch, lock, token store) and end soon with CancellationError (see OperationScope).
class APIClient : public QObject {
    Q_OBJECT
public:
    using Limits = HTTPTransfer::Limits; // idle 60 s, whole transfer 600 s

    static constexpr std::int64_t maxResponseBytes = 2'097'152;
    static constexpr std::int64_t maxStreamErrorBytes = 1'048'576;
    static constexpr std::size_t maxSavedChatBytes = 1'048'576;
    static constexpr std::size_t maxBugReportBytes = 29'360'128;

    // The token exchange's answer.
    struct DesktopToken {
        struct Identity {
            std::optional<Uuid> id; // absent or null: none
            std::string email;
            bool operator==(const Identity&) const = default;
        };
        std::string token;
        std::string expiresAt; // as sent, not parsed
        Identity account;
        static Result<DesktopToken> fromJson(const Json& value);
        bool operator==(const DesktopToken&) const = default;
    };

    // Handles one decoded stream event on the main thread; a failure stops the stream with it.
    using StreamEventHandler = std::function<Result<void>(const ChatStreamEvent&)>;

    APIClient(Configuration configuration, std::shared_ptr<TokenStore> tokens, Limits limits = {},
              QObject* parent = nullptr);
    ~APIClient() override;

    const Configuration& configuration() const;

    // Run after a 401 removed the stored token, inside the epoch advance (the lock is held: it must not
    // wait for the lock or an authenticated request).
    void setOnUnauthorized(std::function<void()> callback);
    // Run on the main thread whenever the service answers a request with success (before its body is
    // read): the service is reachable again. The callback must not wait.
    void setOnSuccess(std::function<void()> callback);

    // Authorization state.
    // Whether a token is stored for the configured origin (false, without reading, for a store of
    // another origin).
    QCoro::Task<Result<bool>> restoreAuthorization();
    // Advances the epoch, then stores the token. A store of another origin: noAuthorization, nothing changes.
    QCoro::Task<Result<void>> installToken(std::string token);
    // Sign-out: advances the epoch (observers run synchronously).
    void invalidateAuthorization();
    // For an issued token that is not to be the credential (its sign-in was replaced or cancelled):
    // removes it from the store if the store still holds it, advancing the epoch then, since no
    // credential is stored any more. Answers whether it did.
    QCoro::Task<Result<bool>> withdrawToken(std::string token);
    // `invalidate` runs on every epoch advance while `owner` lives; dropped once the owner is gone.
    void onAuthorizationInvalidated(QObject* owner, std::function<void()> invalidate);
    std::int64_t authorizationEpoch() const;

    // Endpoints.
    QCoro::Task<Result<DesktopToken>> exchangeCode(std::string code, std::string verifier, std::string deviceName,
                                                   CancellationToken cancellation = {});
    // Advances the epoch only after a successful answer; the token stays stored. Once it has read the
    // token for its own request, no other request reads it, whatever the answer: authenticated requests
    // fail with noAuthorization until installToken stores another. The logout itself goes out once
    // every request already sent with the token has its status back, so none reaches the service
    // after the session has ended there.
    QCoro::Task<Result<void>> logout(CancellationToken cancellation = {});
    // Ends the service's session of `token`, an issued token that is not (or no longer) the stored
    // credential: the logout request carries it, and goes out once the requests already sent with a
    // token have their status back. Neither the store nor the epoch changes.
    QCoro::Task<Result<void>> revokeToken(std::string token, CancellationToken cancellation = {});
    QCoro::Task<Result<Account>> account(CancellationToken cancellation = {});
    QCoro::Task<Result<Catalog>> catalog(CancellationToken cancellation = {});
    QCoro::Task<Result<std::vector<SavedChatSummary>>> chats(CancellationToken cancellation = {});
    // Validated before it is returned.
    QCoro::Task<Result<SavedConversation>> chat(Uuid id, CancellationToken cancellation = {});
    // Validated and size-checked (1 MiB) before anything is sent.
    QCoro::Task<Result<SavedChatSummary>> saveChat(Uuid id, SavedConversation conversation,
                                                   CancellationToken cancellation = {});
    QCoro::Task<Result<void>> deleteChat(Uuid id, CancellationToken cancellation = {});
    QCoro::Task<Result<WebSearchResponse>> webSearch(std::string query, CancellationToken cancellation = {});
    // The body is sent unchanged (at most 28 MiB); returns the receipt's id.
    QCoro::Task<Result<Uuid>> sendBugReport(QByteArray report, CancellationToken cancellation = {});

    // One inference round: posts `request` to the chat endpoint and hands every decoded event to
    // `onEvent`, in order, until the end marker ("done" is the last event). The answer is read
    // incrementally; a sign-out or a new sign-in stops it with noAuthorization at the next bytes.
    QCoro::Task<Result<void>> stream(ChatRequest request, StreamEventHandler onEvent,
                                     CancellationToken cancellation = {});

    // Everything a running operation touches; each operation's coroutine holds it.
    struct State;

private:
    OperationScope m_scope; // the state holds its token; its destruction cancels every running operation
    std::shared_ptr<State> m_state;
};


} // namespace qm

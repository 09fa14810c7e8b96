#include "QuillmereKit/Service/APIClient.h"

#include "QuillmereKit/Async/AsyncLock.h"
#include "QuillmereKit/Async/Wakeup.h"

#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ChatRequestBudget.h"
#include "QuillmereKit/Wire/ChatStreamDecoder.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QPointer>

#include <algorithm>
#include <string_view>

namespace qm {

namespace {

ClientError noAuthorization() { return ClientError(ClientError::Code::noAuthorization); }

// A token is sent as one header value: a control character in it would end the header early.
bool isSendableToken(std::string_view token)
{
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

Error failureFor(int status, const QByteArray& body)
{
    if (auto error = APIError::decode(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))))
        return *error;
    return ClientError::http(status);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

Result<QByteArray> encodeBody(const Json& value)
{
    QM_TRY(std::string text, encodeJson(value));
    return QByteArray::fromStdString(text);
}

// A task that has already finished with `result`: for failures found before anything suspends.
template <class T>
QCoro::Task<Result<T>> ready(Result<T> result)
{
    co_return result;
}

QString chatPath(const Uuid& id) { return QStringLiteral("/api/chats/") + QString::fromStdString(id.toString()); }

} // namespace

Result<APIClient::DesktopToken> APIClient::DesktopToken::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "desktop token"));
    DesktopToken answer;
    QM_TRY(answer.token, reader.string("token"));
    QM_TRY(answer.expiresAt, reader.string("expires_at"));
    QM_TRY(const Json* account, reader.object("account"));
    QM_TRY(const auto identity, JsonObjectReader::from(*account, "account"));
    QM_TRY(const auto id, identity.optionalString("id"));
    if (id) {
        answer.account.id = Uuid::parse(*id);
        if (!answer.account.id)
            return decodingError("account.id", "is not a UUID");
    }
    QM_TRY(answer.account.email, identity.string("email"));
    return answer;
}

struct APIClient::State {
    struct RevocationObserver {
        QPointer<QObject> owner;
        std::function<void()> invalidate;
    };

    State(Configuration configuration, std::shared_ptr<TokenStore> tokens, Limits limits, CancellationToken closing)
        : configuration(std::move(configuration)),
          tokens(std::move(tokens)),
          limits(limits),
          exchanges(std::make_unique<QObject>()),
          closing(std::move(closing))
    {
    }

    void dropDeadObservers()
    {
        std::erase_if(observers, [](const RevocationObserver& observer) { return observer.owner.isNull(); });
    }

    void advanceAuthorization()
    {
        ++epoch;
        dropDeadObservers();
        // Observers registered from inside a callback wait for the next advance.
        const auto current = observers;
        for (const auto& observer : current) {
            if (observer.owner)
                observer.invalidate();
        }
    }

    QUrl endpointURL(const QString& path) const
    {
        QUrl url = configuration.baseURL();
        // The base path is "" or "/"; the endpoint path replaces it, so "/" is never doubled.
        url.setPath(QStringLiteral("/") + path.mid(1));
        return url;
    }

    const Configuration configuration;
    const std::shared_ptr<TokenStore> tokens;
    const Limits limits;
    // The parent of every exchange (HTTPExchange: no redirect followed, no cookie kept); lives until
    // the last operation has deleted its own.
    const std::unique_ptr<QObject> exchanges;
    const CancellationToken closing; // cancelled when the client is destroyed
    std::function<void()> onUnauthorized;
    std::function<void()> onSuccess;
    std::vector<RevocationObserver> observers;
    std::int64_t epoch = 0;
    // Set when a logout has read the token for its own request: the service may end the session
    // before its answer arrives, so the token is never read again until another one is installed
    // (the store may keep it a while longer, until the caller removes it).
    bool credentialWithdrawn = false;
    // Requests sent with a token whose status has not come back yet (whether or not their caller
    // still waits), and the logouts that wait for them: requests travel on separate connections,
    // so one sent before the logout could otherwise reach the service after the session has ended
    // there.
    int unansweredWithToken = 0;
    std::vector<Wakeup*> answerWaiters;
    AsyncLock authorization;
};

namespace {

using StateRef = std::shared_ptr<APIClient::State>;

struct Credential {
    std::string token;
    std::int64_t epoch = 0;
};

// Every coroutine below takes the client's state by value: it keeps the state alive until the
// coroutine ends, whenever the client itself is destroyed.

// How a request uses the stored token: a logout reads it for the last time.
enum class TokenUse { request, lastUse };

QCoro::Task<Result<Credential>> readCredential(StateRef state, TokenUse use)
{
    auto holder = co_await state->authorization.acquire();
    const std::int64_t epoch = state->epoch;
    if (state->closing.isCancelled())
        co_return CancellationError{};
    if (state->credentialWithdrawn)
        co_return noAuthorization();
    auto token = co_await state->tokens->read();
    if (!token)
        co_return token.error();
    // The epoch may have advanced while the store was read (the advances do not take the lock).
    if (!token->has_value() || epoch != state->epoch || state->credentialWithdrawn)
        co_return noAuthorization();
    // Still under the lock, so no request queued behind the logout can read the token.
    if (use == TokenUse::lastUse)
        state->credentialWithdrawn = true;
    co_return Credential{std::move(**token), epoch};
}

QCoro::Task<Result<void>> observeStatus(StateRef state, int status, const PreparedRequest& request)
{
    if (status != 401 || !request.token)
        co_return Result<void>{};
    const std::int64_t requestEpoch = request.epoch;
    const std::string token = *request.token;
    auto holder = co_await state->authorization.acquire();
    // A late 401 for a credential that has since changed touches nothing.
    if (requestEpoch != state->epoch)
        co_return Result<void>{};
    auto removed = co_await state->tokens->deleteIfMatching(token);
    if (!removed)
        co_return removed.error();
    if (*removed && requestEpoch == state->epoch) {
        state->advanceAuthorization();
        if (auto callback = state->onUnauthorized)
            callback();
    }
    co_return Result<void>{};
}

QCoro::Task<Result<PreparedRequest>> prepare(StateRef state, QString path, QByteArray method,
                                             std::optional<QByteArray> body, bool authenticated,
                                             TokenUse use = TokenUse::request)
{
    PreparedRequest prepared;
    prepared.epoch = state->epoch;
    prepared.method = std::move(method);
    const QUrl url = state->endpointURL(path);
    prepared.request.setUrl(url);
    prepared.request.setRawHeader("Accept", "application/json");
    if (body)
        prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.body = std::move(body);
    if (!authenticated)
        co_return prepared;

    const ServerOrigin storeOrigin = state->tokens->origin();
    // The token goes only to the server that issued it.
    if (!(storeOrigin == state->configuration.origin()) || !(ServerOrigin(url) == storeOrigin))
        co_return noAuthorization();
    auto credential = co_await readCredential(state, use);
    if (!credential)
        co_return credential.error();
    if (!isSendableToken(credential->token))
        co_return noAuthorization();
    prepared.request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(credential->token));
    prepared.epoch = credential->epoch;
    prepared.token = std::move(credential->token);
    co_return prepared;
}

// Counts a request sent with a token until the service has answered its head, or can no longer be
// handling it. A caller that stops waiting first does not end the count: its transfer keeps the
// exchange open until then, since the request may already have reached the service.
void countUntilAnswered(const StateRef& state, HTTPTransfer& transfer)
{
    ++state->unansweredWithToken;
    // Weak: the exchange may outlive every operation of the client.
    transfer.settleBeforeClosing(state->closing, [weak = std::weak_ptr<APIClient::State>(state)] {
        const auto state = weak.lock();
        if (state && --state->unansweredWithToken == 0) {
            for (Wakeup* waiter : state->answerWaiters)
                waiter->notify();
        }
    });
}

// Waits until every request sent with a token has its status back; false when cancelled first.
QCoro::Task<bool> untilTokenRequestsAnswered(StateRef state, CancellationToken cancellation)
{
    Wakeup wakeup;
    state->answerWaiters.push_back(&wakeup);
    struct Deregistration {
        APIClient::State* state;
        Wakeup* wakeup;
        ~Deregistration() { std::erase(state->answerWaiters, wakeup); }
    };
    const Deregistration deregistration{state.get(), &wakeup};
    const auto registration = wakeup.notifyOn(cancellation);
    while (state->unansweredWithToken > 0 && !cancellation.isCancelled())
        co_await wakeup.wait();
    co_return !cancellation.isCancelled();
}

// Waits for the answer's status and lets the authorization see it (a 401 may revoke the token).
QCoro::Task<Result<int>> answerStatus(StateRef state, HTTPTransfer& transfer, const PreparedRequest& prepared,
                                      const CancellationToken& cancellation)
{
    if (prepared.token)
        countUntilAnswered(state, transfer);
    auto status = co_await transfer.head();
    if (!status)
        co_return status.error();
    if (cancellation.isCancelled())
        co_return CancellationError{};
    // Every status is seen by the authorization before any of its body is read.
    auto observed = co_await observeStatus(state, *status, prepared);
    if (!observed)
        co_return observed.error();
    if (isSuccess(*status) && state->onSuccess) {
        // A copy: the callback may replace itself.
        const auto callback = state->onSuccess;
        callback();
    }
    co_return *status;
}

QCoro::Task<Result<QByteArray>> send(StateRef state, PreparedRequest prepared, CancellationToken caller)
{
    const LinkedCancellation cancellation(caller, state->closing);
    // A request once sent is seen through to its head (see countUntilAnswered): one whose caller
    // stopped while it was prepared never goes.
    if (cancellation.token().isCancelled())
        co_return CancellationError{};
    HTTPTransfer transfer(*state->exchanges, prepared, state->limits, cancellation.token());
    auto status = co_await answerStatus(state, transfer, prepared, cancellation.token());
    if (!status)
        co_return status.error();
    auto body = co_await transfer.readAll(APIClient::maxResponseBytes);
    if (!body)
        co_return body.error();
    // The status comes first: a stale request with an error status reports the service's error.
    if (!isSuccess(*status))
        co_return failureFor(*status, *body);
    if (prepared.token && prepared.epoch != state->epoch)
        co_return noAuthorization();
    co_return std::move(*body);
}

// Prepares and sends one request; nothing is prepared once the client is gone.
QCoro::Task<Result<QByteArray>> request(StateRef state, QString path, QByteArray method,
                                        std::optional<QByteArray> body, bool authenticated,
                                        CancellationToken cancellation)
{
    if (state->closing.isCancelled() || cancellation.isCancelled())
        co_return CancellationError{};
    auto prepared = co_await prepare(state, std::move(path), std::move(method), std::move(body), authenticated);
    if (!prepared)
        co_return prepared.error();
    auto answer = co_await send(state, std::move(*prepared), std::move(cancellation));
    co_return answer;
}

QCoro::Task<Result<Json>> requestJson(StateRef state, QString path, QByteArray method, std::optional<QByteArray> body,
                                      bool authenticated, CancellationToken cancellation)
{
    auto answer = co_await request(state, std::move(path), std::move(method), std::move(body), authenticated,
                                   std::move(cancellation));
    if (!answer)
        co_return answer.error();
    auto json = parseJson(std::string_view(answer->constData(), static_cast<std::size_t>(answer->size())));
    if (!json)
        co_return ClientError::invalidResponse();
    co_return std::move(*json);
}

// An answer that does not decode as the expected record is unreadable, whatever the decoder saw.
template <class T, class Decode>
Result<T> decodeAnswer(const Result<Json>& json, Decode decode)
{
    if (!json)
        return json.error();
    auto value = decode(*json);
    if (!value)
        return ClientError::invalidResponse();
    return std::move(*value);
}

QCoro::Task<Result<bool>> restoreOn(StateRef state)
{
    auto holder = co_await state->authorization.acquire();
    if (!(state->tokens->origin() == state->configuration.origin()))
        co_return false;
    if (state->closing.isCancelled())
        co_return CancellationError{};
    auto token = co_await state->tokens->read();
    if (!token)
        co_return token.error();
    co_return token->has_value();
}

QCoro::Task<Result<void>> installOn(StateRef state, std::string token)
{
    if (!(state->tokens->origin() == state->configuration.origin()))
        co_return noAuthorization();
    // Before the lock: every request prepared under the old credential is refused from now on.
    state->advanceAuthorization();
    auto holder = co_await state->authorization.acquire();
    if (state->closing.isCancelled())
        co_return CancellationError{};
    auto written = co_await state->tokens->write(std::move(token));
    if (written)
        state->credentialWithdrawn = false;
    co_return written;
}

QCoro::Task<Result<bool>> withdrawOn(StateRef state, std::string token)
{
    if (!(state->tokens->origin() == state->configuration.origin()))
        co_return false;
    auto holder = co_await state->authorization.acquire();
    if (state->closing.isCancelled())
        co_return CancellationError{};
    auto removed = co_await state->tokens->deleteIfMatching(std::move(token));
    if (removed && *removed)
        state->advanceAuthorization();
    co_return removed;
}

QCoro::Task<Result<APIClient::DesktopToken>> exchangeOn(StateRef state, QByteArray body, CancellationToken cancellation)
{
    auto json = co_await requestJson(state, QStringLiteral("/api/desktop/token"), "POST", std::move(body), false,
                                     std::move(cancellation));
    co_return decodeAnswer<APIClient::DesktopToken>(json, APIClient::DesktopToken::fromJson);
}

// A logout goes out only once the requests already sent with a token have their answers, so it never
// overtakes one of them on the way to the service.
QCoro::Task<Result<void>> sendAfterTokenRequests(StateRef state, PreparedRequest prepared, CancellationToken cancellation)
{
    const LinkedCancellation linked(cancellation, state->closing);
    auto answered = co_await untilTokenRequestsAnswered(state, linked.token());
    if (!answered)
        co_return CancellationError{};
    auto answer = co_await send(state, std::move(prepared), std::move(cancellation));
    if (!answer)
        co_return answer.error();
    co_return Result<void>{};
}

QCoro::Task<Result<void>> logoutOn(StateRef state, CancellationToken cancellation)
{
    if (state->closing.isCancelled() || cancellation.isCancelled())
        co_return CancellationError{};
    // From the moment the token is read for the logout, no other request takes it: the session may
    // already be over on the service while this answer is on its way.
    auto prepared = co_await prepare(state, QStringLiteral("/api/logout"), "POST", std::nullopt, true,
                                     TokenUse::lastUse);
    if (!prepared)
        co_return prepared.error();
    // No new request takes the token now; those already sent are answered before the session ends.
    auto sent = co_await sendAfterTokenRequests(state, std::move(*prepared), std::move(cancellation));
    if (!sent)
        co_return sent.error();
    state->advanceAuthorization();
    co_return Result<void>{};
}

QCoro::Task<Result<void>> revokeOn(StateRef state, std::string token, CancellationToken cancellation)
{
    if (state->closing.isCancelled() || cancellation.isCancelled())
        co_return CancellationError{};
    auto prepared = co_await prepare(state, QStringLiteral("/api/logout"), "POST", std::nullopt, false);
    if (!prepared)
        co_return prepared.error();
    // The token goes only to the server that issued it.
    const ServerOrigin storeOrigin = state->tokens->origin();
    if (!(storeOrigin == state->configuration.origin()) || !(ServerOrigin(prepared->request.url()) == storeOrigin)
        || !isSendableToken(token))
        co_return noAuthorization();
    // Sent as the unauthenticated requests are: no answer to it concerns the stored credential.
    prepared->request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    auto sent = co_await sendAfterTokenRequests(state, std::move(*prepared), std::move(cancellation));
    if (!sent)
        co_return sent.error();
    co_return Result<void>{};
}

template <class T, class Decode>
QCoro::Task<Result<T>> getRecord(StateRef state, QString path, bool authenticated, CancellationToken cancellation,
                                 Decode decode)
{
    auto json = co_await requestJson(state, std::move(path), "GET", std::nullopt, authenticated,
                                     std::move(cancellation));
    co_return decodeAnswer<T>(json, decode);
}

QCoro::Task<Result<SavedConversation>> chatOn(StateRef state, Uuid id, CancellationToken cancellation)
{
    auto json = co_await requestJson(state, chatPath(id), "GET", std::nullopt, true, std::move(cancellation));
    auto conversation = decodeAnswer<SavedConversation>(json, SavedConversation::fromJson);
    if (!conversation)
        co_return conversation.error();
    if (auto valid = conversation->validate(); !valid)
        co_return valid.error();
    co_return std::move(*conversation);
}

QCoro::Task<Result<SavedChatSummary>> saveChatOn(StateRef state, Uuid id, QByteArray body,
                                                 CancellationToken cancellation)
{
    auto json = co_await requestJson(state, chatPath(id), "PUT", std::move(body), true, std::move(cancellation));
    co_return decodeAnswer<SavedChatSummary>(json, SavedChatSummary::fromJson);
}

QCoro::Task<Result<void>> deleteChatOn(StateRef state, Uuid id, CancellationToken cancellation)
{
    auto answer = co_await request(state, chatPath(id), "DELETE", std::nullopt, true, std::move(cancellation));
    if (!answer)
        co_return answer.error();
    co_return Result<void>{};
}

QCoro::Task<Result<WebSearchResponse>> webSearchOn(StateRef state, QByteArray body, CancellationToken cancellation)
{
    auto json = co_await requestJson(state, QStringLiteral("/api/web/search"), "POST", std::move(body), true,
                                     std::move(cancellation));
    co_return decodeAnswer<WebSearchResponse>(json, WebSearchResponse::fromJson);
}

Result<Uuid> readReceipt(const QByteArray& answer)
{
    auto json = parseJson(std::string_view(answer.constData(), static_cast<std::size_t>(answer.size())));
    if (!json)
        return ClientError::invalidResponse();
    auto receipt = JsonObjectReader::from(*json, "bug-report receipt");
    if (!receipt)
        return ClientError::invalidResponse();
    auto id = receipt->string("id");
    if (!id)
        return ClientError::invalidResponse();
    auto uuid = Uuid::parse(*id);
    if (!uuid)
        return ClientError::invalidResponse();
    return *uuid;
}

QCoro::Task<Result<Uuid>> bugReportOn(StateRef state, QByteArray report, CancellationToken cancellation)
{
    auto answer = co_await request(state, QStringLiteral("/api/bug-reports"), "POST", std::move(report), true,
                                   std::move(cancellation));
    if (!answer)
        co_return answer.error();
    co_return readReceipt(*answer);
}

QCoro::Task<Result<void>> streamOn(StateRef state, QByteArray body, APIClient::StreamEventHandler onEvent,
                                   CancellationToken caller)
{
    const LinkedCancellation linked(caller, state->closing);
    const CancellationToken cancellation = linked.token();
    if (cancellation.isCancelled())
        co_return CancellationError{};
    auto prepared = co_await prepare(state, QStringLiteral("/api/chat"), "POST", std::move(body), true);
    if (!prepared)
        co_return prepared.error();
    prepared->request.setRawHeader("Accept", "text/event-stream");
    const std::int64_t epoch = prepared->epoch;
    if (cancellation.isCancelled())
        co_return CancellationError{};

    HTTPTransfer transfer(*state->exchanges, *prepared, state->limits, cancellation);
    auto status = co_await answerStatus(state, transfer, *prepared, cancellation);
    if (!status)
        co_return status.error();
    if (!isSuccess(*status)) {
        auto errorBody = co_await transfer.readAll(APIClient::maxStreamErrorBytes);
        if (!errorBody)
            co_return errorBody.error();
        co_return failureFor(*status, *errorBody);
    }
    if (!transfer.header("Content-Type").toLower().startsWith("text/event-stream"))
        co_return ClientError::invalidResponse();

    ChatStreamDecoder decoder(SSEParser::streamMaxEventBytes, SSEParser::streamMaxTotalBytes);
    // Checked again around every event, so nothing reaches the handler after a sign-out or a
    // cancellation, and no later byte is examined once the handler itself caused one.
    const auto current = [&]() -> Result<void> {
        if (cancellation.isCancelled())
            return CancellationError{};
        if (epoch != state->epoch)
            return noAuthorization();
        return {};
    };
    const auto deliver = [&](const ChatStreamEvent& event) -> Result<void> {
        QM_CHECK(current());
        QM_CHECK(onEvent(event));
        if (event.kind() == ChatStreamEvent::Kind::done)
            return {};
        return current();
    };
    for (;;) {
        if (auto ok = current(); !ok)
            co_return ok.error();
        auto chunk = co_await transfer.next();
        if (!chunk)
            co_return chunk.error();
        if (chunk->isEmpty())
            co_return decoder.finish(); // the body ended before "[DONE]"
        // The epoch may have moved while the bytes were awaited (a 401 on another request).
        if (auto ok = current(); !ok)
            co_return ok.error();
        if (auto fed = decoder.feed(std::string_view(chunk->constData(), static_cast<std::size_t>(chunk->size())),
                                    deliver);
            !fed)
            co_return fed.error();
        if (decoder.isDone()) {
            transfer.abort(); // nothing after the end marker is read
            co_return decoder.finish();
        }
    }
}

} // namespace

APIClient::APIClient(Configuration configuration, std::shared_ptr<TokenStore> tokens, Limits limits, QObject* parent)
    : QObject(parent),
      m_state(std::make_shared<State>(std::move(configuration), std::move(tokens), limits, m_scope.token()))
{
}

APIClient::~APIClient() = default;

const Configuration& APIClient::configuration() const { return m_state->configuration; }

void APIClient::setOnUnauthorized(std::function<void()> callback) { m_state->onUnauthorized = std::move(callback); }

void APIClient::setOnSuccess(std::function<void()> callback) { m_state->onSuccess = std::move(callback); }

void APIClient::invalidateAuthorization() { m_state->advanceAuthorization(); }

std::int64_t APIClient::authorizationEpoch() const { return m_state->epoch; }

void APIClient::onAuthorizationInvalidated(QObject* owner, std::function<void()> invalidate)
{
    m_state->dropDeadObservers();
    m_state->observers.push_back(State::RevocationObserver{owner, std::move(invalidate)});
}

QCoro::Task<Result<bool>> APIClient::restoreAuthorization() { return restoreOn(m_state); }

QCoro::Task<Result<void>> APIClient::installToken(std::string token) { return installOn(m_state, std::move(token)); }

QCoro::Task<Result<bool>> APIClient::withdrawToken(std::string token) { return withdrawOn(m_state, std::move(token)); }

QCoro::Task<Result<APIClient::DesktopToken>> APIClient::exchangeCode(std::string code, std::string verifier,
                                                                     std::string deviceName,
                                                                     CancellationToken cancellation)
{
    Json request = Json::object();
    request["code"] = std::move(code);
    request["code_verifier"] = std::move(verifier);
    request["device_name"] = std::move(deviceName);
    auto body = encodeBody(request);
    if (!body)
        return ready<DesktopToken>(body.error());
    return exchangeOn(m_state, std::move(*body), std::move(cancellation));
}

QCoro::Task<Result<void>> APIClient::logout(CancellationToken cancellation)
{
    return logoutOn(m_state, std::move(cancellation));
}

QCoro::Task<Result<void>> APIClient::revokeToken(std::string token, CancellationToken cancellation)
{
    return revokeOn(m_state, std::move(token), std::move(cancellation));
}

QCoro::Task<Result<Account>> APIClient::account(CancellationToken cancellation)
{
    return getRecord<Account>(m_state, QStringLiteral("/api/account"), true, std::move(cancellation),
                              Account::fromJson);
}

QCoro::Task<Result<Catalog>> APIClient::catalog(CancellationToken cancellation)
{
    return getRecord<Catalog>(m_state, QStringLiteral("/api/catalog"), false, std::move(cancellation),
                              Catalog::fromJson);
}

QCoro::Task<Result<std::vector<SavedChatSummary>>> APIClient::chats(CancellationToken cancellation)
{
    return getRecord<std::vector<SavedChatSummary>>(m_state, QStringLiteral("/api/chats"), true,
                                                    std::move(cancellation), SavedChatSummary::listFromJson);
}

QCoro::Task<Result<SavedConversation>> APIClient::chat(Uuid id, CancellationToken cancellation)
{
    return chatOn(m_state, id, std::move(cancellation));
}

QCoro::Task<Result<SavedChatSummary>> APIClient::saveChat(Uuid id, SavedConversation conversation,
                                                          CancellationToken cancellation)
{
    if (auto valid = conversation.validate(); !valid)
        return ready<SavedChatSummary>(valid.error());
    auto encoded = conversation.encode();
    if (!encoded)
        return ready<SavedChatSummary>(encoded.error());
    if (encoded->size() > maxSavedChatBytes)
        return ready<SavedChatSummary>(ClientError(ClientError::Code::responseTooLarge));
    return saveChatOn(m_state, id, QByteArray::fromStdString(*encoded), std::move(cancellation));
}

QCoro::Task<Result<void>> APIClient::deleteChat(Uuid id, CancellationToken cancellation)
{
    return deleteChatOn(m_state, id, std::move(cancellation));
}

QCoro::Task<Result<WebSearchResponse>> APIClient::webSearch(std::string query, CancellationToken cancellation)
{
    Json request = Json::object();
    request["query"] = std::move(query);
    auto body = encodeBody(request);
    if (!body)
        return ready<WebSearchResponse>(body.error());
    return webSearchOn(m_state, std::move(*body), std::move(cancellation));
}

QCoro::Task<Result<Uuid>> APIClient::sendBugReport(QByteArray report, CancellationToken cancellation)
{
    if (static_cast<std::size_t>(report.size()) > maxBugReportBytes)
        return ready<Uuid>(ClientError(ClientError::Code::responseTooLarge));
    return bugReportOn(m_state, std::move(report), std::move(cancellation));
}

QCoro::Task<Result<void>> APIClient::stream(ChatRequest request, StreamEventHandler onEvent,
                                            CancellationToken cancellation)
{
    // No context size (the default budget) and no output allowance: the request's own size only.
    auto body = encodedWithinBudget(request, std::nullopt, 0);
    if (!body)
        return ready<void>(body.error());
    return streamOn(m_state, QByteArray::fromStdString(*body), std::move(onEvent), std::move(cancellation));
}

} // namespace qm

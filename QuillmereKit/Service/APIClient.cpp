#include "QuillmereKit/Service/APIClient.h"

#include "QuillmereKit/Service/APIError.h"
#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Tools/ChatRequestBudget.h"
#include "QuillmereKit/Wire/ChatStreamDecoder.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <algorithm>
#include <string_view>

namespace qm {

namespace {

// Cookies are neither stored from answers nor attached to requests.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

ClientError noAuthorization() { return ClientError(ClientError::Code::noAuthorization); }
ClientError invalidResponse() { return ClientError(ClientError::Code::invalidResponse); }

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

APIClient::APIClient(Configuration configuration, std::shared_ptr<TokenStore> tokens, Limits limits, QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_tokens(std::move(tokens)),
      m_limits(limits),
      m_network(new QNetworkAccessManager(this))
{
    m_network->setCookieJar(new DiscardingCookieJar(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setStrictTransportSecurityEnabled(false);
}

APIClient::~APIClient() = default;

// Authorization state

void APIClient::dropDeadObservers()
{
    std::erase_if(m_observers, [](const RevocationObserver& observer) { return observer.owner.isNull(); });
}

void APIClient::advanceAuthorization()
{
    ++m_epoch;
    dropDeadObservers();
    // Observers registered from inside a callback wait for the next advance.
    const auto observers = m_observers;
    for (const auto& observer : observers) {
        if (observer.owner)
            observer.invalidate();
    }
}

void APIClient::onAuthorizationInvalidated(QObject* owner, std::function<void()> invalidate)
{
    dropDeadObservers();
    m_observers.push_back(RevocationObserver{owner, std::move(invalidate)});
}

QCoro::Task<Result<bool>> APIClient::restoreAuthorization()
{
    auto holder = co_await m_authorization.acquire();
    if (!(m_tokens->origin() == m_configuration.origin()))
        co_return false;
    auto token = co_await m_tokens->read();
    if (!token)
        co_return token.error();
    co_return token->has_value();
}

QCoro::Task<Result<void>> APIClient::installToken(std::string token)
{
    if (!(m_tokens->origin() == m_configuration.origin()))
        co_return noAuthorization();
    // Before the lock: every request prepared under the old credential is refused from now on.
    advanceAuthorization();
    auto holder = co_await m_authorization.acquire();
    auto written = co_await m_tokens->write(std::move(token));
    co_return written;
}

QCoro::Task<Result<APIClient::Credential>> APIClient::readCredential()
{
    auto holder = co_await m_authorization.acquire();
    const std::int64_t epoch = m_epoch;
    auto token = co_await m_tokens->read();
    if (!token)
        co_return token.error();
    // The epoch may have advanced while the store was read (the advances do not take the lock).
    if (!token->has_value() || epoch != m_epoch)
        co_return noAuthorization();
    co_return Credential{std::move(**token), epoch};
}

QCoro::Task<Result<void>> APIClient::observeStatus(int status, const PreparedRequest& request)
{
    if (status != 401 || !request.token)
        co_return Result<void>{};
    const std::int64_t requestEpoch = request.epoch;
    const std::string token = *request.token;
    auto holder = co_await m_authorization.acquire();
    // A late 401 for a credential that has since changed touches nothing.
    if (requestEpoch != m_epoch)
        co_return Result<void>{};
    auto removed = co_await m_tokens->deleteIfMatching(token);
    if (!removed)
        co_return removed.error();
    if (*removed && requestEpoch == m_epoch) {
        advanceAuthorization();
        if (auto callback = m_onUnauthorized)
            callback();
    }
    co_return Result<void>{};
}

// Requests and answers

QUrl APIClient::endpointURL(const QString& path) const
{
    QUrl url = m_configuration.baseURL();
    // The base path is "" or "/"; the endpoint path replaces it, so "/" is never doubled.
    url.setPath(QStringLiteral("/") + path.mid(1));
    return url;
}

QCoro::Task<Result<PreparedRequest>> APIClient::prepare(QString path, QByteArray method, std::optional<QByteArray> body,
                                                        bool authenticated)
{
    PreparedRequest prepared;
    prepared.epoch = m_epoch;
    prepared.method = std::move(method);
    const QUrl url = endpointURL(path);
    prepared.request.setUrl(url);
    prepared.request.setRawHeader("Accept", "application/json");
    if (body)
        prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.body = std::move(body);
    if (!authenticated)
        co_return prepared;

    const ServerOrigin storeOrigin = m_tokens->origin();
    // The token goes only to the server that issued it.
    if (!(storeOrigin == m_configuration.origin()) || !(ServerOrigin(url) == storeOrigin))
        co_return noAuthorization();
    auto credential = co_await readCredential();
    if (!credential)
        co_return credential.error();
    if (!isSendableToken(credential->token))
        co_return noAuthorization();
    prepared.request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(credential->token));
    prepared.epoch = credential->epoch;
    prepared.token = std::move(credential->token);
    co_return prepared;
}

QCoro::Task<Result<int>> APIClient::answerStatus(HTTPTransfer& transfer, const PreparedRequest& prepared,
                                                 const CancellationToken& cancellation)
{
    auto status = co_await transfer.head();
    if (!status)
        co_return status.error();
    if (cancellation.isCancelled())
        co_return CancellationError{};
    // Every status is seen by the authorization before any of its body is read.
    auto observed = co_await observeStatus(*status, prepared);
    if (!observed)
        co_return observed.error();
    co_return *status;
}

QCoro::Task<Result<QByteArray>> APIClient::send(PreparedRequest prepared, CancellationToken cancellation)
{
    HTTPTransfer transfer(*m_network, prepared, m_limits, cancellation);
    auto status = co_await answerStatus(transfer, prepared, cancellation);
    if (!status)
        co_return status.error();
    auto body = co_await transfer.readAll(maxResponseBytes);
    if (!body)
        co_return body.error();
    // The status comes first: a stale request with an error status reports the service's error.
    if (!isSuccess(*status))
        co_return failureFor(*status, *body);
    if (prepared.token && prepared.epoch != m_epoch)
        co_return noAuthorization();
    co_return std::move(*body);
}

QCoro::Task<Result<Json>> APIClient::requestJson(QString path, QByteArray method, std::optional<QByteArray> body,
                                                 bool authenticated, CancellationToken cancellation)
{
    auto prepared = co_await prepare(std::move(path), std::move(method), std::move(body), authenticated);
    if (!prepared)
        co_return prepared.error();
    auto answer = co_await send(std::move(*prepared), cancellation);
    if (!answer)
        co_return answer.error();
    auto json = parseJson(std::string_view(answer->constData(), static_cast<std::size_t>(answer->size())));
    if (!json)
        co_return invalidResponse();
    co_return std::move(*json);
}

namespace {
// An answer that does not decode as the expected record is unreadable, whatever the decoder saw.
template <class T, class Decode>
Result<T> decodeAnswer(const Result<Json>& json, Decode decode)
{
    if (!json)
        return json.error();
    auto value = decode(*json);
    if (!value)
        return invalidResponse();
    return std::move(*value);
}
} // namespace

// Endpoints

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
        co_return body.error();
    auto json = co_await requestJson(QStringLiteral("/api/desktop/token"), "POST", std::move(*body), false, cancellation);
    co_return decodeAnswer<DesktopToken>(json, DesktopToken::fromJson);
}

QCoro::Task<Result<void>> APIClient::logout(CancellationToken cancellation)
{
    auto prepared = co_await prepare(QStringLiteral("/api/logout"), "POST", std::nullopt, true);
    if (!prepared)
        co_return prepared.error();
    auto answer = co_await send(std::move(*prepared), cancellation);
    if (!answer)
        co_return answer.error();
    advanceAuthorization();
    co_return Result<void>{};
}

QCoro::Task<Result<Account>> APIClient::account(CancellationToken cancellation)
{
    auto json = co_await requestJson(QStringLiteral("/api/account"), "GET", std::nullopt, true, cancellation);
    co_return decodeAnswer<Account>(json, Account::fromJson);
}

QCoro::Task<Result<Catalog>> APIClient::catalog(CancellationToken cancellation)
{
    auto json = co_await requestJson(QStringLiteral("/api/catalog"), "GET", std::nullopt, false, cancellation);
    co_return decodeAnswer<Catalog>(json, Catalog::fromJson);
}

QCoro::Task<Result<std::vector<SavedChatSummary>>> APIClient::chats(CancellationToken cancellation)
{
    auto json = co_await requestJson(QStringLiteral("/api/chats"), "GET", std::nullopt, true, cancellation);
    co_return decodeAnswer<std::vector<SavedChatSummary>>(json, SavedChatSummary::listFromJson);
}

QCoro::Task<Result<SavedConversation>> APIClient::chat(Uuid id, CancellationToken cancellation)
{
    auto json = co_await requestJson(chatPath(id), "GET", std::nullopt, true, cancellation);
    auto conversation = decodeAnswer<SavedConversation>(json, SavedConversation::fromJson);
    if (!conversation)
        co_return conversation.error();
    if (auto valid = conversation->validate(); !valid)
        co_return valid.error();
    co_return std::move(*conversation);
}

QCoro::Task<Result<SavedChatSummary>> APIClient::saveChat(Uuid id, SavedConversation conversation,
                                                          CancellationToken cancellation)
{
    if (auto valid = conversation.validate(); !valid)
        co_return valid.error();
    auto encoded = conversation.encode();
    if (!encoded)
        co_return encoded.error();
    if (encoded->size() > maxSavedChatBytes)
        co_return ClientError(ClientError::Code::responseTooLarge);
    auto json = co_await requestJson(chatPath(id), "PUT", QByteArray::fromStdString(*encoded), true, cancellation);
    co_return decodeAnswer<SavedChatSummary>(json, SavedChatSummary::fromJson);
}

QCoro::Task<Result<void>> APIClient::deleteChat(Uuid id, CancellationToken cancellation)
{
    auto prepared = co_await prepare(chatPath(id), "DELETE", std::nullopt, true);
    if (!prepared)
        co_return prepared.error();
    auto answer = co_await send(std::move(*prepared), cancellation);
    if (!answer)
        co_return answer.error();
    co_return Result<void>{};
}

QCoro::Task<Result<WebSearchResponse>> APIClient::webSearch(std::string query, CancellationToken cancellation)
{
    Json request = Json::object();
    request["query"] = std::move(query);
    auto body = encodeBody(request);
    if (!body)
        co_return body.error();
    auto json = co_await requestJson(QStringLiteral("/api/web/search"), "POST", std::move(*body), true, cancellation);
    co_return decodeAnswer<WebSearchResponse>(json, WebSearchResponse::fromJson);
}

QCoro::Task<Result<Uuid>> APIClient::sendBugReport(QByteArray report, CancellationToken cancellation)
{
    if (static_cast<std::size_t>(report.size()) > maxBugReportBytes)
        co_return ClientError(ClientError::Code::responseTooLarge);
    auto prepared = co_await prepare(QStringLiteral("/api/bug-reports"), "POST", std::move(report), true);
    if (!prepared)
        co_return prepared.error();
    auto answer = co_await send(std::move(*prepared), cancellation);
    if (!answer)
        co_return answer.error();
    auto json = parseJson(answer->toStdString());
    if (!json)
        co_return invalidResponse();
    auto receipt = JsonObjectReader::from(*json, "bug-report receipt");
    if (!receipt)
        co_return invalidResponse();
    auto id = receipt->string("id");
    if (!id)
        co_return invalidResponse();
    auto uuid = Uuid::parse(*id);
    if (!uuid)
        co_return invalidResponse();
    co_return *uuid;
}

// The chat stream

QCoro::Task<Result<void>> APIClient::stream(ChatRequest request, StreamEventHandler onEvent,
                                            CancellationToken cancellation)
{
    // No context size (the default budget) and no output allowance: the request's own size only.
    auto body = encodedWithinBudget(request, std::nullopt, 0);
    if (!body)
        co_return body.error();
    auto prepared = co_await prepare(QStringLiteral("/api/chat"), "POST", QByteArray::fromStdString(*body), true);
    if (!prepared)
        co_return prepared.error();
    prepared->request.setRawHeader("Accept", "text/event-stream");
    const std::int64_t epoch = prepared->epoch;

    HTTPTransfer transfer(*m_network, *prepared, m_limits, cancellation);
    auto status = co_await answerStatus(transfer, *prepared, cancellation);
    if (!status)
        co_return status.error();
    if (!isSuccess(*status)) {
        auto errorBody = co_await transfer.readAll(maxStreamErrorBytes);
        if (!errorBody)
            co_return errorBody.error();
        co_return failureFor(*status, *errorBody);
    }
    if (!transfer.header("Content-Type").toLower().startsWith("text/event-stream"))
        co_return invalidResponse();

    ChatStreamDecoder decoder(SSEParser::streamMaxEventBytes, SSEParser::streamMaxTotalBytes);
    // Checked again around every event, so nothing reaches the handler after a sign-out or a
    // cancellation, and no later byte is examined once the handler itself caused one.
    const auto deliver = [&](const ChatStreamEvent& event) -> Result<void> {
        if (cancellation.isCancelled())
            return CancellationError{};
        if (epoch != m_epoch)
            return noAuthorization();
        QM_CHECK(onEvent(event));
        if (event.kind() == ChatStreamEvent::Kind::done)
            return {};
        if (cancellation.isCancelled())
            return CancellationError{};
        if (epoch != m_epoch)
            return noAuthorization();
        return {};
    };
    for (;;) {
        if (cancellation.isCancelled())
            co_return CancellationError{};
        if (epoch != m_epoch)
            co_return noAuthorization();
        auto chunk = co_await transfer.next();
        if (!chunk)
            co_return chunk.error();
        if (chunk->isEmpty())
            co_return decoder.finish(); // the body ended before "[DONE]"
        // The epoch may have moved while the bytes were awaited (a 401 on another request).
        if (cancellation.isCancelled())
            co_return CancellationError{};
        if (epoch != m_epoch)
            co_return noAuthorization();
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

} // namespace qm

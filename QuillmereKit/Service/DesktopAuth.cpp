/*
 * Runs browser sign-in and sign-out and publishes the signed-in state. beginSignIn() makes a PKCE
 * attempt and its authorize page; handleCallback() takes the code from the callback, exchanges it
 * for a token and installs that token. Other calls can run during a wait, so handleCallback()
 * remembers the generation it started with, and beginSignIn(), cancelSignIn() and invalidate()
 * raise it to make older work stale. A token that arrives for a stale attempt is withdrawn from
 * the store and revoked. The setters signal only on a real change.
 */
#include "QuillmereKit/Service/DesktopAuth.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/TokenStore.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"

namespace qm {

DesktopAuth::DesktopAuth(APIClient& client, std::shared_ptr<TokenStore> tokens, QObject* parent)
    : QObject(parent), m_client(&client), m_tokens(std::move(tokens))
{
    // The client keeps this callback and may run it after this object has gone, which the guarded
    // pointer turns into no action.
    client.setOnUnauthorized([self = QPointer<DesktopAuth>(this)] {
        if (self)
            self->invalidate();
    });
}

QString DesktopAuth::errorMessageText() const
{
    return m_errorMessage ? utf8::toQString(*m_errorMessage) : QString();
}

QCoro::Task<void> DesktopAuth::restore()
{
    if (!m_client)
        co_return;
    auto pending = m_client->restoreAuthorization();
    auto stored = co_await std::move(pending);
    if (stored.ok())
        setSignedIn(*stored);
    else
        setErrorMessage(stored.error().description());
}

Result<QUrl> DesktopAuth::beginSignIn()
{
    // Makes an exchange still running for an earlier attempt stale, so its token will be
    // discarded.
    ++m_generation;
    QM_TRY(auto attempt, PKCE::make());
    m_pending = std::move(attempt);
    setErrorMessage(std::nullopt);
    setSigningIn(true);
    if (!m_client)
        return ClientError(ClientError::Code::configuration);
    return m_pending->authorizeURL(m_client->configuration().baseURL());
}

Result<bool> DesktopAuth::signInWithBrowser()
{
    QM_TRY(auto page, beginSignIn());
    // Without an opener, or when it fails, the attempt just begun is taken back. An error result
    // comes only from beginSignIn().
    if (!m_openBrowser || !m_openBrowser(page)) {
        cancelSignIn();
        return false;
    }
    return true;
}

QCoro::Task<void> DesktopAuth::handleCallback(QString callback, QString deviceName)
{
    if (!m_pending) {
        setErrorMessage(ClientError(ClientError::Code::invalidCallback).description());
        co_return;
    }
    // Taken before the first wait. If this is 4 and the user cancels during the exchange, the
    // generation becomes 5 and the token fails the comparison below.
    const auto attempt = m_generation;
    auto code = m_pending->code(callback.toStdString());
    if (!code.ok()) {
        fail(code.error());
        co_return;
    }
    // Copied because the reset destroys it. Resetting before the wait also means a second callback
    // finds no pending attempt and cannot send the code twice.
    const auto verifier = m_pending->verifier;
    m_pending.reset(); // used up
    if (!m_client)
        co_return;

    auto exchange = m_client->exchangeCode(*code, verifier, utf8::fromQString(deviceName), m_scope.token());
    auto issued = co_await std::move(exchange);
    if (!issued.ok()) {
        failAttempt(attempt, issued.error());
        co_return;
    }
    if (!m_client)
        co_return;
    if (m_generation == attempt) {
        // Storing is a wait too, so the generation is compared again after it.
        auto install = m_client->installToken(issued->token);
        auto installed = co_await std::move(install);
        if (!installed.ok()) {
            failAttempt(attempt, installed.error());
        } else if (m_generation == attempt) {
            // isSignedIn does not change when a signed-in user signs in again, so the revision is
            // what tells listeners that the credential is a new one.
            ++m_credentialRevision;
            Q_EMIT credentialRevisionChanged();
            setSignedIn(true);
            setErrorMessage(std::nullopt);
            setSigningIn(false);
            co_return;
        }
    }
    // The token is not the credential: the attempt was cancelled, replaced or revoked while its code
    // was exchanged or its token stored (the newer attempt alone signs in), or the token could not
    // be stored. It leaves the store if it got there, and its session ends.
    auto revocation = discardToken(issued->token);
    co_await std::move(revocation);
}

QCoro::Task<void> DesktopAuth::discardToken(std::string token)
{
    if (!m_client)
        co_return;
    auto withdrawal = m_client->withdrawToken(token);
    auto withdrawn = co_await std::move(withdrawal);
    if (!m_client)
        co_return;
    if (!withdrawn.ok())
        setErrorMessage(withdrawn.error().description());
    else if (*withdrawn)
        setSignedIn(false); // no credential is stored any more
    // A revocation that fails is not the user's to act on: the sign-in they see is unaffected.
    auto revocation = m_client->revokeToken(std::move(token), m_scope.token());
    [[maybe_unused]] auto revoked = co_await std::move(revocation);
}

void DesktopAuth::cancelSignIn()
{
    ++m_generation;
    m_pending.reset();
    setSigningIn(false);
    setErrorMessage(std::nullopt);
}

QCoro::Task<void> DesktopAuth::signOut()
{
    if (m_isSigningOut || !m_client)
        co_return;
    setSigningOut(true);
    setErrorMessage(std::nullopt);

    auto logout = m_client->logout(m_scope.token());
    auto loggedOut = co_await std::move(logout);
    // A client that went away meanwhile cancelled the request: that is no failure to show.
    if (!loggedOut.ok() && !loggedOut.error().is<CancellationError>())
        setErrorMessage(loggedOut.error().description());

    // Local removal follows whether or not the service accepted the logout; if both fail, the
    // removal's message replaces the logout's.
    auto removal = m_tokens->deleteToken();
    auto removed = co_await std::move(removal);
    if (!removed.ok())
        setErrorMessage(removed.error().description());

    if (m_client)
        m_client->invalidateAuthorization();
    invalidate();
    setSigningOut(false);
}

// Leaves the error message alone, so what signOut() recorded is still there after it.
void DesktopAuth::invalidate()
{
    ++m_generation;
    setSignedIn(false);
    setSigningIn(false);
    m_pending.reset();
}

void DesktopAuth::fail(const Error& error)
{
    // Denied access ends the attempt. After another bad callback it stays pending, so a later
    // correct one can still complete it.
    const auto* client = error.as<ClientError>();
    if (client && client->code == ClientError::Code::accessDenied)
        m_pending.reset();
    setErrorMessage(error.description());
    setSigningIn(false);
}

void DesktopAuth::failAttempt(std::int64_t attempt, const Error& error)
{
    if (m_generation == attempt) {
        fail(error);
        return;
    }
    // An older attempt's failure is still told, but the newer attempt goes on signing in.
    setErrorMessage(error.description());
}

void DesktopAuth::setSignedIn(bool value)
{
    if (m_isSignedIn == value)
        return;
    m_isSignedIn = value;
    Q_EMIT isSignedInChanged();
}

void DesktopAuth::setSigningIn(bool value)
{
    if (m_isSigningIn == value)
        return;
    m_isSigningIn = value;
    Q_EMIT isSigningInChanged();
}

void DesktopAuth::setSigningOut(bool value)
{
    if (m_isSigningOut == value)
        return;
    m_isSigningOut = value;
    Q_EMIT isSigningOutChanged();
}

void DesktopAuth::setErrorMessage(std::optional<std::string> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    Q_EMIT errorMessageChanged();
}

} // namespace qm

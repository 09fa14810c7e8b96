#include "QuillmereKit/Service/DesktopAuth.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Service/TokenStore.h"
#include "QuillmereKit/Support/Utf8.h"

namespace qm {

DesktopAuth::DesktopAuth(APIClient& client, std::shared_ptr<TokenStore> tokens, QObject* parent)
    : QObject(parent), m_client(&client), m_tokens(std::move(tokens))
{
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
    QPointer<DesktopAuth> self(this);
    if (!m_client)
        co_return;
    auto pending = m_client->restoreAuthorization();
    auto stored = co_await std::move(pending);
    if (!self)
        co_return;
    if (stored.ok())
        setSignedIn(*stored);
    else
        setErrorMessage(stored.error().description());
}

Result<QUrl> DesktopAuth::beginSignIn()
{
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
    if (!m_openBrowser || !m_openBrowser(page)) {
        cancelSignIn();
        return false;
    }
    return true;
}

QCoro::Task<void> DesktopAuth::handleCallback(QString callback, QString deviceName)
{
    QPointer<DesktopAuth> self(this);
    if (!m_pending) {
        setErrorMessage(ClientError(ClientError::Code::invalidCallback).description());
        co_return;
    }
    const auto attempt = m_generation;
    auto code = m_pending->code(callback.toStdString());
    if (!code.ok()) {
        fail(code.error());
        co_return;
    }
    const auto verifier = m_pending->verifier;
    m_pending.reset(); // used up
    if (!m_client)
        co_return;

    auto exchange = m_client->exchangeCode(*code, verifier, utf8::fromQString(deviceName), m_scope.token());
    auto issued = co_await std::move(exchange);
    if (!self)
        co_return;
    if (!issued.ok()) {
        fail(issued.error());
        co_return;
    }
    if (m_generation != attempt || !m_client)
        co_return; // cancelled, replaced or revoked meanwhile: the token is never installed

    auto install = m_client->installToken(issued->token);
    auto installed = co_await std::move(install);
    if (!self)
        co_return;
    if (!installed.ok()) {
        fail(installed.error());
        co_return;
    }
    ++m_credentialRevision;
    Q_EMIT credentialRevisionChanged();
    setSignedIn(true);
    setErrorMessage(std::nullopt);
    setSigningIn(false);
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
    QPointer<DesktopAuth> self(this);
    if (m_isSigningOut || !m_client)
        co_return;
    setSigningOut(true);
    setErrorMessage(std::nullopt);

    auto logout = m_client->logout(m_scope.token());
    auto loggedOut = co_await std::move(logout);
    if (!self)
        co_return;
    // A client that went away meanwhile cancelled the request: that is no failure to show.
    if (!loggedOut.ok() && !loggedOut.error().is<CancellationError>())
        setErrorMessage(loggedOut.error().description());

    auto removal = m_tokens->deleteToken();
    auto removed = co_await std::move(removal);
    if (!self)
        co_return;
    if (!removed.ok())
        setErrorMessage(removed.error().description());

    if (m_client)
        m_client->invalidateAuthorization();
    invalidate();
    setSigningOut(false);
}

void DesktopAuth::invalidate()
{
    ++m_generation;
    setSignedIn(false);
    setSigningIn(false);
    m_pending.reset();
}

void DesktopAuth::fail(const Error& error)
{
    const auto* client = error.as<ClientError>();
    if (client && client->code == ClientError::Code::accessDenied)
        m_pending.reset();
    setErrorMessage(error.description());
    setSigningIn(false);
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

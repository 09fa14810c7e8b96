#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Service/PKCE.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

class APIClient;
class TokenStore;

// Whether the user is signed in, and the one place that signs in (browser, PKCE), restores, cancels
// and signs out. On the main thread; the asynchronous operations never fail: a failure's sentence
// goes to errorMessage. An attempt cancelled, replaced or revoked while its code was exchanged or
// its token stored (its generation no longer matches) changes nothing the current attempt shows:
// its token is withdrawn from the store if it got there, and its session is ended at the service.
// Its failure's sentence is still shown.
class DesktopAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 credentialRevision READ credentialRevision NOTIFY credentialRevisionChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY isSigningOutChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    // Opens the sign-in page in the user's browser; false when it could not. The application passes
    // the desktop's opener; tests pass a browser of their own.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    // Installs the client's revocation handler (a 401 that removed the token signs out here).
    DesktopAuth(APIClient& client, std::shared_ptr<TokenStore> tokens, QObject* parent = nullptr);

    std::int64_t credentialRevision() const { return m_credentialRevision; }
    bool isSignedIn() const { return m_isSignedIn; }
    bool isSigningIn() const { return m_isSigningIn; }
    bool isSigningOut() const { return m_isSigningOut; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const; // empty when there is none

    // Whether a token for the configured origin is stored; call once the main window shows.
    QCoro::Task<void> restore();
    // Starts a new attempt (forgetting any earlier one) and returns the sign-in page's address.
    // Fails with ClientError::keychain (random source) or ClientError::configuration.
    Result<QUrl> beginSignIn();
    // beginSignIn() and opening the page with the browser opener; an attempt whose page cannot be
    // opened is cancelled and answers false.
    Result<bool> signInWithBrowser();
    void setBrowserOpener(BrowserOpener opener) { m_openBrowser = std::move(opener); }
    // For every quillmere:// address the application is asked to open, as received.
    QCoro::Task<void> handleCallback(QString callback, QString deviceName);
    void cancelSignIn();
    // Logout request, token removal and local sign-out; signed out locally whatever they answer.
    QCoro::Task<void> signOut();

Q_SIGNALS:
    void credentialRevisionChanged();
    void isSignedInChanged();
    void isSigningInChanged();
    void isSigningOutChanged();
    void errorMessageChanged();

private:
    void invalidate();
    void fail(const Error& error);
    // fail() for the attempt of `attempt`; a replaced attempt only shows the sentence.
    void failAttempt(std::int64_t attempt, const Error& error);
    // Withdraws an issued token that is not to be the credential and ends its session.
    QCoro::Task<void> discardToken(std::string token);
    void setSignedIn(bool value);
    void setSigningIn(bool value);
    void setSigningOut(bool value);
    void setErrorMessage(std::optional<std::string> value);

    // The client may go before the model; the model's own fetches end when the model goes.
    QPointer<APIClient> m_client;
    OperationScope m_scope;
    std::shared_ptr<TokenStore> m_tokens;
    BrowserOpener m_openBrowser;
    std::int64_t m_credentialRevision = 0;
    bool m_isSignedIn = false;
    bool m_isSigningIn = false;
    bool m_isSigningOut = false;
    std::optional<std::string> m_errorMessage;
    std::optional<PKCE> m_pending;
    std::int64_t m_generation = 0;
};

} // namespace qm

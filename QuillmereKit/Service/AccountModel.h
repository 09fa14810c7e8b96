#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Wire/Account.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qm {

class APIClient;

// The signed-in user's account as last fetched: identity, balances, zero data retention. On the
// main thread. Unforced refreshes are limited to one per 30 seconds; forced ones asked for while a
// fetch runs fold into one more fetch. A fetch never fails to the caller (its sentence goes to
// errorMessage and the last account stays); an answer that arrives after clear() is dropped.
class AccountModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY accountChanged)
    Q_PROPERTY(QString accountID READ accountIDText NOTIFY accountChanged)
    Q_PROPERTY(QString availableUSD READ availableUSDText NOTIFY accountChanged)
    // Empty while there is no account.
    Q_PROPERTY(QString balanceUSD READ balanceUSDText NOTIFY accountChanged)
    Q_PROPERTY(QString heldUSD READ heldUSDText NOTIFY accountChanged)
    Q_PROPERTY(bool zeroRetentionEnabled READ zeroRetentionEnabled NOTIFY accountChanged)
    Q_PROPERTY(bool canSaveChats READ canSaveChats NOTIFY accountChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr std::chrono::seconds throttle{30};

    explicit AccountModel(APIClient& client, QObject* parent = nullptr);

    const std::optional<Account>& account() const { return m_account; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    bool isRefreshing() const { return m_isRefreshing; }

    bool hasAccount() const { return m_account.has_value(); }
    bool zeroRetentionEnabled() const { return m_account && m_account->zeroRetention.enabled; }
    bool canSaveChats() const { return m_account && !m_account->zeroRetention.enabled; }
    std::optional<Uuid> accountID() const { return m_account ? m_account->id : std::nullopt; }
    std::optional<std::string> email() const { return m_account ? std::optional(m_account->email) : std::nullopt; }
    std::optional<std::string> availableUSD() const
    {
        return m_account ? std::optional(m_account->availableUSD) : std::nullopt;
    }
    QString emailText() const;
    QString accountIDText() const;
    QString availableUSDText() const;
    QString balanceUSDText() const;
    QString heldUSDText() const;
    QString errorMessageText() const;

    // `force`: after a sign-in, after a turn, on the user's request; otherwise opportunistic.
    // Cancelling ends the loop after its current fetch (a cancelled fetch shows no error).
    QCoro::Task<void> refresh(bool force, std::chrono::system_clock::time_point now,
                              CancellationToken cancellation = {});
    QCoro::Task<void> refresh(bool force) { return refresh(force, std::chrono::system_clock::now()); }
    // At sign-out: forget everything; a fetch in flight drops its answer.
    void clear();

Q_SIGNALS:
    void accountChanged();
    void errorMessageChanged();
    void isRefreshingChanged();

private:
    void setAccount(std::optional<Account> value);
    void setErrorMessage(std::optional<std::string> value);
    void setRefreshing(bool value);

    // The client may go before the model; the model's own fetches end when the model goes.
    QPointer<APIClient> m_client;
    OperationScope m_scope;
    std::optional<Account> m_account;
    std::optional<std::string> m_errorMessage;
    bool m_isRefreshing = false;
    std::optional<std::chrono::system_clock::time_point> m_lastRefresh;
    std::int64_t m_generation = 0;
    bool m_refreshAgain = false;
};

} // namespace qm

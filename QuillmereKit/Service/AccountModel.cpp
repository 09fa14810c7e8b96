/*
 * Keeps the last fetched account and error message, and offers them as display text that is empty
 * while there is no value. A refresh fetches through the client and publishes via setters that
 * signal only real changes; clearing moves to a new generation, so an answer still under way is
 * dropped.
 */
#include "QuillmereKit/Service/AccountModel.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Support/Utf8.h"

namespace qm {

AccountModel::AccountModel(APIClient& client, QObject* parent) : QObject(parent), m_client(&client) {}

QString AccountModel::emailText() const { return m_account ? utf8::toQString(m_account->email) : QString(); }

QString AccountModel::accountIDText() const
{
    return m_account && m_account->id ? QString::fromStdString(m_account->id->toString()) : QString();
}

QString AccountModel::availableUSDText() const
{
    return m_account ? utf8::toQString(m_account->availableUSD) : QString();
}

QString AccountModel::balanceUSDText() const
{
    return m_account ? utf8::toQString(m_account->balanceUSD) : QString();
}

QString AccountModel::heldUSDText() const
{
    return m_account ? utf8::toQString(m_account->heldUSD) : QString();
}

QString AccountModel::errorMessageText() const
{
    return m_errorMessage ? utf8::toQString(*m_errorMessage) : QString();
}

QCoro::Task<void> AccountModel::refresh(bool force, std::chrono::system_clock::time_point now,
                                        CancellationToken cancellation)
{
    if (m_isRefreshing) {
        // Several forced calls during one fetch collapse into a single further round, which uses
        // the running call's `now` and cancellation; the forced call itself returns without
        // waiting.
        if (force)
            m_refreshAgain = true; // the running loop picks it up
        co_return;
    }
    if (!force && m_lastRefresh && now - *m_lastRefresh < throttle)
        co_return; // a last refresh later than `now` also counts as recent
    if (!m_client)
        co_return;
    setRefreshing(true);
    const LinkedCancellation linked(cancellation, m_scope.token());
    do {
        m_refreshAgain = false;
        const auto generation = m_generation;
        // Set before the answer is known, so a failed fetch also throttles later unforced calls.
        m_lastRefresh = now;
        auto fetch = m_client->account(linked.token());
        auto answer = co_await std::move(fetch);
        // If the fetch began at generation 4 and clear() made it 5, neither its account nor its
        // error is shown.
        if (generation == m_generation) {
            if (answer.ok()) {
                setAccount(std::move(*answer));
                // A failure, by contrast, leaves the previous account in place, and a cancellation
                // changes nothing.
                setErrorMessage(std::nullopt);
            } else if (!answer.error().is<CancellationError>()) {
                setErrorMessage(answer.error().description());
            }
        }
    } while (m_refreshAgain && !cancellation.isCancelled() && m_client);
    setRefreshing(false);
}

void AccountModel::clear()
{
    ++m_generation;
    setAccount(std::nullopt);
    setErrorMessage(std::nullopt);
    // Lets the next unforced refresh through at once, unless one is still running.
    m_lastRefresh.reset();
    m_refreshAgain = false;
}

void AccountModel::setAccount(std::optional<Account> value)
{
    if (m_account == value)
        return;
    // Stored before the signal, so that directly connected slots read the new value.
    m_account = std::move(value);
    Q_EMIT accountChanged();
}

void AccountModel::setErrorMessage(std::optional<std::string> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    Q_EMIT errorMessageChanged();
}

void AccountModel::setRefreshing(bool value)
{
    if (m_isRefreshing == value)
        return;
    m_isRefreshing = value;
    Q_EMIT isRefreshingChanged();
}

} // namespace qm

/*
 * Merges the application's and the catalog's errors into one message and one button. Signals from
 * both are forwarded as a single change signal, on which QML reads message() and action() again;
 * nothing is cached.
 */
#include "ErrorBanner.h"

#include "ApplicationModel.h"

namespace qm::ui {

void ErrorBanner::setModel(ApplicationModel* model)
{
    if (model == m_model)
        return;
    // Without this the previous model would go on triggering changes in this banner.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections << connect(model, &ApplicationModel::errorMessageChanged, this, &ErrorBanner::changed)
                      << connect(model, &ApplicationModel::failedChatChanged, this, &ErrorBanner::changed)
                      << connect(&model->catalog(), &CatalogStore::errorMessageChanged, this, &ErrorBanner::changed);
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

QString ErrorBanner::message() const
{
    if (!m_model)
        return {};
    if (m_model->errorMessage())
        return m_model->errorMessageText();
    return m_model->catalog().errorMessageText();
}

QString ErrorBanner::action() const
{
    if (!m_model)
        return {};
    if (m_model->hasFailedChat() || !m_model->catalog().errorMessageText().isEmpty())
        return QStringLiteral("Retry");
    return QStringLiteral("Dismiss");
}

// Tests the same conditions in the same order as action(), so the button does what its label says;
// the two must be changed together.
void ErrorBanner::act()
{
    if (!m_model)
        return;
    if (m_model->hasFailedChat())
        m_model->retryFailedChat();
    else if (!m_model->catalog().errorMessageText().isEmpty())
        (void)refreshCatalog();
    else
        m_model->setErrorMessage(std::nullopt);
}

QCoro::Task<void> ErrorBanner::refreshCatalog()
{
    co_await m_model->catalog().refresh();
}

} // namespace qm::ui

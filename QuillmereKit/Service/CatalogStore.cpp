/*
 * Loads the model catalog through the client and keeps one selected model beside it. refresh()
 * replaces the list first, then settles the selection, then clears the error; a failed one leaves
 * list and selection alone. Only select() checks a model against the list and writes the choice to
 * the user defaults. The setters signal only on a real change, so a refresh that brings the same
 * answer stays silent.
 */
#include "QuillmereKit/Service/CatalogStore.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Support/Utf8.h"

namespace qm {

CatalogStore::CatalogStore(APIClient& client, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_client(&client), m_defaults(&defaults)
{
}

QStringList CatalogStore::modelIDs() const
{
    QStringList ids;
    for (const auto& model : m_models)
        ids << utf8::toQString(model.id);
    return ids;
}

QString CatalogStore::selectedModelIDText() const
{
    return m_selectedModelID ? utf8::toQString(*m_selectedModelID) : QString();
}

QString CatalogStore::errorMessageText() const
{
    return m_errorMessage ? utf8::toQString(*m_errorMessage) : QString();
}

void CatalogStore::setSelectedModelID(std::optional<std::string> id)
{
    if (m_selectedModelID == id)
        return;
    m_selectedModelID = std::move(id);
    Q_EMIT selectedModelIDChanged();
}

QCoro::Task<void> CatalogStore::refresh(CancellationToken cancellation)
{
    if (!m_client)
        co_return;
    // Either token cancels the fetch: the caller's, or the one of this object's scope.
    const LinkedCancellation linked(cancellation, m_scope.token());
    auto fetch = m_client->catalog(linked.token());
    auto answer = co_await std::move(fetch);
    if (!answer.ok()) {
        if (!answer.error().is<CancellationError>())
            setErrorMessage(answer.error().description());
        co_return;
    }
    // modelsChanged goes out before the selection is settled, so a slot called directly by it
    // still reads the old selection.
    setModels(std::move(answer->models));
    // An existing selection, or a remembered one, stands even when the catalog no longer offers it:
    // whether it may be used is asked at the start of every turn.
    std::optional<std::string> choice = m_selectedModelID;
    if (!choice && m_defaults)
        choice = m_defaults->string(lastUsedModelKey);
    if (!choice) {
        // The first available model in the service's order: with "a" unavailable and "b"
        // available, "b" is chosen. If none is available, the selection stays empty.
        for (const auto& model : m_models) {
            if (model.available) {
                choice = model.id;
                break;
            }
        }
    }
    // This leaves the defaults alone, so an automatic pick is not remembered as the user's choice.
    setSelectedModelID(std::move(choice));
    setErrorMessage(std::nullopt);
}

bool CatalogStore::select(const std::string& id)
{
    if (!isAvailable(id))
        return false;
    setSelectedModelID(id);
    if (m_defaults)
        m_defaults->setString(lastUsedModelKey, id);
    return true;
}

bool CatalogStore::isAvailable(const std::string& id) const
{
    // Any entry may answer here, so a repeated id counts as available if one of its entries is.
    for (const auto& model : m_models)
        if (model.id == id && model.available)
            return true;
    return false;
}

bool CatalogStore::supportsToolCalling(const std::string& id) const
{
    for (const auto& model : m_models)
        if (model.id == id)
            return model.capabilities && model.capabilities->toolCalling;
    return false;
}

void CatalogStore::setModels(std::vector<CatalogModel> models)
{
    if (m_models == models)
        return;
    m_models = std::move(models);
    Q_EMIT modelsChanged();
}

void CatalogStore::setErrorMessage(std::optional<std::string> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    Q_EMIT errorMessageChanged();
}

} // namespace qm

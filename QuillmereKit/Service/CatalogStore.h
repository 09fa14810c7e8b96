#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class APIClient;
class UserDefaults;

// The service's model catalog (in the service's order) and the chosen model. On the main thread.
// The user's last explicit choice is kept in the user defaults under "lastUsedModel" and restored
// by the first successful refresh when nothing is selected. A failed load never fails to the
// caller: its sentence goes to errorMessage and the previous catalog stays usable.
class CatalogStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList modelIDs READ modelIDs NOTIFY modelsChanged)
    Q_PROPERTY(QString selectedModelID READ selectedModelIDText NOTIFY selectedModelIDChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr std::string_view lastUsedModelKey = "lastUsedModel";

    CatalogStore(APIClient& client, UserDefaults& defaults, QObject* parent = nullptr);

    const std::vector<CatalogModel>& models() const { return m_models; }
    const std::optional<std::string>& selectedModelID() const { return m_selectedModelID; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    QStringList modelIDs() const;
    QString selectedModelIDText() const;
    QString errorMessageText() const;

    // Changes the selection for this run only: no catalog check, "lastUsedModel" untouched.
    void setSelectedModelID(std::optional<std::string> id);

    // The catalog is public: it loads signed out too.
    QCoro::Task<void> refresh(CancellationToken cancellation = {});
    // An available model of the catalog becomes the selection and the remembered choice; anything
    // else changes nothing and answers false.
    bool select(const std::string& id);
    bool isAvailable(const std::string& id) const;
    // Whether the catalog lists `id` with tool calling (its first entry of that id decides).
    bool supportsToolCalling(const std::string& id) const;

Q_SIGNALS:
    void modelsChanged();
    void selectedModelIDChanged();
    void errorMessageChanged();

private:
    void setModels(std::vector<CatalogModel> models);
    void setErrorMessage(std::optional<std::string> value);

    // The client may go before the model; the model's own fetches end when the model goes.
    QPointer<APIClient> m_client;
    OperationScope m_scope;
    QPointer<UserDefaults> m_defaults;
    std::vector<CatalogModel> m_models;
    std::optional<std::string> m_selectedModelID;
    std::optional<std::string> m_errorMessage;
};

} // namespace qm

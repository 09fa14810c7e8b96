#include "AppState.h"

#include "Quillmere/Design/AppStorage.h"

#include "QuillmereKit/Storage/LocalKeyStore.h"

namespace qm::ui {

AppState::AppState(QObject* parent) : AppState(&AppState::buildApplicationModel, parent) {}

AppState::AppState(const Builder& build, QObject* parent) : QObject(parent)
{
    auto built = build();
    if (built)
        m_model = std::move(*built);
    else
        m_errorMessage = built.error().description();
}

AppState::~AppState() = default;

QString AppState::errorMessageText() const
{
    return m_errorMessage ? QString::fromStdString(*m_errorMessage) : QString();
}

Result<std::unique_ptr<ApplicationModel>> AppState::buildApplicationModel()
{
    ApplicationModel::Options options;
    options.localKeys = std::make_shared<KeychainLocalKeyStore>();
    options.defaults = &AppStorage::instance().defaults();
    return ApplicationModel::make(std::move(options));
}

} // namespace qm::ui

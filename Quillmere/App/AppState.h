#pragma once

#include "Quillmere/App/ApplicationModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::ui {

// The top of the application's objects: the model, or the sentence that says why it could not be
// built. Exactly one of the two is set once construction returns, and neither changes afterwards:
// there is no second attempt for the life of the process. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application builds its one state at start-up.")
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessageText CONSTANT)
    // What the person can mend, when the error can say: the address that could not be used and where
    // it was set. Empty otherwise.
    Q_PROPERTY(QString errorDetail READ errorDetail CONSTANT)
public:
    using Builder = std::function<Result<std::unique_ptr<ApplicationModel>>()>;

    // Builds the model as the application does: its own client, token store and data folder, the
    // keyring's local keys and the standard user defaults.
    explicit AppState(QObject* parent = nullptr);
    // Builds the model with `build`.
    explicit AppState(const Builder& build, QObject* parent = nullptr);
    ~AppState() override;

    ApplicationModel* model() const { return m_model.get(); }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const;
    QString errorDetail() const { return m_errorDetail; }

    // How the application builds its model.
    static Result<std::unique_ptr<ApplicationModel>> buildApplicationModel();

private:
    std::unique_ptr<ApplicationModel> m_model;
    std::optional<std::string> m_errorMessage;
    bool m_invalidAddress = false;
    QString m_errorDetail;
};

} // namespace qm::ui

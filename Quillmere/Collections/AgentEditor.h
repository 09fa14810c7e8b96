#pragma once

#include "Quillmere/Collections/ItemEditor.h"

#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Wire/Agent.h"

#include <QPointer>
#include <QVariantList>

namespace qm {
class CatalogStore;
class SchedulingModel;
}

namespace qm::ui {

// The agent editor: an AgentDraft checked against the catalog on every change, saved through the
// scheduling model (which reloads its agents); the save is off while the scheduling model is busy.
// "Advanced" opens by itself whenever the temperature becomes the failing field.
class AgentEditor : public qm::ui::ItemEditor {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The editor pane opens the agent editor.")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY draftChanged FINAL)
    // The chosen model's id; empty for none.
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY draftChanged FINAL)
    // The project's id in upper case; empty for none.
    Q_PROPERTY(QString projectID READ projectID WRITE setProjectID NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString temperature READ temperature WRITE setTemperature NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool advanced READ advanced WRITE setAdvanced NOTIFY advancedChanged FINAL)
    Q_PROPERTY(QString modelError READ modelError NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString temperatureError READ temperatureError NOTIFY stateChanged FINAL)
    // ControlOption records of the Project and Model pickers.
    Q_PROPERTY(QVariantList projectOptions READ projectOptions NOTIFY optionsChanged FINAL)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY optionsChanged FINAL)
    // The catalog's failure sentence, shown with "Retry" in the Model field; empty while it is fine.
    Q_PROPERTY(QString catalogError READ catalogError NOTIFY catalogErrorChanged FINAL)
public:
    using Close = std::function<void(std::optional<Agent>)>;

    AgentEditor(SchedulingModel& scheduling, CatalogStore& catalog, AgentDraft initial, Close close,
                ConfirmEditorNavigation confirm, QObject* parent = nullptr);

    const AgentDraft& draft() const { return m_draft; }
    QString name() const { return QString::fromStdString(m_draft.name); }
    void setName(const QString& name);
    QString instructions() const { return QString::fromStdString(m_draft.instructions); }
    void setInstructions(const QString& instructions);
    QString model() const { return QString::fromStdString(m_draft.model); }
    void setModel(const QString& model);
    QString projectID() const;
    void setProjectID(const QString& projectID);
    QString temperature() const { return QString::fromStdString(m_draft.temperature); }
    void setTemperature(const QString& temperature);
    bool advanced() const { return m_advanced; }
    void setAdvanced(bool advanced);
    QString modelError() const { return fieldError(Field::model); }
    QString temperatureError() const { return fieldError(Field::temperature); }
    QVariantList projectOptions() const;
    QVariantList modelOptions() const;
    QString catalogError() const;
    // The Model field's "Retry": refreshes the catalog; its outcome arrives through the catalog.
    Q_INVOKABLE void retryCatalog();

    bool isExisting() const override;
    bool changed() const override { return !(m_draft == m_initial); }
    std::optional<EditorValidationError> validation() const override;

Q_SIGNALS:
    void draftChanged();
    void advancedChanged();
    void optionsChanged();
    void catalogErrorChanged();

protected:
    QCoro::Task<Result<void>> store() override;
    void closeUnsaved() override;
    bool saveBlocked() const override;

private:
    template <class Edit>
    void edit(Edit&& change);
    void followValidation();

    QPointer<SchedulingModel> m_scheduling;
    QPointer<CatalogStore> m_catalog;
    const AgentDraft m_initial;
    AgentDraft m_draft;
    Close m_close;
    bool m_advanced = false;
    std::optional<Field> m_failingField;
};

} // namespace qm::ui

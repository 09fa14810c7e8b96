#pragma once

#include "Quillmere/App/PendingDelete.h"
#include "Quillmere/Scheduling/AgentListModel.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Wire/Agent.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace qm::ui {

class ApplicationModel;

// Agents ordered as a file browser orders names: by the locale's collation, case-insensitively,
// with runs of digits compared by value ("Agent 1", "Agent 2", "agent 10"); equal names keep their
// order. Stable, so the store's order decides between equals.
std::vector<Agent> sortedByName(std::vector<Agent> agents);

// The agents screen's state over the application model: the agents in name order, the selection
// (the model's, so it survives leaving the section), the selected agent's details, the actions and
// the delete confirmation. The screen's QML lays it out.
class AgentsScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(qm::ui::AgentListModel* rows READ rows CONSTANT FINAL)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY changed FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedInstructions READ selectedInstructions NOTIFY changed FINAL)
    // The model's display name, or "Unavailable" when the catalog does not list it.
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY changed FINAL)
    Q_PROPERTY(bool selectedModelAvailable READ selectedModelAvailable NOTIFY changed FINAL)
    // As a draft writes it ("1.0"), or "Model default".
    Q_PROPERTY(QString selectedTemperature READ selectedTemperature NOTIFY changed FINAL)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged FINAL)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY deletingChanged FINAL)
public:
    using CoroutineLifetime = EndsWithObject;

    explicit AgentsScreen(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    AgentListModel* rows() { return &m_rows; }
    QString selection() const;
    void setSelection(const QString& id);
    bool hasSelection() const { return selected() != nullptr; }
    QString selectedName() const;
    QString selectedInstructions() const;
    QString selectedModel() const;
    bool selectedModelAvailable() const;
    QString selectedTemperature() const;
    bool deleting() const { return m_deleting.active(); }
    QString deleteMessage() const;

    // A row's model: its display name (listed but unavailable too), else "Unavailable model".
    Q_INVOKABLE QString modelTitle(const QString& modelID) const;

    // The selected agent, or none (an identifier no listed agent has counts as none).
    const Agent* selected() const;
    // Deletes the pending agent and clears the selection once the call has returned.
    QCoro::Task<void> confirmDelete();

public Q_SLOTS:
    void create();
    void edit();
    void duplicate();
    void newChat();
    void requestDelete();
    void startDelete();
    void cancelDelete();
    void retry();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void deletingChanged();

private:
    void refresh();

    QPointer<ApplicationModel> m_model;
    std::vector<QMetaObject::Connection> m_connections;
    AgentListModel m_rows{this};
    PendingDelete<Agent> m_deleting;
};

} // namespace qm::ui

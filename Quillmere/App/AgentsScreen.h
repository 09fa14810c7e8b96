#pragma once

#include "Quillmere/App/MasterDetailScreen.h"
#include "Quillmere/Scheduling/AgentListModel.h"

#include "QuillmereKit/Wire/Agent.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

// Agents ordered as a file browser orders names: by the locale's collation, case-insensitively,
// with runs of digits compared by value ("Agent 1", "Agent 2", "agent 10"); equal names keep their
// order. Stable, so the store's order decides between equals.
std::vector<Agent> sortedByName(std::vector<Agent> agents);

// The agents screen: the agents in name order, the selected agent's model and temperature, Edit,
// Duplicate, New chat and what the delete question says. The selection and the delete are its base's.
class AgentsScreen : public qm::ui::MasterDetailScreen {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ui::AgentListModel* rows READ rows CONSTANT FINAL)
    // The model's display name, or "Unavailable" when the catalog does not list it.
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY changed FINAL)
    Q_PROPERTY(bool selectedModelAvailable READ selectedModelAvailable NOTIFY changed FINAL)
    // As a draft writes it ("1.0"), or "Model default".
    Q_PROPERTY(QString selectedTemperature READ selectedTemperature NOTIFY changed FINAL)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY deletingChanged FINAL)
public:
    explicit AgentsScreen(QObject* parent = nullptr);

    AgentListModel* rows() { return &m_rows; }
    QString selectedModel() const;
    bool selectedModelAvailable() const;
    QString selectedTemperature() const;
    QString deleteMessage() const;

    // A row's model: its display name (listed but unavailable too), else "Unavailable model".
    Q_INVOKABLE QString modelTitle(const QString& modelID) const;

public Q_SLOTS:
    void edit() override;
    void duplicate();
    void newChat();
    void retry();

private:
    void follow(ApplicationModel& model, std::vector<QMetaObject::Connection>& connections) override;
    void modelSet() override;
    void refresh();
    const Agent* selected() const { return MasterDetailScreen::selected<Agent>(); }

    AgentListModel m_rows{this};
};

} // namespace qm::ui

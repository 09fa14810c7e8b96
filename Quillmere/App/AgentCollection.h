#pragma once

#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/AgentListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The agent presets the new-chat menu and the agent screens show.
// A part of the application model, which owns it and keeps the state it shows.
class AgentCollection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(qm::ui::AgentListModel* list READ list CONSTANT)

public:
    explicit AgentCollection(ApplicationModel& model);

    AgentListModel* list() { return &m_list; }

    // Loads the agent presets again.
    Q_INVOKABLE void refresh();
    // Applies the loaded agent of this identifier ("" for none) to a chat and its context (the
    // application model's applyAgent); an identifier of no loaded agent changes nothing.
    Q_INVOKABLE void apply(const QString& agentID, qm::ChatSession* session, qm::ChatContext* context);

private:
    ApplicationModel& m_model;
    AgentListModel m_list{this};
};

} // namespace qm::ui

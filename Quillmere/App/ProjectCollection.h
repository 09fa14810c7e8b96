#pragma once

#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/ProjectListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The open account's projects, as the sidebar, the project screens and the chats' pickers show them.
// A part of the application model, which owns it and keeps the state it shows.
class ProjectCollection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(qm::ui::ProjectListModel* list READ list CONSTANT)

public:
    explicit ProjectCollection(ApplicationModel& model);

    ProjectListModel* list() { return &m_list; }

    // Lists the account's projects again.
    Q_INVOKABLE void refresh();
    // Puts the project of this identifier ("" for none) into a chat and its context (the
    // application model's selectProject); an identifier that is no UUID changes nothing.
    Q_INVOKABLE void select(const QString& projectID, qm::ChatSession* session, qm::ChatContext* context);

private:
    ApplicationModel& m_model;
    ProjectListModel m_list{this};
};

} // namespace qm::ui

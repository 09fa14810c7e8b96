#pragma once

#include "Quillmere/Scheduling/ProjectListModel.h"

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

private:
    ApplicationModel& m_model;
    ProjectListModel m_list{this};
};

} // namespace qm::ui

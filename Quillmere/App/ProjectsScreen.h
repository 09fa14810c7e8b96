#pragma once

#include "Quillmere/App/MasterDetailScreen.h"

#include "QuillmereKit/Projects/Project.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The projects screen: the selected project's agent, workspace, files and saved chats, Use in chat,
// Edit, the forget question and the legacy imports. The list is the model's own (kept in name order);
// the selection and the delete are its base's.
class ProjectsScreen : public qm::ui::MasterDetailScreen {
    Q_OBJECT
    QML_ELEMENT
    // The default agent's name, "None" without one, "Missing agent" when no preset has its id.
    Q_PROPERTY(QString selectedAgent READ selectedAgent NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedWorkspace READ selectedWorkspace NOTIFY changed FINAL)
    // The imported files' names, in stored order.
    Q_PROPERTY(QStringList selectedFiles READ selectedFiles NOTIFY changed FINAL)
    // { chatId, title } of the project's saved chats, in the saved chats' order.
    Q_PROPERTY(QVariantList selectedChats READ selectedChats NOTIFY changed FINAL)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed FINAL)
    Q_PROPERTY(bool chatBusy READ chatBusy NOTIFY changed FINAL)
    Q_PROPERTY(QString filesInfo READ filesInfo CONSTANT FINAL)
    // "Import <what> into this account?" and its explanation, for the legacy import's question.
    Q_PROPERTY(QString importExplanation READ importExplanation NOTIFY changed FINAL)
public:
    explicit ProjectsScreen(QObject* parent = nullptr);

    const Project* selected() const { return MasterDetailScreen::selected<Project>(); }
    QString selectedAgent() const;
    QString selectedWorkspace() const;
    QStringList selectedFiles() const;
    QVariantList selectedChats() const;
    bool canCreate() const;
    bool chatBusy() const;
    static QString filesInfo();
    QString importExplanation() const;

public Q_SLOTS:
    void shown();
    void useInChat();
    void edit() override;
    void openChat(const QString& chatID);
    void forget();
    void importAgents(const QUrl& file);
    void importTasks(const QUrl& folder);
    // A legacy import's chooser could not be shown: said as the import's own failures are.
    void chooserFailed(const QString& message);

private:
    void follow(ApplicationModel& model, std::vector<QMetaObject::Connection>& connections) override;
};

} // namespace qm::ui

#pragma once

#include "Quillmere/App/PendingDelete.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Projects/Project.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace qm::ui {

class ApplicationModel;

// The projects screen's state over the application model: the selection (the model's), the selected
// project's details, its actions, the delete and forget confirmations and the legacy imports. The
// list is the model's own (kept in name order); the screen's QML lays it out.
class ProjectsScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY changed FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedInstructions READ selectedInstructions NOTIFY changed FINAL)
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
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged FINAL)
public:
    using CoroutineLifetime = EndsWithObject;

    explicit ProjectsScreen(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QString selection() const;
    void setSelection(const QString& id);
    const Project* selected() const;
    bool hasSelection() const { return selected() != nullptr; }
    QString selectedName() const;
    QString selectedInstructions() const;
    QString selectedAgent() const;
    QString selectedWorkspace() const;
    QStringList selectedFiles() const;
    QVariantList selectedChats() const;
    bool canCreate() const;
    bool chatBusy() const;
    static QString filesInfo();
    QString importExplanation() const;
    bool deleting() const { return m_deleting.active(); }

    // Deletes the pending project, then clears the selection.
    QCoro::Task<void> confirmDelete();

public Q_SLOTS:
    void shown();
    void create();
    void useInChat();
    void edit();
    void requestDelete();
    void startDelete();
    void cancelDelete();
    void openChat(const QString& chatID);
    void forget();
    void importAgents(const QUrl& file);
    void importTasks(const QUrl& folder);
    // A legacy import's chooser could not be shown: said as the import's own failures are.
    void chooserFailed(const QString& message);

Q_SIGNALS:
    void modelChanged();
    void changed();
    void deletingChanged();

private:
    QPointer<ApplicationModel> m_model;
    std::vector<QMetaObject::Connection> m_connections;
    PendingDelete<Project> m_deleting;
};

} // namespace qm::ui

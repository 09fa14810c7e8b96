#pragma once

#include "Quillmere/Collections/ItemEditor.h"

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Wire/Agent.h"

#include <QList>
#include <QUrl>
#include <QVariantList>

#include <vector>

namespace qm::ui {

// The project editor: a working copy of a Project with its name and instructions checked on every
// change, its imported files read by the attachment service (one import at a time; the save waits
// for none, but the button is off during one) and its workspace folder kept as a bookmark made off
// the main thread. Saved through the application model, which refreshes its project list.
class ProjectEditor : public qm::ui::ItemEditor {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The editor pane opens the project editor.")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY draftChanged FINAL)
    // The default agent's id in upper case; empty for none.
    Q_PROPERTY(QString agentID READ agentID WRITE setAgentID NOTIFY draftChanged FINAL)
    // { fileId, relativeName } per imported file, in the stored order.
    Q_PROPERTY(QVariantList files READ files NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool importingFiles READ importingFiles NOTIFY importingFilesChanged FINAL)
    Q_PROPERTY(QString importError READ importError NOTIFY importErrorChanged FINAL)
    Q_PROPERTY(QString workspaceError READ workspaceError NOTIFY workspaceErrorChanged FINAL)
    // The Files field's tip: the limits, the storage disclosure and how to refresh a file.
    Q_PROPERTY(QString filesInfo READ filesInfo CONSTANT FINAL)
    // ControlOption records of the Agent picker.
    Q_PROPERTY(QVariantList agentOptions READ agentOptions NOTIFY optionsChanged FINAL)
public:
    using Close = std::function<void(std::optional<Project>)>;
    // What the editor needs of the application model.
    struct Application {
        std::function<bool(const Uuid&)> isStored;
        std::function<std::vector<Agent>()> agentPresets;
        std::function<QCoro::Task<Result<void>>(Project)> saveProject;
    };

    ProjectEditor(Application application, Project initial, Close close, ConfirmEditorNavigation confirm,
                  QObject* parent = nullptr);
    ~ProjectEditor() override;

    const Project& project() const { return m_project; }
    QString name() const { return QString::fromStdString(m_project.name); }
    void setName(const QString& name);
    QString instructions() const { return QString::fromStdString(m_project.instructions); }
    void setInstructions(const QString& instructions);
    QString agentID() const;
    void setAgentID(const QString& agentID);
    QVariantList files() const;
    bool hasWorkspace() const { return m_project.workspaceBookmark.has_value(); }
    bool importingFiles() const { return m_importing; }
    QString importError() const { return m_importError; }
    QString workspaceError() const { return m_workspaceError; }
    QVariantList agentOptions() const;
    static QString filesInfo();

    bool isExisting() const override;
    bool changed() const override { return !(m_project == m_initial); }
    std::optional<EditorValidationError> validation() const override;

    // Reads the chosen files into the copy, merged by name; nothing when `urls` is empty.
    QCoro::Task<void> importFiles(std::vector<QUrl> urls);
    // Makes the chosen folder's bookmark (the page shows its saving state meanwhile).
    QCoro::Task<void> chooseWorkspace(QUrl folder);

public Q_SLOTS:
    void requestImportFiles(const QList<QUrl>& urls);
    void requestChooseWorkspace(const QUrl& folder);
    void removeFile(const QString& fileID);
    void removeWorkspace();
    // The file or the folder chooser could not be shown: `message` goes under its field.
    void filesChooserFailed(const QString& message) { setImportError(message); }
    void folderChooserFailed(const QString& message) { setWorkspaceError(message); }
    // The application model's projects or agents changed.
    void applicationChanged();

Q_SIGNALS:
    void draftChanged();
    void importingFilesChanged();
    void importErrorChanged();
    void workspaceErrorChanged();
    void optionsChanged();

protected:
    QCoro::Task<Result<void>> store() override;
    void closeUnsaved() override;
    bool saveBlocked() const override { return m_importing; }

private:
    template <class Edit>
    void edit(Edit&& change);
    void setImporting(bool importing);
    void setImportError(QString error);
    void setWorkspaceError(QString error);

    Application m_application;
    const Project m_initial;
    Project m_project;
    Close m_close;
    bool m_importing = false;
    QString m_importError;
    QString m_workspaceError;
    // The running import's; the editor's end cancels it.
    CancellationSource m_importCancellation;
};

} // namespace qm::ui

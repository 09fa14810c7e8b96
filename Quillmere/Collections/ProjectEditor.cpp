/*
 * Edits a working copy of a project and saves it through callbacks given by the application. Field
 * changes, imported files and the workspace bookmark go through edit(), which replaces the copy
 * and signals only on a real difference. Importing and choosing a folder are coroutines: the first
 * holds the importing flag, which blocks the save button, and the second borrows the saving flag,
 * which also stops leaving. A successful store passes the saved value to the close callback.
 */
#include "ProjectEditor.h"

#include "Quillmere/EditorKit/EditorModelOptions.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Chat/AttachmentService.h"
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include <QThreadPool>
#include <QVariantMap>

namespace qm::ui {

namespace {

// Empty text counts as blank, since all_of holds for an empty range. The unsigned char parameter
// matters: std::isspace is undefined for negative values, which UTF-8 bytes above 127 can be as
// plain char.
bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

ProjectEditor::ProjectEditor(Application application, Project initial, Close close, ConfirmEditorNavigation confirm,
                             QObject* parent)
    : ItemEditor(QStringLiteral("project"), std::move(confirm), parent), m_application(std::move(application)),
      m_initial(initial), m_project(std::move(initial)), m_close(std::move(close))
{
    // canSave() depends on the importing flag through saveBlocked(), so it has to be read again
    // when an import starts or ends.
    connect(this, &ProjectEditor::importingFilesChanged, this, &ItemEditor::stateChanged);
}

ProjectEditor::~ProjectEditor()
{
    m_importCancellation.cancel();
}

template <class Edit>
void ProjectEditor::edit(Edit&& change)
{
    // The change is made on a copy so that it can be compared with the current project. Setting a
    // name to the value it already has emits nothing, and when signals do go out, readers already
    // see the new project.
    Project next = m_project;
    change(next);
    if (next == m_project)
        return;
    m_project = std::move(next);
    Q_EMIT draftChanged();
    Q_EMIT stateChanged();
}

void ProjectEditor::setName(const QString& name)
{
    edit([&](Project& project) { project.name = name.toStdString(); });
}

void ProjectEditor::setInstructions(const QString& instructions)
{
    edit([&](Project& project) { project.instructions = instructions.toStdString(); });
}

QString ProjectEditor::agentID() const
{
    return m_project.agentID ? QString::fromStdString(m_project.agentID->toString()) : QString();
}

void ProjectEditor::setAgentID(const QString& agentID)
{
    // Text that does not parse leaves the project with no default agent; the earlier one is not
    // kept.
    edit([&](Project& project) { project.agentID = Uuid::parse(agentID.toStdString()); });
}

QVariantList ProjectEditor::files() const
{
    QVariantList list;
    list.reserve(qsizetype(m_project.importedFiles.size()));
    for (const AttachmentSnapshot& file : m_project.importedFiles) {
        list.append(QVariantMap{{QStringLiteral("fileId"), QString::fromStdString(file.id.toString())},
                                {QStringLiteral("relativeName"), QString::fromStdString(file.relativeName)}});
    }
    return list;
}

QVariantList ProjectEditor::agentOptions() const
{
    // Listed first even when there is no agentPresets callback. Its empty id is what agentID()
    // returns when no agent is set.
    QVariantList options{editorOption(QString(), QStringLiteral("No agent"))};
    if (m_application.agentPresets) {
        for (const Agent& agent : m_application.agentPresets())
            options.append(editorOption(QString::fromStdString(agent.id.toString()), QString::fromStdString(agent.name)));
    }
    return options;
}

QString ProjectEditor::filesInfo()
{
    return QStringLiteral("UTF-8 text/code only. Up to 20 files, 64 KiB each, 128 KiB total. ")
        + QString::fromUtf8(LocalRetentionPolicy::projectDisclosure.data(), qsizetype(LocalRetentionPolicy::projectDisclosure.size()))
        + QStringLiteral(" Import again to refresh a file.");
}

bool ProjectEditor::isExisting() const
{
    // Asked on each call, not remembered from the opening, so the title can change once the
    // application lists the project.
    return m_application.isStored && m_application.isStored(m_project.id);
}

std::optional<EditorValidationError> ProjectEditor::validation() const
{
    // The order decides which failure is shown: a bad name hides an instructions failure until the
    // name is fixed.
    if (isBlank(m_project.name))
        return EditorValidationError(Field::name, "Enter a name.");
    // size() counts UTF-8 bytes, not characters: "é" takes two, so 400 of them fill the 800 bytes.
    // A name exactly at the limit passes.
    if (m_project.name.size() > Project::maxNameBytes)
        return EditorValidationError(Field::name, "Keep the name within 800 bytes.");
    if (m_project.instructions.size() > Project::maxInstructionsBytes)
        return EditorValidationError(Field::instructions, "Keep instructions within 16 KiB.");
    return std::nullopt;
}

QCoro::Task<Result<void>> ProjectEditor::store()
{
    if (!m_application.saveProject)
        co_return CancellationError{};
    // The setters still work during the wait, so a local copy makes sure that the close callback
    // gets the very value that was saved.
    Project project = m_project;
    const Result<void> saved = co_await m_application.saveProject(project);
    if (!saved)
        co_return saved.error();
    if (m_close)
        m_close(std::move(project));
    co_return Result<void>();
}

void ProjectEditor::closeUnsaved()
{
    if (m_close)
        m_close(std::nullopt);
}

void ProjectEditor::setImporting(bool importing)
{
    if (m_importing == importing)
        return;
    m_importing = importing;
    Q_EMIT importingFilesChanged();
}

void ProjectEditor::setImportError(QString error)
{
    if (m_importError == error)
        return;
    m_importError = std::move(error);
    Q_EMIT importErrorChanged();
}

void ProjectEditor::setWorkspaceError(QString error)
{
    if (m_workspaceError == error)
        return;
    m_workspaceError = std::move(error);
    Q_EMIT workspaceErrorChanged();
}

QCoro::Task<void> ProjectEditor::importFiles(std::vector<QUrl> urls)
{
    // No file chosen, or one import already running (its buttons are off): nothing changes.
    if (urls.empty() || m_importing)
        co_return;
    setImporting(true);
    const CancellationToken cancellation = m_importCancellation.token();
    // One service per import; it lives in this coroutine, so it goes with it.
    AttachmentService service;
    // The import starts from the files the copy already has, and the list it returns replaces them
    // whole.
    Result<AttachmentImportResult> result =
        co_await service.importFiles(std::move(urls), m_project.importedFiles, cancellation);
    // A successful result can carry files and an error together: the files are taken and the error
    // is shown beside them. With no error, an earlier message is cleared.
    if (result) {
        edit([&](Project& project) { project.importedFiles = std::move(result->files); });
        setImportError(result->error ? QString::fromStdString(*result->error) : QString());
    } else if (!result.error().as<CancellationError>()) {
        // Reached for real failures only; a cancelled import leaves both the files and the earlier
        // message as they were.
        setImportError(QString::fromStdString(result.error().description()));
    }
    setImporting(false);
}

QCoro::Task<void> ProjectEditor::chooseWorkspace(QUrl folder)
{
    if (folder.isEmpty() || saving())
        co_return;
    // While this is set, save() and navigateAway() return at once, so the project is neither
    // stored nor closed before the bookmark is ready.
    setSaving(true);
    // Opening the folder blocks: it runs on the shared pool, and its result comes back here.
    Result<WorkspaceBookmark> bookmark = co_await runBlocking<WorkspaceBookmark>(
        *QThreadPool::globalInstance(), [folder] { return WorkspaceBookmark::create(folder); });
    if (bookmark) {
        edit([&](Project& project) { project.workspaceBookmark = std::move(*bookmark); });
        setWorkspaceError({});
    } else {
        // A failure leaves the previous bookmark in place.
        setWorkspaceError(QString::fromStdString(bookmark.error().description()));
    }
    setSaving(false);
}

void ProjectEditor::requestImportFiles(const QList<QUrl>& urls)
{
    (void)importFiles(std::vector<QUrl>(urls.begin(), urls.end()));
}

void ProjectEditor::requestChooseWorkspace(const QUrl& folder)
{
    (void)chooseWorkspace(folder);
}

void ProjectEditor::removeFile(const QString& fileID)
{
    // The running import will replace the whole list, so a file removed now could come back with
    // its result.
    if (m_importing)
        return;
    const auto id = Uuid::parse(fileID.toStdString());
    if (!id)
        return;
    edit([&](Project& project) {
        std::erase_if(project.importedFiles, [&](const AttachmentSnapshot& file) { return file.id == *id; });
    });
}

void ProjectEditor::removeWorkspace()
{
    edit([](Project& project) { project.workspaceBookmark.reset(); });
}

void ProjectEditor::applicationChanged()
{
    // The agent picker's entries come from agentPresets, and isExisting(), with the titles built
    // on it, from isStored; neither signals a change by itself.
    Q_EMIT optionsChanged();
    Q_EMIT stateChanged();
}

} // namespace qm::ui

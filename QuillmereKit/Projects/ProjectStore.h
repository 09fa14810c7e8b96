#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class LocalStoreCore;

// The signed-in account's projects: one encrypted record "project-<lower-case id>" each, in the
// account folder shared with the task and agent stores. All file work runs on the store's own
// thread, one piece at a time in the order asked, each under the folder's ".storage-lock".
//
// Operations run on the thread that created the store (the GUI thread). A closed store answers
// every operation with LocalPrivacyError::locked; so does an operation whose work succeeded after
// the store closed, although what it wrote stands (one whose work failed answers its failure).
// Destroying the store closes it; operations still running keep what they need alive and end so too.
class ProjectStore {
public:
    static constexpr std::size_t maxProjects = 100;
    static constexpr std::size_t maxAccountBytes = EncryptedLocalStorage::maxAccountBytes;
    static constexpr std::string_view recordPrefix = "project-";

    // `directory` is the local data root (ApplicationDataFolder::localDataRoot() when none is given);
    // the account folder is <root>/<storageID>. Touches no file.
    ProjectStore(std::optional<std::filesystem::path> directory, LocalAccountContext context,
                 std::shared_ptr<LocalKeyStore> keys);
    ~ProjectStore();
    ProjectStore(const ProjectStore&) = delete;
    ProjectStore& operator=(const ProjectStore&) = delete;

    const LocalAccountContext& context() const { return m_context; }
    bool isClosed() const;

    // The record name of a project: "project-" and the lower-case identifier.
    static std::string recordName(const Uuid& id);

    // Every project, each validated, sorted by name as a file manager sorts file names (stable:
    // equal names keep the folder's order). One bad record fails the whole list.
    QCoro::Task<Result<std::vector<Project>>> list();
    // One validated project, or nothing when it has no record.
    QCoro::Task<Result<std::optional<Project>>> load(Uuid id);
    // Creates or replaces a project. Its saved chats cannot change here: a new project has none, an
    // existing one keeps the set it has (see associateSavedChat and removeSavedChat).
    QCoro::Task<Result<void>> upsert(Project project);
    // Adds a chat to a project once it was saved on the service while transcripts may be kept.
    QCoro::Task<Result<void>> associateSavedChat(Uuid projectID, Uuid chatID, bool saveSucceeded,
                                                 LocalRetentionPolicy retention);
    // Takes a chat out of a project; a project without a record is left alone.
    QCoro::Task<Result<void>> removeSavedChat(Uuid projectID, Uuid chatID);
    // Deletes a project's record; a missing record is no error.
    QCoro::Task<Result<void>> remove(Uuid id);
    // Removes the account folder (the records of every store of the account) and the account's key,
    // then closes the store. On failure the store stays open.
    QCoro::Task<Result<void>> forgetLocalData();
    // Closes the store at once and returns when the work queued before has run.
    QCoro::Task<void> close();

private:
    LocalAccountContext m_context;
    std::shared_ptr<LocalStoreCore> m_core;
};

} // namespace qm

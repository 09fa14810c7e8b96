#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct stat;

namespace qm {

// Which folder on disk a workspace root is: its device and inode when it was opened. A folder moved
// away and replaced by another of the same name has another identity.
struct WorkspaceRootIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static WorkspaceRootIdentity of(const struct stat& status);

    // {"device": number, "inode": number}; both keys required, others ignored.
    Json toJson() const;
    static Result<WorkspaceRootIdentity> fromJson(const Json& value);

    friend bool operator==(const WorkspaceRootIdentity&, const WorkspaceRootIdentity&) = default;
};

// One folder the user chose, held open while a chat works with it. `validate()` proves that the
// path still names the folder that was opened. Thread-safe: `validate()` and `close()` may run on
// different threads.
class WorkspaceAccess {
public:
    // Opens the folder component by component without following links (LocalFilePolicy). A
    // protected location fails with WorkspaceError::denied, "/" itself and links or traversal with
    // WorkspaceError::invalidPath or denied, as the file policy decides.
    static Result<std::shared_ptr<WorkspaceAccess>> open(const QUrl& url);

    ~WorkspaceAccess();
    WorkspaceAccess(const WorkspaceAccess&) = delete;
    WorkspaceAccess& operator=(const WorkspaceAccess&) = delete;

    // Reopens the folder by its path: WorkspaceError::closed after close(), the file policy's
    // error when it cannot be reopened, reselectionRequired when the path now names another folder.
    // The access stays open after any failure but `closed`.
    Result<void> validate() const;
    // Ends the access; safe to call more than once.
    void close();

    const QUrl& url() const { return m_url; }
    const WorkspaceRootIdentity& rootIdentity() const { return m_rootIdentity; }

private:
    WorkspaceAccess(QUrl url, WorkspaceRootIdentity identity, int descriptor);

    const QUrl m_url;
    const WorkspaceRootIdentity m_rootIdentity;
    mutable std::mutex m_lock;
    int m_descriptor; // guarded by m_lock; -1 once closed
};

// How a project remembers its workspace folder across launches. Linux has no security-scoped
// bookmarks: `data` is the folder's absolute path (UTF-8), and the identity recorded when it was
// chosen is what proves, on every reopen, that the path still names the same folder.
struct WorkspaceBookmark {
    static constexpr std::size_t maxDataBytes = 65'536;

    std::string data;
    WorkspaceRootIdentity rootIdentity;

    // Opens the folder once to learn its identity; the access's failures pass on.
    static Result<WorkspaceBookmark> create(const QUrl& folder);
    // Reopens the remembered folder; the caller closes the returned access. Data that is no
    // absolute path, or a folder with another identity, fails with
    // WorkspaceError::reselectionRequired; the access's own failures pass on unchanged.
    Result<std::shared_ptr<WorkspaceAccess>> open() const;

    // {"data": Base64 text, "rootIdentity": {...}}; both keys required, others ignored.
    Json toJson() const;
    static Result<WorkspaceBookmark> fromJson(const Json& value);

    friend bool operator==(const WorkspaceBookmark&, const WorkspaceBookmark&) = default;
};

} // namespace qm

template <>
struct std::hash<qm::WorkspaceRootIdentity> {
    std::size_t operator()(const qm::WorkspaceRootIdentity& identity) const noexcept
    {
        return std::hash<std::uint64_t>()(identity.device) * 31 + std::hash<std::uint64_t>()(identity.inode);
    }
};

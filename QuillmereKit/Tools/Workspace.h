#pragma once

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Tools/OperationCancellation.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace qm {

struct ToolOperation;

// The open root of the file tools: a folder the user chose, or "/" under full access (the whole
// computer). Immutable once open, so it is shared by reference between the executor and its work
// queue; the root descriptor stays open until the last holder lets go. Every path below the root
// is checked component by component and reached through descriptor-relative opens that never
// follow a symbolic link.
class Workspace {
public:
    static constexpr std::size_t maxPathBytes = 4'096;
    static constexpr std::size_t maxComponents = 16;
    static constexpr std::size_t maxWholeComputerComponents = 128;
    static constexpr std::size_t maxComponentBytes = 255;
    static constexpr std::int64_t maxFileBytes = 1'048'576;
    static constexpr std::size_t readChunkBytes = 8'192;
    // Edit temporaries and the shell tool's scratch folders; no tool can reach a name like this.
    static constexpr std::string_view scratchPrefix = ".qm-scratch-";

    // Opens the root. A folder root must be a real folder (not "/", not the home folder, no
    // protected component, not itself a link): else HarnessError::unsafePath; a root swapped while it
    // was opened gives staleWorkspace; the file policy's WorkspaceError passes on unchanged. With
    // `wholeComputer` the URL must be "/".
    static Result<std::shared_ptr<const Workspace>> open(const QUrl& url, bool wholeComputer);

    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const QUrl& url() const { return m_url; }
    bool wholeComputer() const { return m_wholeComputer; }
    const WorkspaceRootIdentity& identity() const { return m_identity; }

    // Reopens the root by its path: staleWorkspace when it is now another folder (or, for the whole
    // computer, "/" cannot be reopened); a folder that vanished passes on the file policy's
    // WorkspaceError::denied.
    Result<void> validate() const;

    // The checked components of a tool path, relative to the root; an empty list is the root
    // itself (only with `allowRoot`, for "" and "."). Refusals are HarnessError::unsafePath.
    Result<std::vector<std::string>> components(std::string_view path, bool allowRoot) const;

    // A new descriptor of the folder the components name below the root, after validate().
    Result<FileDescriptor> directory(const std::vector<std::string>& components) const;

    struct OpenedFile {
        FileDescriptor descriptor;
        struct stat status;
    };
    // Opens a readable file in a folder: a regular file with exactly one link and at most
    // maxFileBytes. The type is checked before the open, so no device or FIFO is ever opened, and
    // again on the descriptor. Anything else is HarnessError::unsafePath.
    Result<OpenedFile> regular(int directory, const std::string& name) const;

    // The workspace's protected names: credentials, configuration, "library" and the scratch prefix.
    static bool isProtected(const std::vector<std::string>& components);

    // Runs one file tool call (read_file, list_directory, search, edit_file) and returns its JSON
    // result: sorted keys, "/" written as "\/", at most 32 KiB (a larger result is replaced by a fixed
    // short text). Refuses the web tools with accessDenied and run_shell with shellDisabled.
    // Blocking: runs on the executor's work queue and stops at the next check once `cancellation`
    // is cancelled or expired.
    Result<std::string> execute(const ToolOperation& operation, const OperationCancellation& cancellation) const;

    // The content hash of the file tools: lower-case hexadecimal SHA-256.
    static std::string hash(std::string_view data);

private:
    Workspace(QUrl url, bool wholeComputer, WorkspaceRootIdentity identity, int descriptor);

    Result<FileDescriptor> reopenRoot() const;
    Result<void> checkIdentity(int directory, const std::string& name, const struct stat& expected) const;
    Result<std::string> readAll(int descriptor, const struct stat& status, const OperationCancellation& cancellation) const;
    // Whether the folder the walk opened is still the one the components name below the root, as the
    // kernel resolves them again without links (where it has openat2). HarnessError::unsafePath if not.
    Result<void> checkBeneathRoot(int directory, const std::vector<std::string>& components) const;
    // Whether `folder` is still the folder the components name, walked to afresh from the root:
    // staleWorkspace if it is another; the walk's own refusals pass on.
    Result<void> checkFolderInPlace(int folder, const std::vector<std::string>& components) const;

    struct Entries {
        std::vector<std::string> names; // sorted
        bool omitted = false;
    };
    Result<Entries> entries(int directory, const OperationCancellation& cancellation) const;

    Result<std::string> readFile(const std::vector<std::string>& components, std::int64_t offset, std::int64_t limit,
                                 const OperationCancellation& cancellation) const;
    Result<std::string> listDirectory(const std::vector<std::string>& components, std::int64_t offset,
                                      std::int64_t limit, const OperationCancellation& cancellation) const;
    Result<std::string> search(const std::vector<std::string>& components, const std::string& query,
                               std::int64_t offset, std::int64_t limit, const OperationCancellation& cancellation) const;
    Result<std::string> editFile(const std::string& path, const std::vector<std::string>& components,
                                 const std::optional<std::string>& expectedHash, const std::string& content,
                                 bool create, const OperationCancellation& cancellation) const;

    const QUrl m_url;
    const bool m_wholeComputer;
    const WorkspaceRootIdentity m_identity;
    const int m_descriptor;
};

} // namespace qm

/*
 * Ties a folder's path to the device and inode of the folder it led to, so that a later open can
 * tell whether the path still leads there. An access holds the path, the pair and an open
 * descriptor; validate() opens the path afresh and compares pairs. A bookmark keeps just the path
 * and the pair, reopens through WorkspaceAccess::open and then makes the same comparison itself.
 */
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>

namespace qm {

WorkspaceRootIdentity WorkspaceRootIdentity::of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Json WorkspaceRootIdentity::toJson() const
{
    Json value = Json::object();
    value["device"] = device;
    value["inode"] = inode;
    return value;
}

Result<WorkspaceRootIdentity> WorkspaceRootIdentity::fromJson(const Json& value)
{
    QM_TRY(auto reader, JsonObjectReader::from(value, "rootIdentity"));
    QM_TRY(const std::uint64_t device, reader.uint64("device"));
    QM_TRY(const std::uint64_t inode, reader.uint64("inode"));
    return WorkspaceRootIdentity{device, inode};
}

WorkspaceAccess::WorkspaceAccess(QUrl url, WorkspaceRootIdentity identity, int descriptor)
    : m_url(std::move(url)), m_rootIdentity(identity), m_descriptor(descriptor)
{
}

WorkspaceAccess::~WorkspaceAccess() { close(); }

Result<std::shared_ptr<WorkspaceAccess>> WorkspaceAccess::open(const QUrl& url)
{
    const QUrl systemURL = LocalFilePolicy::systemPath(url);
    // The checked URL is also the one opened and stored, so validate() reopens exactly the path
    // that passed here.
    if (LocalFilePolicy::isProtected(systemURL))
        return WorkspaceError{WorkspaceError::denied};
    QM_TRY(const int opened, LocalFilePolicy::openAbsolute(systemURL, true, false));
    FileDescriptor descriptor(opened);
    struct stat status {};
    // Asking the descriptor, not the path, ties the identity to the folder actually opened, even
    // if the name is swapped meanwhile.
    if (::fstat(descriptor.get(), &status) != 0)
        return WorkspaceError{WorkspaceError::denied};
    const auto identity = WorkspaceRootIdentity::of(status);
    // The constructor is private, which rules out std::make_shared. After release(), closing the
    // descriptor is up to the access.
    return std::shared_ptr<WorkspaceAccess>(new WorkspaceAccess(systemURL, identity, descriptor.release()));
}

Result<void> WorkspaceAccess::validate() const
{
    FileDescriptor duplicate;
    {
        // The reopening happens under the lock, so a concurrent close() waits for it.
        const std::lock_guard lock(m_lock);
        if (m_descriptor < 0)
            return WorkspaceError{WorkspaceError::closed};
        QM_TRY(const int opened, LocalFilePolicy::openAbsolute(m_url, true, false));
        const FileDescriptor reopened(opened);
        struct stat status {};
        // Inode numbers are unique only within one device, so both must match. The held descriptor
        // keeps the inode from being freed and its number reused.
        if (::fstat(reopened.get(), &status) != 0 || WorkspaceRootIdentity::of(status) != m_rootIdentity)
            return WorkspaceError{WorkspaceError::reselectionRequired};
        // The held descriptor must still be usable.
        duplicate.reset(::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0));
        if (!duplicate)
            return WorkspaceError{WorkspaceError::denied};
    }
    return {};
}

void WorkspaceAccess::close()
{
    const std::lock_guard lock(m_lock);
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // Makes a second call, such as the destructor's, do nothing; the old number may by then
        // belong to another open file.
        m_descriptor = -1;
    }
}

Result<WorkspaceBookmark> WorkspaceBookmark::create(const QUrl& folder)
{
    QM_TRY(const auto access, WorkspaceAccess::open(folder));
    // Decoded because open() passes the text to fromLocalFile, which expects a plain path:
    // "/a%20b" in the URL is kept as "/a b".
    WorkspaceBookmark bookmark{utf8::fromQString(access->url().path(QUrl::FullyDecoded)), access->rootIdentity()};
    access->close();
    return bookmark;
}

Result<std::shared_ptr<WorkspaceAccess>> WorkspaceBookmark::open() const
{
    const WorkspaceError reselect{WorkspaceError::reselectionRequired};
    // fromJson checks only the Base64, so the path is checked here. The empty test must precede
    // front(), and a NUL would cut the path short in system calls.
    if (data.empty() || data.front() != '/' || data.find('\0') != std::string::npos || !utf8::isValid(data))
        return reselect;
    QM_TRY(auto access, WorkspaceAccess::open(QUrl::fromLocalFile(utf8::toQString(data))));
    if (access->rootIdentity() != rootIdentity) {
        access->close();
        return reselect;
    }
    return access;
}

Json WorkspaceBookmark::toJson() const
{
    Json value = Json::object();
    const QByteArray bytes(data.data(), qsizetype(data.size()));
    value["data"] = bytes.toBase64().toStdString();
    value["rootIdentity"] = rootIdentity.toJson();
    return value;
}

Result<WorkspaceBookmark> WorkspaceBookmark::fromJson(const Json& value)
{
    QM_TRY(auto reader, JsonObjectReader::from(value, "workspaceBookmark"));
    QM_TRY(const std::string encoded, reader.string("data"));
    // Without the abort option Qt skips invalid characters, and damaged text could decode to a
    // different path.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(encoded.data(), qsizetype(encoded.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return decodingError("workspaceBookmark.data", "is not Base64");
    QM_TRY(const Json* identity, reader.object("rootIdentity"));
    QM_TRY(auto rootIdentity, WorkspaceRootIdentity::fromJson(*identity));
    return WorkspaceBookmark{decoded.decoded.toStdString(), rootIdentity};
}

} // namespace qm

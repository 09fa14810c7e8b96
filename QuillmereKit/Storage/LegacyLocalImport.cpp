/*
 * Opens a file chosen by URL and reads it whole, in two steps joined only by a descriptor. open()
 * compares the path with the application data folder: a path below it is walked down from that
 * folder one component at a time, and any other goes to the general file policy. read() then
 * judges the open descriptor rather than the path, so the file checked is the file read.
 */
#include "QuillmereKit/Storage/LegacyLocalImport.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::LegacyLocalImport {

namespace {

// The components of `path` below `folder`, or nullopt when `path` does not lie below it.
std::optional<std::vector<std::string>> below(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    // Components are compared as written, skipping empty ones: folder /a/data/ and path
    // /a/data/old/x give {old, x}, while /a/data2/x does not match. The folder itself leaves
    // nothing over and gives nullopt.
    auto inner = path.begin();
    for (const auto& part : folder) {
        if (part.native().empty())
            continue;
        while (inner != path.end() && inner->native().empty())
            ++inner;
        if (inner == path.end() || *inner != part)
            return std::nullopt;
        ++inner;
    }
    std::vector<std::string> rest;
    for (; inner != path.end(); ++inner) {
        if (!inner->native().empty())
            rest.push_back(inner->native());
    }
    if (rest.empty())
        return std::nullopt;
    return rest;
}

Result<int> openBelow(const std::filesystem::path& applicationData, const std::vector<std::string>& rest)
{
    const WorkspaceError denied{WorkspaceError::denied};
    std::string relative;
    for (const auto& part : rest) {
        if (part == "." || part == "..")
            return WorkspaceError{WorkspaceError::invalidPath};
        relative += "/" + part;
    }
    if (LocalFilePolicy::isProtectedPath(relative, true))
        return denied;
    if (!EncryptedLocalStorage::checkPath(applicationData))
        return denied;
    int current = ::open(applicationData.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (current < 0)
        return denied;
    // O_NOFOLLOW guards only the last component of a path, so each one is opened by itself,
    // relative to the directory before it. The parent is closed whether or not openat succeeded,
    // so no failure leaks it.
    for (std::size_t index = 0; index < rest.size(); ++index) {
        const bool last = index + 1 == rest.size();
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; read() refuses such
        // a file later.
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
        int next;
        do {
            next = ::openat(current, rest[index].c_str(), flags);
        } while (next < 0 && errno == EINTR);
        ::close(current);
        if (next < 0)
            return denied;
        current = next;
    }
    return current;
}

} // namespace

Result<int> open(const QUrl& url) { return open(url, ApplicationDataFolder::location()); }

Result<int> open(const QUrl& url, const std::filesystem::path& applicationData)
{
    if (url.isValid() && url.isLocalFile() && applicationData.is_absolute()) {
        const std::filesystem::path path(QFile::encodeName(url.toLocalFile()).toStdString());
        if (path.is_absolute()) {
            if (auto rest = below(applicationData, path))
                return openBelow(applicationData, *rest);
        }
    }
    return LocalFilePolicy::openAbsolute(url, false, true);
}

Result<std::string> read(int fd)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return invalid;
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 0
        || std::uintmax_t(status.st_size) > maxFileBytes)
        return invalid;
    std::string content;
    content.reserve(std::size_t(status.st_size));
    char chunk[readChunkBytes];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return invalid;
        // Tested before appending, so content never passes the limit: with 4,194,304 bytes held,
        // one more is refused, while 0 goes on to the normal end.
        if (content.size() + std::size_t(got) > maxFileBytes)
            return invalid; // it grew after the check
        if (got == 0)
            return content;
        content.append(chunk, std::size_t(got));
    }
}

} // namespace qm::LegacyLocalImport

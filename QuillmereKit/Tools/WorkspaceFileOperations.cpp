// The four file tools of a Workspace: read_file, list_directory, search and edit_file.
#include "QuillmereKit/Tools/Workspace.h"

#include "QuillmereKit/Support/FileStatus.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::int64_t maxReadBytes = 16'384;       // returned per read_file call
constexpr std::size_t maxFolderEntries = 1'000;     // examined per listing
constexpr std::size_t maxSearchEntries = 1'000;     // examined per search
constexpr int maxSearchDepth = 16;
constexpr std::int64_t maxSearchedFileBytes = 65'536;
constexpr std::size_t maxResultBytes = 32'768;
constexpr std::size_t maxScratchScanEntries = 65'536;
constexpr std::string_view oversizeResult =
    R"({"truncated":true,"message":"Output exceeded 32 KiB; request a smaller page or range."})";

const HarnessError staleFile{HarnessError::Code::staleFile};

// The JSON text of a result: sorted keys, "/" written as "\/", and never more than 32 KiB.
Result<std::string> resultText(const Json& object)
{
    QM_TRY(std::string text, encodeJson(object, JsonSlashes::escaped, JsonKeys::sorted));
    if (text.size() > maxResultBytes)
        return std::string(oversizeResult);
    return text;
}

Json untrustedPage(const char* key, std::vector<std::string> page, std::int64_t nextOffset, bool omitted, bool truncated)
{
    Json object = Json::object();
    Json items = Json::array();
    for (auto& item : page)
        items.push_back(std::move(item));
    object[key] = std::move(items);
    object["next_offset"] = nextOffset;
    object["omitted"] = omitted;
    object["truncated"] = truncated;
    object["untrusted"] = true;
    return object;
}

// The names after the first `offset`, at most `limit` of them.
std::vector<std::string> pageOf(std::vector<std::string>& all, std::int64_t offset, std::int64_t limit)
{
    const std::size_t begin = std::min(all.size(), std::size_t(offset));
    const std::size_t end = std::min(all.size(), begin + std::size_t(limit));
    return {std::make_move_iterator(all.begin() + std::ptrdiff_t(begin)),
            std::make_move_iterator(all.begin() + std::ptrdiff_t(end))};
}

// The text after the last ".", lower-cased; none for a name without one.
QString lowerCaseExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return utf8::toQString(name.substr(dot + 1)).toLower();
}

// Names a listing leaves out before looking at the entry itself.
bool leftOutByName(std::string_view name)
{
    if (name.starts_with('.'))
        return true;
    // Names that are not UTF-8 could not be passed back to any tool; they are left out rather than
    // shown altered.
    if (!utf8::isValid(name))
        return true;
    if (Workspace::isProtected({std::string(name)}))
        return true;
    if (name == "node_modules" || name == "target" || name == "build" || name == "dist")
        return true;
    const QString extension = lowerCaseExtension(name);
    return extension == u"app" || extension == u"bundle" || extension == u"framework" || extension == u"pkg";
}

// Owns a directory stream made from its own descriptor.
struct DirectoryStream {
    DIR* stream = nullptr;
    ~DirectoryStream()
    {
        if (stream)
            ::closedir(stream);
    }
};

Result<void> openStream(int directory, DirectoryStream& out)
{
    FileDescriptor descriptor(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor)
        return HarnessError{HarnessError::Code::unsafePath};
    out.stream = ::fdopendir(descriptor.get());
    if (!out.stream)
        return HarnessError{HarnessError::Code::unsafePath};
    (void)descriptor.release(); // the stream owns it now
    return {};
}

bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool contains(std::string_view text, std::string_view query)
{
    // glibc's memmem is linear in the text whatever the query (two-way matching).
    return ::memmem(text.data(), text.size(), query.data(), query.size()) != nullptr;
}

// An edit holds an exclusive lock on its temporary file from creation to rename. A temporary
// whose lock can be taken belongs to an edit that died (the kernel drops the lock with its
// process), so it is removed; one still locked belongs to a live edit and is left alone.
void removeAbandonedScratchFiles(int folder, const OperationCancellation& cancellation)
{
    DirectoryStream listing;
    if (!openStream(folder, listing))
        return;
    std::size_t examined = 0;
    while (const dirent* entry = ::readdir(listing.stream)) {
        if (++examined > maxScratchScanEntries || !cancellation.check())
            return; // best effort: the edit's own checks decide what happens next
        // Only a name an edit makes (the prefix and an upper-case UUID): a file of the user's that
        // merely shares the prefix is never taken for a leftover.
        const std::string_view name(entry->d_name);
        if (!name.starts_with(Workspace::scratchPrefix)
            || !Uuid::parseUpperCase(name.substr(Workspace::scratchPrefix.size())))
            continue;
        struct stat before {};
        if (::fstatat(folder, entry->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
            continue;
        const FileDescriptor scratch(::openat(folder, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!scratch || ::fstat(scratch.get(), &opened) != 0 || !sameFile(opened, before))
            continue;
        if (::flock(scratch.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat now {};
        if (::fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, opened))
            ::unlinkat(folder, entry->d_name, 0);
    }
}

// Removes the temporary file of an edit on every path that does not rename it into place.
class ScratchFile {
public:
    ScratchFile(int folder, std::string name) : m_folder(folder), m_name(std::move(name)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile()
    {
        descriptor.reset();
        if (!m_renamed)
            ::unlinkat(m_folder, m_name.c_str(), 0);
    }
    const std::string& name() const { return m_name; }
    void renamed() { m_renamed = true; }

    FileDescriptor descriptor;

private:
    int m_folder;
    std::string m_name;
    bool m_renamed = false;
};

Result<void> writeAll(int descriptor, std::string_view bytes, const OperationCancellation& cancellation)
{
    while (!bytes.empty()) {
        QM_CHECK(cancellation.check());
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 1)
            return HarnessError{HarnessError::Code::unsafePath};
        bytes.remove_prefix(std::size_t(written));
    }
    return {};
}

// Moves the temporary file over (or, when creating, next to) the target in one step.
Result<void> moveIntoPlace(int folder, const std::string& scratch, const std::string& name, bool create)
{
    if (::renameat2(folder, scratch.c_str(), folder, name.c_str(), create ? RENAME_NOREPLACE : 0) == 0)
        return {};
    if (create && errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name just as well.
        if (::linkat(folder, scratch.c_str(), folder, name.c_str(), 0) != 0)
            return staleFile;
        ::unlinkat(folder, scratch.c_str(), 0);
        return {};
    }
    return staleFile;
}

} // namespace

Result<Workspace::Entries> Workspace::entries(int directory, const OperationCancellation& cancellation) const
{
    DirectoryStream listing;
    QM_CHECK(openStream(directory, listing));
    if (cancellation.isCancelled())
        return CancellationError{};

    Entries result;
    std::vector<std::pair<std::string, std::string>> kept; // sort key, name
    std::size_t count = 0;
    while (true) {
        if (cancellation.now() >= cancellation.deadline())
            return HarnessError{HarnessError::Code::limit};
        errno = 0;
        const dirent* entry = ::readdir(listing.stream);
        if (!entry) {
            if (errno != 0)
                return HarnessError{HarnessError::Code::unsafePath};
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (++count > maxFolderEntries) {
            result.omitted = true;
            break;
        }
        struct stat status {};
        if (leftOutByName(name) || ::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !(S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1))) {
            result.omitted = true;
            continue;
        }
        kept.emplace_back(utf8::isAscii(name) ? std::string(name) : utf8::nfc(name), std::string(name));
        if (cancellation.isCancelled())
            return CancellationError{};
    }
    // Unicode scalar order of the canonical (NFC) forms: byte order of their UTF-8.
    std::sort(kept.begin(), kept.end());
    result.names.reserve(kept.size());
    for (auto& [key, name] : kept)
        result.names.push_back(std::move(name));
    return result;
}

Result<std::string> Workspace::execute(const ToolOperation& operation, const OperationCancellation& cancellation) const
{
    QM_CHECK(cancellation.check());
    QM_CHECK(validate());
    if (operation.isWeb())
        return HarnessError{HarnessError::Code::accessDenied};
    if (operation.as<ToolOperation::RunShell>())
        return HarnessError{HarnessError::Code::shellDisabled};
    if (const auto* read = operation.as<ToolOperation::ReadFile>()) {
        QM_TRY(const auto parts, components(read->path, false));
        return readFile(parts, read->offset, read->limit, cancellation);
    }
    if (const auto* list = operation.as<ToolOperation::ListDirectory>()) {
        QM_TRY(const auto parts, components(list->path, true));
        return listDirectory(parts, list->offset, list->limit, cancellation);
    }
    if (const auto* find = operation.as<ToolOperation::Search>()) {
        QM_TRY(const auto parts, components(find->path, true));
        return search(parts, find->query, find->offset, find->limit, cancellation);
    }
    const auto* edit = operation.as<ToolOperation::EditFile>();
    QM_TRY(const auto parts, components(edit->path, false));
    return editFile(edit->path, parts, edit->expectedHash, edit->content, edit->create, cancellation);
}

Result<std::string> Workspace::readFile(const std::vector<std::string>& parts, std::int64_t offset, std::int64_t limit,
                                        const OperationCancellation& cancellation) const
{
    const std::string& name = parts.back();
    const std::vector<std::string> folderParts(parts.begin(), parts.end() - 1);
    QM_TRY(const FileDescriptor folder, directory(folderParts));
    QM_TRY(const OpenedFile file, regular(folder.get(), name));
    QM_TRY(const std::string bytes, readAll(file.descriptor.get(), file.status, cancellation));
    if (containsNul(bytes) || !utf8::isValid(bytes))
        return HarnessError{HarnessError::Code::unsafePath};
    QM_CHECK(checkIdentity(folder.get(), name, file.status));
    // The folder may have been moved out of the root while the file was read.
    QM_CHECK(checkBeneathRoot(folder.get(), folderParts));

    const auto size = std::int64_t(bytes.size());
    const std::int64_t start = std::min(std::max<std::int64_t>(offset, 0), size);
    const std::int64_t end = std::min(start + std::clamp<std::int64_t>(limit, 0, maxReadBytes), size);
    Json object = Json::object();
    object["hash"] = hash(bytes);
    object["next_offset"] = end;
    object["offset"] = start;
    // A character cut at either edge of the page becomes replacement characters.
    object["text"] = utf8::repaired(std::string_view(bytes).substr(std::size_t(start), std::size_t(end - start)));
    object["truncated"] = end < size;
    object["untrusted"] = true;
    return resultText(object);
}

Result<std::string> Workspace::listDirectory(const std::vector<std::string>& parts, std::int64_t offset,
                                             std::int64_t limit, const OperationCancellation& cancellation) const
{
    QM_TRY(const FileDescriptor folder, directory(parts));
    QM_TRY(Entries listed, entries(folder.get(), cancellation));
    const std::size_t total = listed.names.size();
    auto page = pageOf(listed.names, std::max<std::int64_t>(offset, 0), std::max<std::int64_t>(limit, 0));
    const std::int64_t next = std::max<std::int64_t>(offset, 0) + std::int64_t(page.size());
    return resultText(untrustedPage("entries", std::move(page), next, listed.omitted, next < std::int64_t(total)));
}

Result<std::string> Workspace::search(const std::vector<std::string>& parts, const std::string& query,
                                      std::int64_t offset, std::int64_t limit,
                                      const OperationCancellation& cancellation) const
{
    QM_TRY(const FileDescriptor folder, directory(parts));

    struct Walk {
        const Workspace& workspace;
        const OperationCancellation& cancellation;
        const std::string& query;
        std::vector<std::string> matches;
        std::size_t visited = 0;
        bool omitted = false;

        Result<void> run(int directory, const std::string& prefix, int depth)
        {
            QM_CHECK(cancellation.check());
            QM_TRY(Entries listed, workspace.entries(directory, cancellation));
            omitted = omitted || listed.omitted;
            for (const auto& name : listed.names) {
                QM_CHECK(cancellation.check());
                // Past the entry budget every level stops at its next entry, so the search ends; a
                // folder too deep is read but none of its entries is examined.
                if (++visited > maxSearchEntries || depth > maxSearchDepth) {
                    omitted = true;
                    return {};
                }
                struct stat status {};
                if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    omitted = true;
                    continue;
                }
                const std::string relative = prefix + name;
                if (S_ISDIR(status.st_mode)) {
                    const FileDescriptor folder(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (!folder) {
                        omitted = true;
                        continue;
                    }
                    QM_CHECK(run(folder.get(), relative + "/", depth + 1));
                    continue;
                }
                if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size > maxSearchedFileBytes) {
                    omitted = true;
                    continue;
                }
                QM_TRY(const OpenedFile file, workspace.regular(directory, name));
                auto text = workspace.readAll(file.descriptor.get(), file.status, cancellation);
                if (!text) {
                    // A file written to while it was read is passed over, not matched half old and
                    // half new; every other failure ends the search.
                    const auto* harness = text.error().as<HarnessError>();
                    if (!harness || harness->code != HarnessError::Code::staleFile)
                        return text.error();
                    omitted = true;
                    continue;
                }
                if (containsNul(*text) || !utf8::isValid(*text))
                    continue;
                if (contains(*text, query))
                    matches.push_back(relative);
            }
            return {};
        }
    };

    Walk walk{*this, cancellation, query, {}, 0, false};
    QM_CHECK(walk.run(folder.get(), std::string(), 0));
    const std::size_t total = walk.matches.size();
    auto page = pageOf(walk.matches, std::max<std::int64_t>(offset, 0), std::max<std::int64_t>(limit, 0));
    const std::int64_t next = std::max<std::int64_t>(offset, 0) + std::int64_t(page.size());
    return resultText(untrustedPage("matches", std::move(page), next, walk.omitted, next < std::int64_t(total)));
}

Result<std::string> Workspace::editFile(const std::string& path, const std::vector<std::string>& parts,
                                        const std::optional<std::string>& expectedHash, const std::string& content,
                                        bool create, const OperationCancellation& cancellation) const
{
    const std::string& name = parts.back();
    const std::vector<std::string> folderParts(parts.begin(), parts.end() - 1);
    QM_TRY(const FileDescriptor folder, directory(folderParts));

    struct stat original {};
    if (create) {
        struct stat existing {};
        if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return staleFile;
    } else {
        QM_TRY(const OpenedFile file, regular(folder.get(), name));
        original = file.status;
        QM_TRY(const std::string bytes, readAll(file.descriptor.get(), file.status, cancellation));
        if (!expectedHash || *expectedHash != hash(bytes))
            return staleFile;
    }

    removeAbandonedScratchFiles(folder.get(), cancellation);
    ScratchFile scratch(folder.get(), std::string(scratchPrefix) + Uuid::random().toString());
    scratch.descriptor.reset(::openat(folder.get(), scratch.name().c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!scratch.descriptor)
        return HarnessError{HarnessError::Code::unsafePath};
    if (::flock(scratch.descriptor.get(), LOCK_EX | LOCK_NB) != 0)
        return HarnessError{HarnessError::Code::unsafePath};
    QM_CHECK(writeAll(scratch.descriptor.get(), content, cancellation));
    if (::fsync(scratch.descriptor.get()) != 0)
        return HarnessError{HarnessError::Code::unsafePath};

    QM_CHECK(cancellation.check());
    QM_CHECK(validate());
    QM_CHECK(checkFolderInPlace(folder.get(), folderParts));

    if (!create) {
        QM_CHECK(checkIdentity(folder.get(), name, original));
        QM_TRY(const OpenedFile file, regular(folder.get(), name));
        QM_TRY(const std::string bytes, readAll(file.descriptor.get(), file.status, cancellation));
        if (*expectedHash != hash(bytes))
            return staleFile;
        // The owner and group where this process may give them (as root, or a group it belongs to),
        // before the mode, which a change of owner may clear. Elsewhere (EPERM, or EINVAL for an
        // owner that a user namespace does not map) the file becomes the editor's, as a new one.
        if (::fchown(scratch.descriptor.get(), original.st_uid, original.st_gid) != 0 && errno != EPERM && errno != EINVAL)
            return HarnessError{HarnessError::Code::unsafePath};
        if (::fchmod(scratch.descriptor.get(), original.st_mode & 0777) != 0)
            return HarnessError{HarnessError::Code::unsafePath};
    }

    QM_CHECK(cancellation.check());
    QM_CHECK(moveIntoPlace(folder.get(), scratch.name(), name, create));
    scratch.renamed();

    // The file has been replaced: whatever fails now leaves the outcome uncertain, among it a folder
    // moved out of the root meanwhile, which took the new file with it.
    const HarnessError uncertain{HarnessError::Code::interruptedMutation};
    if (!cancellation.check() || !validate() || !checkFolderInPlace(folder.get(), folderParts) || ::fsync(folder.get()) != 0)
        return uncertain;

    Json object = Json::object();
    object["created"] = create;
    object["edited"] = path;
    object["hash"] = hash(content);
    return resultText(object);
}

} // namespace qm

/*
 * Keeps a root folder open by descriptor and reaches files beneath it without following links.
 * open judges the root and records its identity; components turns a path text into checked names;
 * directory walks those names from the held descriptor; regular opens a file in the folder
 * reached, and readAll reads it. directory takes its names as they are, so they should come from
 * components. Because the disk can change between two calls, the identity checks compare what is
 * held open with what the path leads to now.
 */
#include "QuillmereKit/Tools/Workspace.h"

#include "QuillmereKit/Support/FileStatus.h"
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/Sha256.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QDir>
#include <QString>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm {

namespace {

const HarnessError unsafePath{HarnessError::Code::unsafePath};

// Entries must be in lower case, because the component is lowered before it is compared; a capital
// letter here would never match.
constexpr std::array<std::u16string_view, 23> protectedNames = {
    u".ssh", u".aws", u".azure", u".config", u".gnupg", u".kube", u".codex", u".claude",
    u".git", u".env", u".netrc", u".npmrc", u".pypirc", u"keychains", u"quillmere", u"cookies",
    u"login data", u"credentials", u"credentials.json", u"secrets.json", u"secrets.toml", u"id_rsa",
    u"id_ed25519",
};

QStringView view(std::u16string_view text) { return QStringView(text.data(), qsizetype(text.size())); }

// Compares one whole component without regard to case, so ".SSH" is protected and "my.ssh" is not.
// A folder named library is protected unless libraryAllowed is set, which components does for a
// whole-computer workspace.
bool isProtectedComponent(std::string_view component, bool libraryAllowed)
{
    const QString lower = utf8::toQString(component).toLower();
    for (auto name : protectedNames) {
        if (lower == view(name))
            return true;
    }
    // ".env.local" and "server.PEM" are caught here; ".environment" is not, as the prefix ends
    // with a dot.
    if (lower.startsWith(u".env.") || lower.endsWith(u".key") || lower.endsWith(u".pem"))
        return true;
    if (!libraryAllowed && lower == u"library")
        return true;
    return lower.startsWith(u".qm-scratch-");
}

// The components of an absolute path as the file policy walks them: empty ones do not occur.
std::vector<std::string> pathComponents(const QString& path)
{
    // "/home//a/" gives "home" and "a", so two spellings of a folder compare equal when open looks
    // for the home folder.
    std::vector<std::string> parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        parts.push_back(utf8::fromQString(part));
    return parts;
}

// Repeats the call while a signal interrupts it, so a negative result is a real failure.
int retryOpenAt(int directory, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(directory, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

long openat2(int directory, const char* path, std::uint64_t flags, std::uint64_t resolve)
{
    // Starts zeroed because the kernel refuses a mode that is set without a creating flag. The
    // size passed along tells the kernel which form of the structure it is given.
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Kernels before 5.6 (and some container filters) lack openat2; the component walk alone then
// stands.
bool kernelHasOpenat2()
{
    // Probed once, on first use, by opening "/", and the answer holds for the life of the process.
    // A failure for whatever reason counts as unavailable.
    static const bool available = [] {
        const long fd = openat2(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
        if (fd < 0)
            return false;
        ::close(int(fd));
        return true;
    }();
    return available;
}

bool isReadableKind(const struct stat& status)
{
    // A second hard link would mean that the same file also has a name elsewhere, about which the
    // checks on this path say nothing. A file of exactly maxFileBytes is still accepted.
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size <= Workspace::maxFileBytes;
}

} // namespace

// Takes over the descriptor, which the destructor closes; it must stay open as long as the object
// lives, since every walk begins from it.
Workspace::Workspace(QUrl url, bool wholeComputer, WorkspaceRootIdentity identity, int descriptor)
    : m_url(std::move(url)), m_wholeComputer(wholeComputer), m_identity(identity), m_descriptor(descriptor)
{
}

Workspace::~Workspace() { ::close(m_descriptor); }

Result<std::shared_ptr<const Workspace>> Workspace::open(const QUrl& url, bool wholeComputer)
{
    const QUrl root = LocalFilePolicy::systemPath(url);
    if (!root.isLocalFile())
        return WorkspaceError{WorkspaceError::invalidPath};
    const QString path = root.path(QUrl::FullyDecoded);
    const auto parts = pathComponents(path);
    if (!wholeComputer) {
        // Neither "/" nor the home folder itself can be a root here, while a folder inside the
        // home can.
        if (parts.empty() || parts == pathComponents(QDir::homePath()))
            return unsafePath;
        // The root's own components count, also for the folder above it.
        std::vector<std::string> withRoot{"/"};
        withRoot.insert(withRoot.end(), parts.begin(), parts.end());
        if (isProtected(withRoot))
            return unsafePath;
    }
    const std::string native = utf8::fromQString(path);
    struct stat linkStatus {};
    // lstat does not follow a link, so a root that is itself a link to a folder fails the
    // directory test. A NUL would cut the C string short and have another path examined.
    if (native.find('\0') != std::string::npos || ::lstat(native.c_str(), &linkStatus) != 0 || !S_ISDIR(linkStatus.st_mode))
        return unsafePath;

    FileDescriptor descriptor;
    if (wholeComputer) {
        // A whole-computer workspace has "/" as its only possible root.
        if (!parts.empty())
            return unsafePath;
        descriptor.reset(retryOpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        QM_TRY(const int opened, LocalFilePolicy::openAbsolute(root, true, false));
        descriptor.reset(opened);
    }
    if (!descriptor)
        return unsafePath;
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || !sameFile(status, linkStatus))
        return HarnessError{HarnessError::Code::staleWorkspace}; // swapped between the two looks
    // The identity is taken from the opened descriptor, not from the path, and is what validate
    // compares with later.
    return std::shared_ptr<const Workspace>(
        new Workspace(root, wholeComputer, WorkspaceRootIdentity::of(status), descriptor.release()));
}

// Opens the root by its path again instead of duplicating m_descriptor, because validate needs to
// learn where the path leads now.
Result<FileDescriptor> Workspace::reopenRoot() const
{
    if (m_wholeComputer) {
        FileDescriptor root(retryOpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root)
            return HarnessError{HarnessError::Code::staleWorkspace};
        return root;
    }
    QM_TRY(const int opened, LocalFilePolicy::openAbsolute(m_url, true, false));
    return FileDescriptor(opened);
}

// The held descriptor stays with its folder even after that folder is renamed or replaced. Only a
// fresh opening compared with the recorded identity shows that the path leads elsewhere.
Result<void> Workspace::validate() const
{
    QM_TRY(const FileDescriptor root, reopenRoot());
    struct stat status {};
    if (::fstat(root.get(), &status) != 0 || !S_ISDIR(status.st_mode) || WorkspaceRootIdentity::of(status) != m_identity)
        return HarnessError{HarnessError::Code::staleWorkspace};
    return {};
}

Result<std::vector<std::string>> Workspace::components(std::string_view path, bool allowRoot) const
{
    std::string_view relative = path;
    // With the whole computer as root, "/etc/hosts" becomes "etc/hosts". Only one slash is taken
    // off, so "//etc" still starts with one and is refused below.
    if (!relative.empty() && relative.front() == '/') {
        if (!m_wholeComputer)
            return unsafePath;
        relative.remove_prefix(1);
    }
    if ((!relative.empty() && relative.front() == '/') || relative.find('\0') != std::string_view::npos
        || relative.size() > maxPathBytes || !utf8::isValid(relative))
        return unsafePath;
    // Without allowRoot both spellings of the root fall through to the loop, which refuses an
    // empty part and ".".
    if (allowRoot && (relative.empty() || relative == "."))
        return std::vector<std::string>();

    const std::size_t limit = m_wholeComputer ? maxWholeComputerComponents : maxComponents;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // Tested before a part is added, so a path with exactly the limit passes and the next
        // component is refused.
        if (parts.size() == limit)
            return unsafePath; // one more component than allowed
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // "a//b" and "a/" each produce an empty part and are refused rather than tidied. Refusing
        // ".." keeps the later walk from climbing.
        if (part.empty() || part == "." || part == ".." || part.size() > maxComponentBytes)
            return unsafePath;
        parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    for (const auto& part : parts) {
        if (isProtectedComponent(part, m_wholeComputer))
            return unsafePath;
    }
    return parts;
}

// Uses the strict rule for library whatever the workspace. The "/" that open puts in front matches
// no protected name.
bool Workspace::isProtected(const std::vector<std::string>& components)
{
    for (const auto& component : components) {
        if (isProtectedComponent(component, false))
            return true;
    }
    return false;
}

Result<FileDescriptor> Workspace::directory(const std::vector<std::string>& components) const
{
    // Comes first because the walk starts at the held descriptor and would otherwise go on working
    // in a root that has been replaced.
    QM_CHECK(validate());
    // The walk replaces current at each step, so it starts from a duplicate and leaves
    // m_descriptor open. With no components the caller receives this duplicate of the root.
    FileDescriptor current(::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return unsafePath;
    for (const auto& component : components) {
        // O_NOFOLLOW guards only the last name of a path, so each component gets an open of its
        // own; a joined path could pass through a link in the middle.
        FileDescriptor next(retryOpenAt(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return unsafePath;
        current = std::move(next);
    }
    QM_CHECK(checkBeneathRoot(current.get(), components));
    return current;
}

// The second guard: the kernel resolves the whole path again from the root, refusing any link and
// any step out of it, and must arrive at the folder the walk opened. A folder on the path that was
// moved out of the root while the walk held it is caught here.
Result<void> Workspace::checkBeneathRoot(int directory, const std::vector<std::string>& components) const
{
    // An empty path cannot be resolved by openat2, and with no components the walk never left the
    // root.
    if (components.empty() || !kernelHasOpenat2())
        return {};
    // {"a", "b"} becomes "a/b", without a leading slash, since RESOLVE_BENEATH refuses absolute
    // paths.
    std::string joined;
    for (const auto& component : components) {
        if (!joined.empty())
            joined += '/';
        joined += component;
    }
    // O_PATH is enough, because the descriptor serves only for the fstat comparison below.
    const long resolved = openat2(m_descriptor, joined.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                                  RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (resolved < 0)
        return unsafePath;
    const FileDescriptor again{static_cast<int>(resolved)};
    struct stat walked {};
    struct stat beneath {};
    if (::fstat(directory, &walked) != 0 || ::fstat(again.get(), &beneath) != 0 || !sameFile(walked, beneath))
        return unsafePath;
    return {};
}

// Walks the names again, root check included, and compares the result with the folder already
// held. A folder renamed or replaced since it was opened gives staleWorkspace; an error of the
// walk itself passes up.
Result<void> Workspace::checkFolderInPlace(int folder, const std::vector<std::string>& components) const
{
    QM_TRY(const FileDescriptor again, directory(components));
    struct stat held {};
    struct stat named {};
    if (::fstat(folder, &held) != 0 || ::fstat(again.get(), &named) != 0 || !sameFile(held, named))
        return HarnessError{HarnessError::Code::staleWorkspace};
    return {};
}

Result<Workspace::OpenedFile> Workspace::regular(int directory, const std::string& name) const
{
    // Judge the entry before opening it: opening a terminal, tape or FIFO can have effects of its own.
    struct stat entry {};
    // name must be a single component, as the protection against links covers only the last one. A
    // link is judged as itself here and fails as not regular.
    if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !isReadableKind(entry))
        return unsafePath;
    // Should the entry turn into a FIFO after the check, O_NONBLOCK keeps the open from hanging;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    FileDescriptor descriptor(retryOpenAt(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!descriptor)
        return unsafePath;
    // The descriptor has the final word: the entry may have been swapped since it was judged.
    OpenedFile file{std::move(descriptor), {}};
    if (::fstat(file.descriptor.get(), &file.status) != 0 || !isReadableKind(file.status) || !sameFile(file.status, entry))
        return unsafePath;
    return file;
}

// Confirms that the name still leads to the expected file and that it has no second link, then
// that the root is still in place. The name alone would not show that the root was swapped.
Result<void> Workspace::checkIdentity(int directory, const std::string& name, const struct stat& expected) const
{
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
        || status.st_nlink != 1 || !sameFile(status, expected))
        return HarnessError{HarnessError::Code::staleFile};
    return validate();
}

Result<std::string> Workspace::readAll(int descriptor, const struct stat& status,
                                       const OperationCancellation& cancellation) const
{
    // Reads from the start wherever earlier reads left the offset.
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return unsafePath;
    std::string bytes;
    std::array<char, readChunkBytes> buffer;
    while (true) {
        // Asked before each chunk, and again after an interrupted read, so a long read can be
        // stopped between chunks.
        QM_CHECK(cancellation.check());
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return unsafePath;
        }
        if (count == 0)
            break;
        // The file can grow after its size was judged, so the limit is applied to the bytes really
        // read, before they are appended.
        if (bytes.size() + std::size_t(count) > std::size_t(maxFileBytes))
            return HarnessError{HarnessError::Code::limit};
        bytes.append(buffer.data(), std::size_t(count));
    }
    // A file written to while it was read is reported, never passed on half old and half new.
    struct stat after {};
    if (::fstat(descriptor, &after) != 0 || !unchangedSince(status, after))
        return HarnessError{HarnessError::Code::staleFile};
    return bytes;
}

std::string Workspace::hash(std::string_view data) { return sha256Hex(data); }

} // namespace qm

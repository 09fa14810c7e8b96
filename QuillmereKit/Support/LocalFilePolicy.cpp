#include "QuillmereKit/Support/LocalFilePolicy.h"

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::LocalFilePolicy {

namespace {

constexpr std::array<std::u16string_view, 27> protectedNames = {
    u".ssh", u".aws", u".gnupg", u".azure", u".kube", u".docker", u".config", u".fleet", u".codex",
    u".claude", u".local", u".npmrc", u".netrc", u".pypirc", u".git-credentials", u".git", u".env",
    u"keychains", u"quillmere", u"credentials", u"credentials.json", u"secrets.json", u"token",
    u"tokens.json", u"id_rsa", u"id_ed25519", u"login.keychain-db",
};
constexpr std::u16string_view appConfigurationName = u"quillmere";
constexpr std::array<std::u16string_view, 5> protectedSuffixes = {u".keychain-db", u".pem", u".p12", u".pfx", u".key"};

QStringView view(std::u16string_view text) { return QStringView(text.data(), qsizetype(text.size())); }

bool isProtectedComponent(const QString& component, bool allowingAppConfiguration)
{
    const QString lower = component.toLower();
    for (auto name : protectedNames) {
        if (lower == view(name)) {
            if (allowingAppConfiguration && name == appConfigurationName)
                break; // the remaining rules still apply to it
            return true;
        }
    }
    if (lower.startsWith(u".env."))
        return true;
    for (auto suffix : protectedSuffixes) {
        if (lower.endsWith(view(suffix)))
            return true;
    }
    return false;
}

bool isProtectedComponents(const QStringList& components, bool allowingAppConfiguration)
{
    for (const QString& component : components) {
        if (isProtectedComponent(component, allowingAppConfiguration))
            return true;
    }
    return false;
}

// The path components below "/", as a file URL's path reports them: empty components do not occur.
QStringList components(const QString& path) { return path.split(u'/', Qt::SkipEmptyParts); }

// The decoded absolute path of a local file URL, or nothing for any other URL. A file URL that
// names another host is not a local path.
std::optional<QString> localPath(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != u"file")
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(u"localhost", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return path;
}

} // namespace

bool isProtected(const QUrl& url) { return isProtected(url, false); }

bool isProtected(const QUrl& url, bool allowingAppConfiguration)
{
    // Judge whatever path the URL carries, even one openAbsolute would refuse for another reason.
    return isProtectedComponents(components(url.path(QUrl::FullyDecoded)), allowingAppConfiguration);
}

bool isProtectedPath(std::string_view absolutePath, bool allowingAppConfiguration)
{
    const QString path = utf8::isValid(absolutePath) ? utf8::toQString(absolutePath)
                                                      : QString::fromUtf8(absolutePath.data(), qsizetype(absolutePath.size()));
    return isProtectedComponents(components(path), allowingAppConfiguration);
}

QUrl systemPath(const QUrl& url) { return url; }

Result<int> openAbsolute(const QUrl& url, bool directory, bool allowingAppConfiguration)
{
    const auto path = localPath(url);
    if (!path)
        return WorkspaceError{WorkspaceError::invalidPath};
    const QStringList parts = components(*path);
    if (isProtectedComponents(parts, allowingAppConfiguration))
        return WorkspaceError{WorkspaceError::denied};
    if (parts.isEmpty())
        return WorkspaceError{WorkspaceError::invalidPath};

    FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        return WorkspaceError{WorkspaceError::denied};

    for (qsizetype index = 0; index < parts.size(); ++index) {
        const QString& part = parts[index];
        if (part == u"." || part == u".." || part.contains(QChar(0)))
            return WorkspaceError{WorkspaceError::invalidPath};
        const bool last = index + 1 == parts.size();
        // O_NOCTTY: opening a terminal never makes it the process's controlling terminal.
        int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
        if (!last || directory)
            flags |= O_DIRECTORY;
        const std::string name = utf8::fromQString(part);
        if (last && !directory) {
            // Opening a device (a terminal, a serial line, a tape) can act on it, so only a regular
            // file is opened; what was opened is still checked on the descriptor afterwards.
            struct stat status {};
            if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode))
                return WorkspaceError{WorkspaceError::denied};
            if (!S_ISREG(status.st_mode))
                return WorkspaceError{WorkspaceError::invalidPath};
        }
        int next;
        do {
            next = ::openat(current.get(), name.c_str(), flags);
        } while (next < 0 && errno == EINTR);
        if (next < 0)
            return WorkspaceError{WorkspaceError::denied};
        current.reset(next);
    }
    return current.release();
}

} // namespace qm::LocalFilePolicy

#include "QuillmereKit/Tools/ShellCommand.h"

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolText.h"

#include <QDir>
#include <QtGlobal>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// Deep enough for anything a command builds in its scratch folder; a deeper tree is left behind.
constexpr int maxRemovalDepth = 128;

// Removes the folder `name` in `parent` with everything in it, never following a link: a link in
// its place, or anywhere inside, is removed itself. Returns whether everything went.
bool removeTree(int parent, const char* name, int depth)
{
    FileDescriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
        folder.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT)
            return true;
        if (errno == ENOTDIR || errno == ELOOP)
            return ::unlinkat(parent, name, 0) == 0;
        return false;
    }
    // A command may have taken the write permission away.
    ::fchmod(folder.get(), S_IRWXU);
    // Entries removed while the folder is read are not listed again; a second pass only follows a
    // pass that removed everything it saw while the folder still holds something.
    for (int pass = 0; pass < 2; ++pass) {
        const int listing = ::dup(folder.get());
        DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!entries) {
            if (listing >= 0)
                ::close(listing);
            return false;
        }
        ::rewinddir(entries);
        bool failed = false;
        while (const dirent* entry = ::readdir(entries)) {
            const std::string_view entryName = entry->d_name;
            if (entryName == "." || entryName == "..")
                continue;
            if (::unlinkat(folder.get(), entry->d_name, 0) == 0)
                continue;
            if (errno != EISDIR || depth >= maxRemovalDepth || !removeTree(folder.get(), entry->d_name, depth + 1))
                failed = true;
        }
        ::closedir(entries);
        if (failed)
            return false;
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return false;
    }
    return false;
}

Result<std::string> encodeResult(const std::string& output, std::int32_t exitStatus, bool truncated, bool timedOut)
{
    Json result = Json::object();
    result["output"] = output;
    result["exit_status"] = exitStatus;
    result["truncated"] = truncated;
    result["timed_out"] = timedOut;
    result["untrusted"] = true;
    return encodeJson(result);
}

} // namespace

ShellCommand::ShellCommand() : m_handle(qm_command_create()) {}

ShellCommand::~ShellCommand()
{
    qm_command_destroy(m_handle);
}

void ShellCommand::cancel()
{
    const std::lock_guard lock(m_lock);
    if (m_handle)
        qm_command_cancel(m_handle);
}

Result<ShellOutcome> ShellCommand::runOutcome(const std::string& command, const std::string& cwd,
                                              std::uint32_t timeoutMilliseconds, const std::optional<std::string>& profile)
{
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (!m_handle || hasNul(command) || hasNul(cwd) || (profile && hasNul(*profile)))
        return HarnessError{HarnessError::Code::accessDenied};

    // Qt answers an empty path for a temporary folder that does not exist. The folder is held open,
    // so the scratch folder is made and later removed in this same folder.
    const std::string temporary = QDir::tempPath().toStdString();
    const FileDescriptor parent(temporary.starts_with('/') ? ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    const std::string name = std::string(Workspace::scratchPrefix) + Uuid::random().toString();
    if (!parent || ::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0)
        return WorkspaceError{WorkspaceError::denied};
    const std::string scratch = temporary + "/" + name;

    std::vector<unsigned char> buffer(captureBytes, 0);
    std::size_t captured = 0;
    std::int32_t exitStatus = -1;
    int runnerTruncated = 0;
    int timedOut = 0;
    const int result = qm_command_run(m_handle, command.c_str(), cwd.c_str(), scratch.c_str(),
                                      profile ? profile->c_str() : nullptr, timeoutMilliseconds, buffer.data(),
                                      buffer.size(), &captured, &exitStatus, &runnerTruncated, &timedOut);

    // The run's outcome stands whether or not its scratch folder could be removed.
    if (!removeTree(parent.get(), name.c_str(), 0))
        qWarning("A shell command's scratch folder could not be removed completely");

    if (result != 0) {
        if (exitStatus < 0)
            return HarnessError{HarnessError::Code::accessDenied};
        return HarnessError{HarnessError::Code::interruptedMutation};
    }

    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), captured);
    std::string output = ToolText::escaped(utf8::repaired(bytes));
    bool truncated = runnerTruncated != 0;
    if (truncated)
        output += truncationNote;
    if (timedOut)
        output += deadlineNote;
    auto text = encodeResult(output, exitStatus, truncated, timedOut != 0);
    while (text && text->size() > maxResultBytes) {
        truncated = true;
        output = std::string(utf8::characterPrefix(output, utf8::characterCount(output) / 2));
        output += truncationNote;
        text = encodeResult(output, exitStatus, truncated, timedOut != 0);
    }
    if (!text)
        return text.error();
    return ShellOutcome{std::move(*text), truncated || timedOut != 0 || exitStatus >= 128};
}

} // namespace qm

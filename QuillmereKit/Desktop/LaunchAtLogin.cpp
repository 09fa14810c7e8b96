#include "QuillmereKit/Desktop/LaunchAtLogin.h"

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/SystemError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

std::string LaunchAtLoginError::description() const
{
    switch (kind) {
    case unsafeProgramPath:
        return "The application's location cannot be started at login.";
    case notAFile:
        return "Something other than a file is in the place of the login entry.";
    }
    return {};
}

std::string AutostartEntry::standardFolder()
{
    // The base-directory rules ignore a relative path in the variable.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

AutostartEntry::AutostartEntry(std::string folder, std::string program)
    : m_folder(std::move(folder)), m_program(std::move(program)), m_path(m_folder + "/" + std::string(fileName))
{
}

Result<std::string> AutostartEntry::execLine(std::string_view program)
{
    if (program.empty() || program.front() != '/' || !utf8::isValid(program))
        return LaunchAtLoginError{LaunchAtLoginError::unsafeProgramPath};
    // Always quoted, so every reserved character is literal; inside the quotes ", `, $ and \ take a
    // backslash, and then every backslash is doubled once more for the string escaping that is undone
    // first. A % would have to be written %%, which GLib's launcher does not undo when it looks for the
    // program: the entry would be skipped, so such a path is refused instead.
    std::string quoted = "\"";
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%')
            return LaunchAtLoginError{LaunchAtLoginError::unsafeProgramPath};
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += '\\';
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    // A fixed word of letters and dashes: it needs no quoting.
    quoted += ' ';
    quoted += launchArgument;
    std::string line;
    line.reserve(quoted.size());
    for (const char c : quoted) {
        if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
    return line;
}

Result<std::string> AutostartEntry::text(std::string_view program)
{
    QM_TRY(auto exec, execLine(program));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmere\n"
           "Comment=Runs scheduled tasks while you are logged in\n"
           "Exec=" + exec + "\n"
           "Icon=com.quillmere.Quillmere\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// Creates each missing folder of an absolute path, private to the user as the base-directory rules ask.
Result<void> makeFolders(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return SystemError{errno};
        if (end == std::string::npos)
            return {};
    }
}

Result<FileDescriptor> openFolder(const std::string& path)
{
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return SystemError{errno};
    return folder;
}

Result<void> writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return SystemError{errno};
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return {};
}

} // namespace

Result<void> AutostartEntry::enable() const
{
    QM_TRY(const auto contents, text(m_program));
    if (m_folder.empty() || m_folder.front() != '/')
        return SystemError{ENOENT};
    QM_CHECK(makeFolders(m_folder));
    QM_TRY(const auto folder, openFolder(m_folder));
    const std::string name(fileName);

    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        return LaunchAtLoginError{LaunchAtLoginError::notAFile};

    // A name the desktop ignores (it reads only *.desktop), unique so two writers never share it.
    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = "." + name + "." + std::to_string(QRandomGenerator::system()->generate64()) + ".tmp";
        file.reset(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file && errno != EEXIST)
            return SystemError{errno};
    }
    if (!file)
        return SystemError{EEXIST};
    auto written = writeAll(file.get(), contents);
    if (written && ::fsync(file.get()) != 0)
        written = SystemError{errno};
    file.reset();
    if (written && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
        written = SystemError{errno};
    if (!written) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return written;
    }
    ::fsync(folder.get());
    return {};
}

Result<void> AutostartEntry::disable() const
{
    auto folder = openFolder(m_folder);
    if (!folder) {
        const auto* error = folder.error().as<SystemError>();
        if (error && (error->code == ENOENT || error->code == ENOTDIR))
            return {};
        return folder.error();
    }
    const std::string name(fileName);
    struct stat status {};
    if (::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>() : Result<void>(SystemError{errno});
    if (S_ISDIR(status.st_mode))
        return LaunchAtLoginError{LaunchAtLoginError::notAFile};
    // A link is removed itself; what it points at stays.
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return SystemError{errno};
    ::fsync(folder->get());
    return {};
}

bool AutostartEntry::isEnabled() const
{
    // Non-blocking, and checked to be a regular file before it is read, so a planted FIFO or device
    // never stalls the check.
    FileDescriptor file(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    std::string contents(readLimit, '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t got = ::read(file.get(), contents.data() + filled, contents.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += std::size_t(got);
    }
    contents.resize(filled);
    // "Hidden=true" in the main group switches the entry off (a user's override does exactly this).
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        std::string_view line(contents.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[')
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.starts_with("Hidden") ) {
            std::string_view rest = line.substr(6);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            if (rest.starts_with('=')) {
                rest.remove_prefix(1);
                while (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                if (rest == "true")
                    return false;
            }
        }
        start = end + 1;
    }
    return true;
}

} // namespace qm

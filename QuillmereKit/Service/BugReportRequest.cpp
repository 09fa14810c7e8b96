/*
 * Turns files the user chose, a description and facts about the installation into the JSON body of
 * a bug report. read() opens each address in turn, carrying the running byte total so that a file
 * too large is refused before its contents are loaded, and hands back the longer list only when
 * every file passed. encode() runs both validators again before it builds anything, so a list put
 * together without read() meets the same limits. Failures come back as results, and the first one
 * ends the work.
 */
#include "QuillmereKit/Service/BugReportRequest.h"

#include "QuillmereKit/Service/AppVersion.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/SystemError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSysInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

using Kind = BugReportError::Kind;

constexpr std::string_view fallbackMediaType = "application/octet-stream";

BugReportError refusal(Kind kind) { return BugReportError{kind}; }

// Only the extension decides, as for any attachment: a name without one, or with one the MIME
// database does not know, is plain bytes.
std::string mediaTypeForName(const QString& name)
{
    // suffix() takes what follows the last dot, so "notes.tar.gz" is looked up as "file.gz".
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty())
        return std::string(fallbackMediaType);
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::string(fallbackMediaType);
    return type.name().toStdString();
}

// Besides path separators and the colon, control and format characters are refused: they do not
// show in a displayed name and can change how it reads.
bool isForbiddenInName(char32_t codePoint)
{
    return codePoint == U'/' || codePoint == U'\\' || codePoint == U':' || utf8::isControlOrFormat(codePoint);
}

bool isAcceptableName(const std::string& name)
{
    // Names from the file system are bytes; one that is not UTF-8 cannot be sent in JSON text.
    if (!utf8::isValid(name) || utf8::trimmed(name).empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    std::size_t i = 0;
    while (i < name.size()) {
        // decodeAt() moves i past the code point it reads, which is what ends the loop.
        const auto codePoint = utf8::decodeAt(name, i);
        if (!codePoint || isForbiddenInName(*codePoint))
            return false;
    }
    return true;
}

// Reads one file the user chose. Returns the file, or the error that refuses it.
Result<BugReportFile> readOne(const QUrl& url, std::int64_t sizeSoFar)
{
    if (!url.isLocalFile())
        return refusal(Kind::unreadable);
    const QString path = url.toLocalFile();
    // No following a link, no waiting on a FIFO for a writer, no terminal taken as ours.
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return refusal(Kind::unreadable);
    struct stat status {};
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile. Directories, FIFOs and devices stop here.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refusal(Kind::unreadable);
    const std::int64_t statusSize = status.st_size;
    if (statusSize > BugReportRequest::maxFileBytes)
        return refusal(Kind::fileSize);
    // With 15 MiB already attached, a 6 MiB file passes its own limit but makes 21 MiB and is
    // refused unread.
    if (sizeSoFar + statusSize > BugReportRequest::maxTotalBytes)
        return refusal(Kind::totalSize);

    // One byte more than the status gave, so a file that grew since shows as changed.
    QByteArray data(static_cast<qsizetype>(statusSize + 1), Qt::Uninitialized);
    qsizetype filled = 0;
    // read() may give fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends.
    while (filled < data.size()) {
        const ssize_t count = ::read(file.get(), data.data() + filled, static_cast<std::size_t>(data.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return SystemError{errno};
        }
        if (count == 0)
            break;
        filled += count;
    }
    // For a status size of 100 the buffer holds 101: a file that grew fills 101, one that shrank
    // to 60 stops at 60, and both are refused. An empty file fills 0 of 1 and passes.
    if (filled != statusSize)
        return refusal(Kind::unreadable);
    data.truncate(filled);

    const QString name = QFileInfo(path).fileName();
    return BugReportFile(utf8::fromQString(name), mediaTypeForName(name), std::move(data));
}

Json fileEntry(const BugReportFile& file)
{
    Json entry = Json::object();
    entry["name"] = file.name;
    entry["media_type"] = file.mediaType;
    entry["data"] = file.data.toBase64().toStdString();
    return entry;
}

Json diagnosticsObject(const BugReportDiagnostics& diagnostics)
{
    Json object = Json::object();
    object["app_version"] = diagnostics.appVersion;
    object["app_build"] = diagnostics.appBuild;
    object["os_version"] = diagnostics.osVersion;
    object["architecture"] = diagnostics.architecture;
    // Without a selected model the member is left out, not sent as null.
    if (diagnostics.selectedModelID)
        object["selected_model_id"] = *diagnostics.selectedModelID;
    return object;
}

} // namespace

// Each construction draws a new identifier, but a copy keeps it, so existing files keep theirs
// through read().
BugReportFile::BugReportFile(std::string name, std::string mediaType, QByteArray data)
    : id(Uuid::random()), name(std::move(name)), mediaType(std::move(mediaType)), data(std::move(data))
{
}

BugReportDiagnostics BugReportDiagnostics::current(std::optional<std::string> selectedModelID)
{
    BugReportDiagnostics diagnostics;
    diagnostics.appVersion = AppVersion::marketing();
    // The build must define this macro, if only as an empty string: unlike the marketing version,
    // it has no fallback for being undefined.
    diagnostics.appBuild = QUILLMERE_BUILD_NUMBER;
    if (diagnostics.appBuild.empty())
        diagnostics.appBuild = "development";
    diagnostics.osVersion = (QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion()).toStdString();
    // The architecture this build runs as, so a report from an x86-64 machine never claims arm64.
    diagnostics.architecture = QSysInfo::buildCpuArchitecture().toStdString();
    diagnostics.selectedModelID = std::move(selectedModelID);
    return diagnostics;
}

Result<std::vector<BugReportFile>> BugReportRequest::read(const QList<QUrl>& urls,
                                                          const std::vector<BugReportFile>& existing,
                                                          const CancellationToken& cancellation)
{
    // Counted before a file is opened: 3 attached and 3 chosen make 6, so none of the chosen ones
    // is read.
    if (existing.size() + static_cast<std::size_t>(urls.size()) > maxFiles)
        return refusal(Kind::count);
    // With nothing to add, the list comes back unchecked; encode() still validates it.
    if (urls.isEmpty())
        return existing;

    std::vector<BugReportFile> files = existing;
    std::int64_t total = 0;
    for (const auto& file : files)
        total += file.size();
    for (const QUrl& url : urls) {
        if (cancellation.isCancelled())
            return CancellationError{};
        QM_TRY(auto file, readOne(url, total));
        total += file.size();
        files.push_back(std::move(file));
        // Tests the new file's name, which readOne() does not, and the earlier files along with
        // it.
        QM_CHECK(validate(files));
    }
    return files;
}

Result<void> BugReportRequest::validate(const std::vector<BugReportFile>& files)
{
    if (files.size() > maxFiles)
        return refusal(Kind::count);
    std::int64_t total = 0;
    for (const auto& file : files) {
        if (!isAcceptableName(file.name))
            return refusal(Kind::name);
        if (file.size() > maxFileBytes)
            return refusal(Kind::fileSize);
        total += file.size();
    }
    if (total > maxTotalBytes)
        return refusal(Kind::totalSize);
    return {};
}

Result<void> BugReportRequest::validateDescription(const std::string& description)
{
    // The limit counts bytes of UTF-8, not characters: 8,192 two-byte letters fill it exactly.
    if (!utf8::isValid(description) || utf8::trimmed(description).empty() || description.size() > maxDescriptionBytes)
        return refusal(Kind::description);
    return {};
}

Result<QByteArray> BugReportRequest::encode(const std::string& description, const BugReportDiagnostics& diagnostics,
                                            const std::vector<BugReportFile>& files)
{
    QM_CHECK(validateDescription(description));
    QM_CHECK(validate(files));

    Json body = Json::object();
    body["description"] = description;
    body["diagnostics"] = diagnosticsObject(diagnostics);
    Json entries = Json::array();
    for (const auto& file : files)
        entries.push_back(fileEntry(file));
    body["files"] = std::move(entries);
    QM_TRY(auto text, encodeJson(body, JsonSlashes::plain));
    return QByteArray::fromStdString(text);
}

} // namespace qm

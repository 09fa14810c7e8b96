#include "QuillmereKit/Chat/AttachmentService.h"

#include "QuillmereKit/Support/FileStatus.h"
#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <QObject>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cerrno>
#include <coroutine>

#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::array<std::string_view, 23> blockedExtensions = {
    "pdf", "zip", "gz", "tar", "bz2", "xz", "7z", "rar", "png", "jpg", "jpeg", "gif",
    "heic", "mp4", "mp3", "sqlite", "db", "dmg", "exe", "o", "a", "so", "dylib",
};

// The path extension as path utilities report it: the text after the last ".", none for a name
// that only starts with one.
std::string lowerCaseExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
    return extension;
}

std::string lastPathComponent(const QUrl& url)
{
    const auto parts = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? std::string() : utf8::fromQString(parts.last());
}

std::string problemText(const Error& error)
{
    if (const auto* attachment = error.as<AttachmentError>()) {
        switch (attachment->kind) {
        case AttachmentError::unsupported:
            return "UTF-8 text files only.";
        case AttachmentError::tooLarge:
            return "64 KiB file limit.";
        case AttachmentError::changed:
            return "File changed; choose it again.";
        case AttachmentError::deadline:
            return "5-second read limit.";
        case AttachmentError::tooMany:
        case AttachmentError::invalidLabel:
            break;
        }
    }
    return "Cannot read this file.";
}

// Reads one opened file. The type is checked on the descriptor itself, so what was opened is
// what is judged: a FIFO or device is refused before any read, and O_NONBLOCK kept the open
// from waiting on it.
Result<AttachmentSnapshot> readFile(int fd, const std::string& label, const CancellationToken& cancellation,
                                    TimePoint deadline, const AttachmentService::Clock& clock)
{
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return AttachmentError{AttachmentError::unsupported};
    // A second hard link would let a file reach the model under another name.
    if (!S_ISREG(before.st_mode) || before.st_nlink != 1)
        return AttachmentError{AttachmentError::unsupported};
    if (before.st_size > off_t(AttachmentSnapshot::maxFileBytes))
        return AttachmentError{AttachmentError::tooLarge};
    const std::string extension = lowerCaseExtension(label);
    if (std::find(blockedExtensions.begin(), blockedExtensions.end(), extension) != blockedExtensions.end())
        return AttachmentError{AttachmentError::unsupported};

    std::string content;
    std::array<char, AttachmentService::readBufferBytes> buffer;
    while (true) {
        if (cancellation.isCancelled())
            return CancellationError{};
        if (clock() >= deadline)
            return AttachmentError{AttachmentError::deadline};
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return WorkspaceError{WorkspaceError::denied};
        }
        if (count == 0)
            break;
        // The file grew past the limit while it was read.
        if (content.size() + std::size_t(count) > AttachmentSnapshot::maxFileBytes)
            return AttachmentError{AttachmentError::tooLarge};
        content.append(buffer.data(), std::size_t(count));
    }

    struct stat after {};
    if (::fstat(fd, &after) != 0 || !unchangedSince(before, after) || after.st_nlink != 1)
        return AttachmentError{AttachmentError::changed};

    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);
    if (!AttachmentSnapshot::isPlainText(content))
        return AttachmentError{AttachmentError::unsupported};
    // The content is judged before the name, so a file that is not plain text is reported as such
    // whatever its name; the snapshot's own rules then refuse unsafe names.
    return AttachmentSnapshot::make(Uuid::random(), label, std::move(content));
}

std::size_t textBytes(const std::vector<AttachmentSnapshot>& files)
{
    std::size_t total = 0;
    for (const auto& file : files)
        total += file.text.size();
    return total;
}

// The blocking part of an import, run on the service's worker thread.
Result<AttachmentImportResult> extract(const std::vector<QUrl>& urls, std::vector<AttachmentSnapshot> existing,
                                       const CancellationToken& cancellation, const AttachmentService::Clock& clock)
{
    const TimePoint deadline = clock() + AttachmentService::deadline;
    AttachmentImportResult result{std::move(existing), std::nullopt};
    const auto report = [&](const std::string& name, const std::string& problem) {
        if (!result.error)
            result.error = name + ": " + problem;
    };

    const std::size_t examined = std::min(urls.size(), AttachmentService::urlsExamined);
    for (std::size_t position = 0; position < examined; ++position) {
        if (cancellation.isCancelled())
            return CancellationError{};
        const QUrl& url = urls[position];
        const std::string name = lastPathComponent(url);
        if (position >= AttachmentSnapshot::maxFiles) {
            report(name, "20-file selection limit.");
            continue;
        }
        if (cancellation.isCancelled())
            return CancellationError{};
        if (clock() >= deadline) {
            report(name, problemText(AttachmentError{AttachmentError::deadline}));
            continue;
        }

        const auto opened = LocalFilePolicy::openAbsolute(url, false, false);
        if (!opened) {
            // A folder, FIFO or device is refused before it is opened: not a text file.
            const auto* refusal = opened.error().as<WorkspaceError>();
            const bool notAFile = refusal && refusal->kind == WorkspaceError::invalidPath && url.isLocalFile();
            report(name, notAFile ? problemText(AttachmentError{AttachmentError::unsupported}) : "Cannot read this file.");
            continue;
        }
        auto snapshot = readFile(*opened, name, cancellation, deadline, clock);
        ::close(*opened);
        if (!snapshot) {
            if (snapshot.error().is<CancellationError>())
                return snapshot.error();
            report(name, problemText(snapshot.error()));
            continue;
        }

        std::vector<AttachmentSnapshot> merged;
        merged.reserve(result.files.size() + 1);
        for (const auto& file : result.files) {
            if (!sameAttachmentName(file.relativeName, name))
                merged.push_back(file);
        }
        if (merged.size() >= AttachmentSnapshot::maxFiles) {
            report(name, "20-file limit.");
            continue;
        }
        if (textBytes(merged) + snapshot->text.size() > AttachmentSnapshot::maxTotalBytes) {
            report(name, "128 KiB total limit.");
            continue;
        }
        merged.push_back(std::move(*snapshot));
        if (auto valid = AttachmentSnapshot::validate(merged); !valid) {
            report(name, problemText(valid.error()));
            continue;
        }
        result.files = std::move(merged);
    }
    return result;
}

// Runs `work` on `pool` and resumes the awaiting coroutine on its own thread, from that thread's
// event loop, with the work's result.
template <class T>
class RunOnWorker {
public:
    RunOnWorker(QThreadPool* pool, std::function<T()> work) : m_pool(pool), m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine)
    {
        auto* receiver = new QObject(); // lives on the awaiting coroutine's thread
        m_pool->start([state = m_state, work = std::move(m_work), receiver, coroutine] {
            state->emplace(work());
            QMetaObject::invokeMethod(receiver, [receiver, coroutine] {
                receiver->deleteLater();
                coroutine.resume();
            }, Qt::QueuedConnection);
        });
    }
    T await_resume() { return std::move(**m_state); }

private:
    QThreadPool* m_pool;
    std::function<T()> m_work;
    std::shared_ptr<std::optional<T>> m_state = std::make_shared<std::optional<T>>();
};

Result<AttachmentImportResult> failedImport(Error error) { return error; }

QCoro::Task<Result<AttachmentImportResult>> ready(Error error)
{
    co_return failedImport(std::move(error));
}

} // namespace

AttachmentService::AttachmentService(Clock clock)
    : m_worker(std::make_shared<QThreadPool>()), m_clock(std::move(clock))
{
    m_worker->setMaxThreadCount(1); // one call reads at a time, its files one after the other
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
}

AttachmentService::~AttachmentService() = default;

namespace {

QCoro::Task<Result<AttachmentImportResult>> importOn(std::shared_ptr<QThreadPool> worker, AttachmentService::Clock clock,
                                                     std::vector<QUrl> urls, std::vector<AttachmentSnapshot> existing,
                                                     CancellationToken caller, CancellationToken closing)
{
    const LinkedCancellation linked(caller, closing);
    const CancellationToken cancellation = linked.token();
    if (cancellation.isCancelled())
        co_return CancellationError{};
    std::function<Result<AttachmentImportResult>()> work = [urls = std::move(urls), existing = std::move(existing),
                                                            cancellation, clock = std::move(clock)] {
        if (cancellation.isCancelled())
            return Result<AttachmentImportResult>(CancellationError{});
        return extract(urls, existing, cancellation, clock);
    };
    RunOnWorker<Result<AttachmentImportResult>> onWorker(worker.get(), std::move(work));
    auto result = co_await onWorker;
    if (cancellation.isCancelled())
        co_return CancellationError{};
    co_return result;
}

} // namespace

QCoro::Task<Result<AttachmentImportResult>> AttachmentService::importFiles(std::vector<QUrl> urls,
                                                                           std::vector<AttachmentSnapshot> existing,
                                                                           CancellationToken cancellation)
{
    if (auto valid = AttachmentSnapshot::validate(existing); !valid)
        return ready(valid.error());
    // The call holds the worker and a copy of the clock: nothing of the service is touched after it starts.
    return importOn(m_worker, m_clock, std::move(urls), std::move(existing), std::move(cancellation), m_scope.token());
}

} // namespace qm

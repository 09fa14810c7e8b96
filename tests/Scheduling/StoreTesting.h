#pragma once

// Shared by the task and agent store tests: real account folders under a temporary root, the real
// keyring, the helpers that read what a store left on disk, and the child processes that write at
// the same time.

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include "common/AwaitTask.h"
#include "common/StoreChildProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::test {

namespace fs = std::filesystem;

inline LocalAccountContext newAccount(const char* url = "https://example.com")
{
    return *LocalAccountContext::make(QUrl(url), Uuid::random());
}

inline std::shared_ptr<LocalKeyStore> keyring() { return std::make_shared<KeychainLocalKeyStore>(); }

inline EncryptedLocalStorage storageFor(const fs::path& root, const LocalAccountContext& context)
{
    return EncryptedLocalStorage(root, context, keyring());
}

constexpr int succeeded = -1;
constexpr int otherError = 99;
constexpr int workspaceRefusal = 98;
constexpr int decodingFailure = 97;
constexpr int neverEnded = 96;

// The LocalPrivacyError kind of a failed result; `succeeded`, or a marker for other error types.
template <class T>
int failure(const Result<T>& result)
{
    if (result)
        return succeeded;
    if (const auto* local = result.error().template as<LocalPrivacyError>())
        return int(local->kind);
    if (result.error().template is<WorkspaceError>())
        return workspaceRefusal;
    if (result.error().template is<DecodingError>())
        return decodingFailure;
    return otherError;
}

// A record's JSON as stored, read under the folder's lock; nullopt when it has no file.
inline std::optional<Json> storedJson(const fs::path& root, const LocalAccountContext& context, std::string_view record)
{
    const auto storage = storageFor(root, context);
    auto lock = storage.lock();
    if (!lock)
        qFatal("cannot lock the account folder");
    auto json = storage.readJson(*lock, record);
    if (!json)
        qFatal("cannot read %s: %s", std::string(record).c_str(), json.error().description().c_str());
    return *json;
}

// Writes a record as it is, past every limit a store would check.
inline void putJson(const fs::path& root, const LocalAccountContext& context, std::string_view record, const Json& json)
{
    const auto storage = storageFor(root, context);
    auto lock = storage.lock();
    if (!lock || !storage.writeJson(*lock, json, record))
        qFatal("cannot write %s", std::string(record).c_str());
}

inline std::string fileBytes(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write %s", path.c_str());
}

inline std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

inline mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

inline QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Runs `task` to its end in the background, storing its answer in `into` (which must outlive it).
template <class T>
QCoro::Task<bool> collectInto(QCoro::Task<T> task, std::optional<T>* into)
{
    into->emplace(co_await std::move(task));
    co_return true;
}

inline QCoro::Task<bool> markWhenDone(QCoro::Task<void> task, bool* done)
{
    co_await std::move(task);
    *done = true;
    co_return true;
}

// Destroys `store` while `operation`, one of its operations just started, waits for its file work,
// and says how the operation then ended: the failure() of its answer (`succeeded` for a close that
// returned), or `neverEnded`.
template <class Store, class T>
int endingOnceDestroyed(std::unique_ptr<Store>& store, QCoro::Task<T> operation)
{
    if constexpr (std::is_void_v<T>) {
        bool done = false;
        auto running = markWhenDone(std::move(operation), &done);
        store.reset();
        return QTest::qWaitFor([&] { return done; }, 60'000) ? succeeded : neverEnded;
    } else {
        std::optional<T> answer;
        auto running = collectInto(std::move(operation), &answer);
        store.reset();
        return QTest::qWaitFor([&] { return answer.has_value(); }, 60'000) ? failure(*answer) : neverEnded;
    }
}

// The folders of a store test: one temporary root for the program, a new account for each case.
class StoreFolders {
protected:
    // Starts a case on a new account; false when the temporary root could not be made.
    bool startCase()
    {
        m_context = newAccount();
        return m_temporary.isValid();
    }

    fs::path scratch() const { return fs::path(m_temporary.path().toStdString()); }
    fs::path root() const { return scratch() / "Local"; }
    fs::path folder() const { return root() / m_context.storageID(); }

    QTemporaryDir m_temporary;
    LocalAccountContext m_context = newAccount();
};

// How often a record's file is opened (each read of a store opens it once), as the kernel reports
// it (inotify). Watches the file as it is when made: a write that replaces the file ends the count.
class RecordOpens {
public:
    RecordOpens(const fs::path& root, const LocalAccountContext& context, std::string_view record)
        : m_watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        const fs::path file = storageFor(root, context).accountFolder()
                              / (std::string(record) + std::string(EncryptedLocalStorage::recordExtension));
        // Closes are watched too: the kernel merges an event with an identical one still unread, so
        // two opens in a row with no close between them would read as one.
        if (m_watcher < 0
            || ::inotify_add_watch(m_watcher, file.c_str(), IN_OPEN | IN_CLOSE | IN_DONT_FOLLOW) < 0)
            qFatal("cannot watch %s", file.c_str());
    }
    ~RecordOpens() { ::close(m_watcher); }
    RecordOpens(const RecordOpens&) = delete;
    RecordOpens& operator=(const RecordOpens&) = delete;

    std::size_t count()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(m_watcher, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    int m_watcher;
    std::size_t m_count = 0;
};

} // namespace qm::test

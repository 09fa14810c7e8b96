#pragma once

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/StorageLock.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qm {

// The file-work path of an account's stores (projects, agents, tasks): the record storage, one worker
// thread that runs the store's file work one piece at a time in the order asked, each piece under the
// account folder's StorageLock, and whether the store is closed.
//
// A store holds its core through a shared_ptr and every operation holds a share of its own while it
// waits, so the store may be destroyed meanwhile and the operation still gets its answer. Used on
// the store's thread only; the worker gets a copy of the storage, never the core.
class LocalStoreCore {
public:
    template <class T>
    using FileWork = std::function<Result<T>(const EncryptedLocalStorage&, const StorageLock&)>;

    // Without storage, the core of a store that keeps its data in memory: its file work is refused.
    // `threadName` names the worker thread.
    LocalStoreCore(std::optional<EncryptedLocalStorage> storage, const QString& threadName);
    LocalStoreCore(const LocalStoreCore&) = delete;
    LocalStoreCore& operator=(const LocalStoreCore&) = delete;

    const std::optional<EncryptedLocalStorage>& storage() const { return m_storage; }
    bool isClosed() const { return m_closed; }
    // For good: every later perform() answers locked.
    void markClosed() { m_closed = true; }

    // The one road to the disk. Answers LocalPrivacyError::locked at once when the core is closed or
    // has no storage; otherwise queues `work` to run on the worker thread under the folder's lock and
    // answers what it returned: its failure as it is, its value unless the core was closed meanwhile,
    // when the answer is locked (what the work wrote stands). The closed test and the queuing happen
    // in the call itself, so work admitted before close() runs before close() returns.
    template <class T>
    static QCoro::Task<Result<T>> perform(std::shared_ptr<LocalStoreCore> core, FileWork<T> work);

    // Marks the core closed at once, then returns when the work queued before has run.
    static QCoro::Task<void> close(std::shared_ptr<LocalStoreCore> core);

private:
    std::optional<EncryptedLocalStorage> m_storage;
    bool m_closed = false;
    // One thread, so file work runs in the order it was asked for.
    QThreadPool m_fileThread;
};

// An answer that is ready without waiting, as a task.
template <class T>
QCoro::Task<Result<T>> answerNow(Result<T> answer)
{
    co_return answer;
}

template <class T>
QCoro::Task<Result<T>> LocalStoreCore::perform(std::shared_ptr<LocalStoreCore> core, FileWork<T> work)
{
    if (core->m_closed || !core->m_storage)
        co_return LocalPrivacyError{LocalPrivacyError::locked};
    std::function<Result<T>()> job = [storage = *core->m_storage, work = std::move(work)]() -> Result<T> {
        QM_TRY(const StorageLock lock, storage.lock());
        return work(storage, lock); // the lock is released when `lock` goes
    };
    // runBlocking hands the job to the thread before it first suspends. Named, not a temporary
    // inside the co_await: g++ 12 destroys such temporaries twice.
    auto call = runBlocking<T>(core->m_fileThread, std::move(job));
    Result<T> result = co_await std::move(call);
    if (result && core->m_closed)
        co_return LocalPrivacyError{LocalPrivacyError::locked};
    co_return result;
}

} // namespace qm

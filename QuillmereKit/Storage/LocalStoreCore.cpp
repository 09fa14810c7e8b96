#include "QuillmereKit/Storage/LocalStoreCore.h"

namespace qm {

LocalStoreCore::LocalStoreCore(std::optional<EncryptedLocalStorage> storage, const QString& threadName)
    : m_storage(std::move(storage))
{
    m_fileThread.setMaxThreadCount(1);
    m_fileThread.setObjectName(threadName);
}

QCoro::Task<void> LocalStoreCore::close(std::shared_ptr<LocalStoreCore> core)
{
    core->m_closed = true;
    // Behind every job queued before: once it has run, no earlier file work of this store is left.
    auto drained = runBlocking<void>(core->m_fileThread, []() -> Result<void> { return {}; });
    (void)co_await std::move(drained);
}

} // namespace qm

#include "QuillmereKit/Service/KeychainTokenStore.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Support/Utf8.h"

#include <coroutine>

namespace qm {

// The store's state; touched only on the store's worker thread, one operation at a time.
struct KeychainTokenStore::Core {
    ServerOrigin origin;
    std::string service;
    std::string legacyAccount;
    std::string account;
    std::optional<std::string> cached;
    bool isCached = false;

    bool isProduction() const { return origin == ServerOrigin::production(); }
    std::string label() const { return "Quillmere sign-in token (" + origin.key() + ")"; }

    static Result<std::optional<std::string>> decoded(std::optional<std::string> data)
    {
        if (data && !utf8::isValid(*data))
            return ClientError(ClientError::Code::invalidResponse);
        return data;
    }

    Result<std::optional<std::string>> readKeychain()
    {
        QM_TRY(auto data, KeychainAccess::read(service, account));
        if (data || !isProduction())
            return decoded(std::move(data));
        QM_TRY(auto legacy, KeychainAccess::read(service, legacyAccount));
        QM_TRY(auto token, decoded(std::move(legacy)));
        if (!token)
            return std::optional<std::string>();
        QM_CHECK(write(*token)); // moves it to the per-origin item and removes the legacy one
        return token;
    }

    Result<std::optional<std::string>> read()
    {
        if (isCached)
            return cached;
        QM_TRY(auto token, readKeychain());
        cached = token;
        isCached = true;
        return token;
    }

    Result<void> write(const std::string& token)
    {
        isCached = false;
        QM_CHECK(KeychainAccess::write(token, service, account, label()));
        if (isProduction())
            QM_CHECK(KeychainAccess::remove(service, legacyAccount));
        cached = token;
        isCached = true;
        return {};
    }

    Result<void> remove()
    {
        isCached = false;
        QM_CHECK(KeychainAccess::remove(service, account));
        if (isProduction())
            QM_CHECK(KeychainAccess::remove(service, legacyAccount));
        cached.reset();
        isCached = true;
        return {};
    }

    Result<bool> removeIfMatching(const std::string& token)
    {
        std::optional<std::string> current;
        if (isCached) {
            current = cached;
        } else {
            QM_TRY(current, readKeychain());
            cached = current;
            isCached = true;
        }
        if (!current || *current != token)
            return false;
        QM_CHECK(remove());
        return true;
    }
};

KeychainTokenStore::KeychainTokenStore(ServerOrigin origin, std::string service, std::string legacyAccount)
    : m_origin(origin), m_core(std::make_shared<Core>())
{
    m_core->origin = std::move(origin);
    m_core->service = std::move(service);
    m_core->legacyAccount = std::move(legacyAccount);
    m_core->account = m_core->legacyAccount + "|" + m_core->origin.key();
    m_pool.setMaxThreadCount(1);
}

KeychainTokenStore::~KeychainTokenStore()
{
    // Answers still queued for m_receiver are dropped with it, so no caller resumes into a
    // destroyed store.
    m_pool.waitForDone();
}

std::string KeychainTokenStore::account() const { return m_core->account; }

template <class T, class Job>
QCoro::Task<T> KeychainTokenStore::onStore(Job job)
{
    struct Awaiter {
        QThreadPool* pool;
        QObject* receiver;
        std::shared_ptr<std::optional<T>> slot;
        Job job;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            pool->start([slot = slot, job = std::move(job), receiver = receiver, handle]() mutable {
                slot->emplace(job());
                resumeLater(receiver, handle);
            });
        }
        T await_resume() { return std::move(**slot); }
    };
    // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries twice.
    Awaiter awaiter{&m_pool, &m_receiver, std::make_shared<std::optional<T>>(), std::move(job)};
    co_return co_await awaiter;
}

QCoro::Task<Result<std::optional<std::string>>> KeychainTokenStore::read()
{
    auto job = [core = m_core] { return core->read(); };
    auto answer = onStore<Result<std::optional<std::string>>>(std::move(job));
    co_return co_await std::move(answer);
}

QCoro::Task<Result<void>> KeychainTokenStore::write(std::string token)
{
    auto job = [core = m_core, token = std::move(token)] { return core->write(token); };
    auto answer = onStore<Result<void>>(std::move(job));
    co_return co_await std::move(answer);
}

QCoro::Task<Result<void>> KeychainTokenStore::deleteToken()
{
    auto job = [core = m_core] { return core->remove(); };
    auto answer = onStore<Result<void>>(std::move(job));
    co_return co_await std::move(answer);
}

QCoro::Task<Result<bool>> KeychainTokenStore::deleteIfMatching(std::string token)
{
    auto job = [core = m_core, token = std::move(token)] { return core->removeIfMatching(token); };
    auto answer = onStore<Result<bool>>(std::move(job));
    co_return co_await std::move(answer);
}

} // namespace qm

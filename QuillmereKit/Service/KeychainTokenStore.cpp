#include "QuillmereKit/Service/KeychainTokenStore.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QObject>
#include <QThreadPool>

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

struct KeychainTokenStore::Runner {
    explicit Runner(CancellationToken closing) : closing(std::move(closing)) { pool.setMaxThreadCount(1); }
    // The pool goes last: its destructor waits for a job that is posting its answer.
    QThreadPool pool;
    QObject receiver; // lives on the creating thread; answers are delivered to it
    const CancellationToken closing;
};

namespace {

// Runs `job` on the store's worker and resumes with its answer on the creating thread. Holds the
// runner (by value), so the answer arrives however early the store is destroyed.
template <class T, class Job>
QCoro::Task<T> onStore(std::shared_ptr<KeychainTokenStore::Runner> runner, Job job)
{
    struct Awaiter {
        KeychainTokenStore::Runner* runner;
        std::shared_ptr<std::optional<T>> slot;
        Job job;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            runner->pool.start([slot = slot, job = std::move(job), receiver = &runner->receiver,
                                closing = runner->closing, handle]() mutable {
                // A call still queued when the store went away is not made.
                if (closing.isCancelled())
                    slot->emplace(CancellationError{});
                else
                    slot->emplace(job());
                resumeLater(receiver, handle);
            });
        }
        T await_resume() { return std::move(**slot); }
    };
    // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries twice.
    Awaiter awaiter{runner.get(), std::make_shared<std::optional<T>>(), std::move(job)};
    co_return co_await awaiter;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(ServerOrigin origin, std::string service, std::string legacyAccount)
    : m_origin(origin), m_core(std::make_shared<Core>()), m_runner(std::make_shared<Runner>(m_scope.token()))
{
    m_core->origin = std::move(origin);
    m_core->service = std::move(service);
    m_core->legacyAccount = std::move(legacyAccount);
    m_core->account = m_core->legacyAccount + "|" + m_core->origin.key();
}

KeychainTokenStore::~KeychainTokenStore() = default;

std::string KeychainTokenStore::account() const { return m_core->account; }

QCoro::Task<Result<std::optional<std::string>>> KeychainTokenStore::read()
{
    return onStore<Result<std::optional<std::string>>>(m_runner, [core = m_core] { return core->read(); });
}

QCoro::Task<Result<void>> KeychainTokenStore::write(std::string token)
{
    return onStore<Result<void>>(m_runner, [core = m_core, token = std::move(token)] { return core->write(token); });
}

QCoro::Task<Result<void>> KeychainTokenStore::deleteToken()
{
    return onStore<Result<void>>(m_runner, [core = m_core] { return core->remove(); });
}

QCoro::Task<Result<bool>> KeychainTokenStore::deleteIfMatching(std::string token)
{
    return onStore<Result<bool>>(m_runner,
                                 [core = m_core, token = std::move(token)] { return core->removeIfMatching(token); });
}

} // namespace qm

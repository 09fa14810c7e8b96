/*
 * Hands out account keys from a process-wide cache backed by the keyring. key() and reloadKey()
 * both run through lookUp(), which differs for them only in whether a cached key may answer; after
 * that it reads the keyring and, if allowed, makes a key. The cache is shared by all instances, so
 * entries are told apart by service as well as account, and its lock is held across the keyring
 * calls too.
 */
#include "QuillmereKit/Storage/LocalKeyStore.h"

#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <unordered_map>

namespace qm {

namespace {

// Loaded keys by service and storageID. Made on first use and never released: stores on worker
// threads may still ask while the process winds down.
struct KeyCache {
    std::mutex lock;
    std::unordered_map<std::string, std::string> keys;

    static KeyCache& shared()
    {
        static auto* cache = new KeyCache();
        return *cache;
    }

    // The caller must already hold the lock. The bytes are wiped first because erase() frees the
    // memory without clearing it.
    void forget(const std::string& id)
    {
        auto found = keys.find(id);
        if (found == keys.end())
            return;
        OPENSSL_cleanse(found->second.data(), found->second.size());
        keys.erase(found);
    }
};

} // namespace

KeyringCalls KeyringCalls::secretService()
{
    return KeyringCalls{&KeychainAccess::read, &KeychainAccess::write, &KeychainAccess::remove};
}

KeychainLocalKeyStore::KeychainLocalKeyStore(std::string service, KeyringCalls keyring)
    : m_service(std::move(service)), m_keyring(std::move(keyring))
{
}

Result<std::string> KeychainLocalKeyStore::key(const LocalAccountContext& context, bool create)
{
    return lookUp(context, create, false);
}

Result<std::string> KeychainLocalKeyStore::reloadKey(const LocalAccountContext& context, bool create)
{
    return lookUp(context, create, true);
}

Result<std::string> KeychainLocalKeyStore::lookUp(const LocalAccountContext& context, bool create, bool reload)
{
    const std::string account = context.storageID();
    // The separator keeps pairs apart: without it, "ab" with "c" and "a" with "bc" would share one
    // entry.
    const std::string id = m_service + "\n" + account;
    KeyCache& cache = KeyCache::shared();
    std::lock_guard guard(cache.lock);
    if (!reload) {
        if (auto found = cache.keys.find(id); found != cache.keys.end())
            return found->second;
    }

    // A failed read is not taken for a missing key: it returns before anything is created and
    // leaves the cache as it was.
    auto stored = m_keyring.read(m_service, account);
    if (!stored)
        return LocalPrivacyError{LocalPrivacyError::unavailable};
    if (*stored) {
        std::string& value = **stored;
        if (value.size() != keyBytes) {
            OPENSSL_cleanse(value.data(), value.size());
            return LocalPrivacyError{LocalPrivacyError::unavailable};
        }
        // emplace() does not overwrite an existing entry, so after a reload the old key would stay
        // cached if it were not dropped here.
        cache.forget(id);
        cache.keys.emplace(id, value);
        return std::move(value);
    }
    cache.forget(id); // a cached key the keyring no longer holds must not seal anything new
    if (!create)
        return LocalPrivacyError{LocalPrivacyError::unavailable};

    std::string made(keyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(made.data()), int(made.size())) != 1)
        return LocalPrivacyError{LocalPrivacyError::unavailable};
    // Stored before it is cached or returned: a key the keyring did not accept would be lost with
    // the process, and whatever it had sealed could not be opened again.
    auto written = m_keyring.write(made, m_service, account, "Quillmere local data key (" + context.origin() + ")");
    if (!written) {
        OPENSSL_cleanse(made.data(), made.size());
        return LocalPrivacyError{LocalPrivacyError::unavailable};
    }
    cache.keys.emplace(id, made);
    return made;
}

Result<void> KeychainLocalKeyStore::deleteKey(const LocalAccountContext& context)
{
    const std::string account = context.storageID();
    KeyCache& cache = KeyCache::shared();
    std::lock_guard guard(cache.lock);
    cache.forget(m_service + "\n" + account);
    if (!m_keyring.remove(m_service, account))
        return LocalPrivacyError{LocalPrivacyError::unavailable};
    return {};
}

} // namespace qm

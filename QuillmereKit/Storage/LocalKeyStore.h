#pragma once

#include "QuillmereKit/Storage/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"

#include <string>
#include <string_view>

namespace qm {

// Where each account's 32-byte local data key comes from. Blocking; called from the stores' worker
// threads, so every implementation is safe from any thread.
class LocalKeyStore {
public:
    static constexpr std::size_t keyBytes = 32;

    virtual ~LocalKeyStore() = default;

    // The account's key. With `create`, a key is made and stored when the account has none; callers
    // ask so only while they hold the account folder's ".storage-lock" (EncryptedLocalStorage::write
    // does), which is what keeps two processes from each making a key.
    virtual Result<std::string> key(const LocalAccountContext& context, bool create) = 0;
    // No key of the account remains afterwards; removing a missing key succeeds.
    virtual Result<void> deleteKey(const LocalAccountContext& context) = 0;
};

// The keys as Secret Service items (service = the application identifier + ".local-configuration.v1",
// account = the context's storageID), with a process-wide cache so the keyring is asked once per
// account and process. One lock covers the cache and every keyring call, so lookups, creations and
// deletions run one at a time in the process. Every failure is LocalPrivacyError::unavailable; a
// stored value of the wrong length is never replaced. There is no plaintext fallback.
class KeychainLocalKeyStore final : public LocalKeyStore {
public:
    static constexpr std::string_view defaultService = "com.quillmere.Quillmere.local-configuration.v1";

    explicit KeychainLocalKeyStore(std::string service = std::string(defaultService));

    // A lookup with `create` always asks the keyring again, bypassing the cache: another process may
    // have forgotten the account's data (and its key) since this one cached it, and a record sealed
    // under a key that is no longer stored could never be read again.
    Result<std::string> key(const LocalAccountContext& context, bool create) override;
    // Clears the cache entry even when the keyring refuses the deletion.
    Result<void> deleteKey(const LocalAccountContext& context) override;

private:
    std::string m_service;
};

} // namespace qm

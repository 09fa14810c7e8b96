#pragma once

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Where each account's 32-byte local data key comes from. Blocking; called from the stores' worker
// threads, so every implementation is safe from any thread.
class LocalKeyStore {
public:
    static constexpr std::size_t keyBytes = 32;

    virtual ~LocalKeyStore() = default;

    // The account's key: the one this process already holds, else the keyring's. With `create`, a key
    // is made and stored when the keyring has none; callers ask so only while they hold the account
    // folder's ".storage-lock" (EncryptedLocalStorage's writes do), which is what keeps two processes
    // from each making a key.
    virtual Result<std::string> key(const LocalAccountContext& context, bool create) = 0;
    // The same, always asked of the keyring, never answered from what this process holds: another
    // process may have forgotten the account and made a new key since. The answer is held from then on.
    virtual Result<std::string> reloadKey(const LocalAccountContext& context, bool create) = 0;
    // No key of the account remains afterwards; removing a missing key succeeds.
    virtual Result<void> deleteKey(const LocalAccountContext& context) = 0;
};

// The keyring calls of KeychainLocalKeyStore, as KeychainAccess offers them; a test may watch them.
struct KeyringCalls {
    std::function<Result<std::optional<std::string>>(const std::string& service, const std::string& account)> read;
    std::function<Result<void>(const std::string& data, const std::string& service, const std::string& account,
                               const std::string& label)>
        write;
    std::function<Result<void>(const std::string& service, const std::string& account)> remove;

    // KeychainAccess itself.
    static KeyringCalls secretService();
};

// The keys as Secret Service items (service = the application identifier + ".local-configuration.v1",
// account = the context's storageID), with a process-wide cache so the keyring is asked once per
// account and process. One lock covers the cache and every keyring call, so lookups, creations and
// deletions run one at a time in the process. Every failure is LocalPrivacyError::unavailable; a
// stored value of the wrong length is never replaced. There is no plaintext fallback.
class KeychainLocalKeyStore final : public LocalKeyStore {
public:
    static constexpr std::string_view defaultService = "com.quillmere.Quillmere.local-configuration.v1";

    explicit KeychainLocalKeyStore(std::string service = std::string(defaultService),
                                   KeyringCalls keyring = KeyringCalls::secretService());

    Result<std::string> key(const LocalAccountContext& context, bool create) override;
    Result<std::string> reloadKey(const LocalAccountContext& context, bool create) override;
    // Clears the cache entry even when the keyring refuses the deletion.
    Result<void> deleteKey(const LocalAccountContext& context) override;

private:
    Result<std::string> lookUp(const LocalAccountContext& context, bool create, bool reload);

    std::string m_service;
    KeyringCalls m_keyring;
};

} // namespace qm

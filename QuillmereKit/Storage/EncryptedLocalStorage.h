#pragma once

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Storage/SealedBox.h"
#include "QuillmereKit/Storage/StorageLock.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A record type the store can keep: written with toJson(), read back with fromJson().
template <class T>
concept JsonRecord = requires(const T& value, const Json& json) {
    { value.toJson() } -> std::convertible_to<Json>;
    { T::fromJson(json) } -> std::same_as<Result<T>>;
};

// One account's named records, each one AES-256-GCM sealed file "<record>.qmenc" in the account
// folder <root>/<storageID> (0700; files 0600). A file is nonce (12) ‖ ciphertext ‖ tag (16), sealed
// with the account's key over associated data naming the format, the server, the account and the
// record, so a file copied to another account or renamed to another record does not open. Writes go
// to a fresh temporary file that is written, fsynced and renamed over the record, then the folder is
// fsynced: a record is always wholly old or wholly new.
//
// The key comes from the key store, which keeps it for the life of the process; meanwhile another
// process may forget the account and start it anew under a new key. So a write seals only with a key
// the folder's ".key-fingerprint" names (an HMAC of a fixed text under the key, written only with a
// key just taken from the keyring, and gone with the folder when the account is forgotten); any
// other, or no usable fingerprint, makes it ask the keyring again first. A read that does not open
// with the key the process holds asks the keyring once more before it calls the record corrupt.
//
// A plain value with no state of its own. Every record operation takes the account folder's
// StorageLock, the proof that this process holds the folder's ".storage-lock": take it with lock()
// on the store's worker thread, do one piece of work, drop it. All calls block.
//
// Failures are LocalPrivacyError: invalidRecord (a bad record name), unavailable (folder, file or
// keyring failures, a path that is not made of real folders), corrupt (a record file that is not a
// plain single-link file of acceptable size, or fails to open or decode), quotaExceeded.
class EncryptedLocalStorage {
public:
    static constexpr std::size_t maxRecordNameBytes = 100;
    static constexpr std::size_t maxPlaintextBytes = 52'428'800;
    // All record files of the account together, the one being written included.
    static constexpr std::size_t maxAccountBytes = 52'428'800;
    static constexpr std::size_t sealOverheadBytes = SealedBox::overheadBytes;
    static constexpr std::size_t maxRecordFileBytes = maxPlaintextBytes + 64;
    static constexpr std::string_view recordExtension = ".qmenc";
    static constexpr std::string_view formatVersion = "1";
    static constexpr std::string_view keyFingerprintFile = ".key-fingerprint";
    // 64 lower-case hexadecimal digits and a line feed.
    static constexpr std::size_t keyFingerprintBytes = 65;

    EncryptedLocalStorage(std::filesystem::path root, LocalAccountContext context, std::shared_ptr<LocalKeyStore> keys);

    const std::filesystem::path& root() const { return m_root; }
    const LocalAccountContext& context() const { return m_context; }
    const std::shared_ptr<LocalKeyStore>& keys() const { return m_keys; }
    // <root>/<storageID>
    std::filesystem::path accountFolder() const;

    // Prepares the account folder and waits for its lock (StorageLock::acquire).
    Result<StorageLock> lock() const;

    // The record's JSON text, or nullopt when it has no file (the key store is then not asked).
    Result<std::optional<std::string>> readPlaintext(const StorageLock& lock, std::string_view record) const;
    // Seals `plaintext` and replaces the record's file. The account's key is created only when the
    // folder holds no record file yet. Temporary files left by a writer that died are removed first.
    Result<void> writePlaintext(const StorageLock& lock, std::string_view plaintext, std::string_view record) const;

    // The same with JSON values: written compact with sorted keys; a file that does not parse is corrupt.
    Result<std::optional<Json>> readJson(const StorageLock& lock, std::string_view record) const;
    Result<void> writeJson(const StorageLock& lock, const Json& value, std::string_view record) const;

    template <JsonRecord T>
    Result<std::optional<T>> read(const StorageLock& lock, std::string_view record) const;
    template <JsonRecord T>
    Result<void> write(const StorageLock& lock, const T& value, std::string_view record) const;

    // The names of the account folder's entries, in the folder's order ("." and ".." left out).
    Result<std::vector<std::string>> entryNames(const StorageLock& lock) const;

    // Deletes the record's file; a missing file is no error.
    Result<void> remove(const StorageLock& lock, std::string_view record) const;
    // Removes the whole account folder (records, temporary files, the lock file), without following
    // links, then the account's key. When the folder cannot be removed the key stays.
    Result<void> forget(const StorageLock& lock) const;

    // Refuses (unavailable) a folder path that is not absolute, has a ".", ".." or NUL component, or
    // whose existing components are not all real folders (a symbolic link is not one).
    static Result<void> checkPath(const std::filesystem::path& folder);
    // checkPath, then creates the folder and missing parents with 0700, checks again, sets 0700.
    static Result<void> prepareDirectory(const std::filesystem::path& folder);
    // 1 to 100 UTF-8 bytes of letters, marks, numbers, "-", "." and "_", not beginning with ".".
    static bool isValidRecordName(std::string_view record);

    // "quillmere-local\n1\n<origin>\n<lower-case account id>\n<record>"
    std::string associatedData(std::string_view record) const;
    // What ".key-fingerprint" holds for `key`: HMAC-SHA-256 under the key of
    // "quillmere-local-key\n1\n<origin>\n<lower-case account id>", in hexadecimal, and a line feed.
    // It tells keys apart and reveals none.
    std::string keyFingerprint(std::string_view key) const;

private:
    Result<void> checkLock(const StorageLock& lock) const;
    // The key to seal with, checked against the folder's fingerprint as described above; `create`
    // when the folder holds no record yet.
    Result<std::string> sealingKey(int folder, bool create) const;

    std::filesystem::path m_root;
    LocalAccountContext m_context;
    std::shared_ptr<LocalKeyStore> m_keys;
};

template <JsonRecord T>
Result<std::optional<T>> EncryptedLocalStorage::read(const StorageLock& lock, std::string_view record) const
{
    QM_TRY(auto json, readJson(lock, record));
    if (!json)
        return std::optional<T>();
    auto value = T::fromJson(*json);
    if (!value)
        return LocalPrivacyError{LocalPrivacyError::corrupt};
    return std::optional<T>(std::move(*value));
}

template <JsonRecord T>
Result<void> EncryptedLocalStorage::write(const StorageLock& lock, const T& value, std::string_view record) const
{
    return writeJson(lock, value.toJson(), record);
}

} // namespace qm

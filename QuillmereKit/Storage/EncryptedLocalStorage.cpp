#include "QuillmereKit/Storage/EncryptedLocalStorage.h"

#include "QuillmereKit/Storage/SealedBox.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QChar>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

const LocalPrivacyError unavailable{LocalPrivacyError::unavailable};
const LocalPrivacyError corrupt{LocalPrivacyError::corrupt};
const LocalPrivacyError invalidRecord{LocalPrivacyError::invalidRecord};
const LocalPrivacyError quotaExceeded{LocalPrivacyError::quotaExceeded};

// Lists the folder open on a descriptor through a descriptor of its own: a duplicate would share
// the read position, and a second listing through the same folder would then see nothing.
class DirectoryStream {
public:
    explicit DirectoryStream(int fd)
    {
        const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0)
            return;
        m_dir = ::fdopendir(copy);
        if (!m_dir)
            ::close(copy);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    bool isOpen() const { return m_dir != nullptr; }

    // The next entry's name other than "." and ".."; nullopt at the end. A read error sets `failed`.
    std::optional<std::string> next(bool& failed)
    {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(m_dir);
            if (!entry) {
                failed = errno != 0;
                return std::nullopt;
            }
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..")
                return std::string(name);
        }
    }

private:
    DIR* m_dir = nullptr;
};

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "." + upper-case UUID + ".tmp": what a write leaves only when its process died mid-way.
bool isTemporaryName(std::string_view name)
{
    return name.size() == 1 + 36 + 4 && name.front() == '.' && endsWith(name, ".tmp")
        && Uuid::parseUpperCase(name.substr(1, 36)).has_value();
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

int fsyncRetrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Writes `bytes` to a fresh temporary file in the folder open on `folder`, fsyncs it and renames it
// over `fileName`. The folder itself is left to the caller to fsync.
bool replaceFile(int folder, const std::string& fileName, std::string_view bytes)
{
    const std::string temporary = "." + Uuid::random().toString() + ".tmp";
    int fd;
    do {
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool renamed = false;
    {
        FileDescriptor file(fd);
        if (writeAll(fd, bytes.data(), bytes.size()) && fsyncRetrying(fd) == 0)
            renamed = ::renameat(folder, temporary.c_str(), folder, fileName.c_str()) == 0;
    }
    if (!renamed)
        ::unlinkat(folder, temporary.c_str(), 0);
    return renamed;
}

// The key fingerprint the folder holds; nullopt when it has none that could be one (missing, not a
// plain single-link file, of another size or form). Only ever a hint, read as outside input.
Result<std::optional<std::string>> readKeyFingerprint(int folder)
{
    using Found = std::optional<std::string>;
    const std::string name(EncryptedLocalStorage::keyFingerprintFile);
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
            return Found();
        return unavailable;
    }
    FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return unavailable;
    const std::size_t size = EncryptedLocalStorage::keyFingerprintBytes;
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size != off_t(size))
        return Found();
    // One byte more than a fingerprint, to see a file that grew after the check.
    std::string text(size + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unavailable;
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    if (filled != size || text[size - 1] != '\n')
        return Found();
    text.resize(size);
    for (std::size_t index = 0; index + 1 < size; ++index) {
        const char c = text[index];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return Found();
    }
    return Found(std::move(text));
}

// Removes everything inside the folder open on `fd` without following links. Bounded depth: the
// account folder holds files only, and a hostile tree must not exhaust descriptors or the stack.
bool removeContents(int fd, int depth)
{
    if (depth > 16)
        return false;
    DirectoryStream dir(fd);
    if (!dir.isOpen())
        return false;
    bool failed = false;
    while (auto name = dir.next(failed)) {
        struct stat status {};
        if (::fstatat(fd, name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            FileDescriptor child(::openat(fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0 || !removeContents(child.get(), depth + 1))
                return false;
            if (::unlinkat(fd, name->c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return false;
        } else if (::unlinkat(fd, name->c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return !failed;
}

} // namespace

EncryptedLocalStorage::EncryptedLocalStorage(std::filesystem::path root, LocalAccountContext context,
                                             std::shared_ptr<LocalKeyStore> keys)
    : m_root(std::move(root)), m_context(std::move(context)), m_keys(std::move(keys))
{
}

std::filesystem::path EncryptedLocalStorage::accountFolder() const { return m_root / m_context.storageID(); }

Result<StorageLock> EncryptedLocalStorage::lock() const { return StorageLock::acquire(accountFolder()); }

Result<void> EncryptedLocalStorage::checkLock(const StorageLock& lock) const
{
    // A lock of another account's folder must never let this account's records be touched.
    if (lock.folderDescriptor() < 0 || lock.accountFolder() != accountFolder())
        return unavailable;
    return {};
}

bool EncryptedLocalStorage::isValidRecordName(std::string_view record)
{
    if (record.empty() || record.size() > maxRecordNameBytes || record.front() == '.')
        return false;
    const auto scalars = utf8::decode(record);
    if (!scalars)
        return false;
    for (char32_t c : *scalars) {
        if (c == U'-' || c == U'.' || c == U'_')
            continue;
        if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c))
            return false;
    }
    return true;
}

namespace {

// "<label>\n1\n<origin>\n<lower-case account id>": what ties a sealed text to its account and server.
std::string accountBinding(std::string_view label, const LocalAccountContext& context)
{
    std::string account = context.accountID().toString();
    for (char& c : account)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string text(label);
    text += '\n';
    text += EncryptedLocalStorage::formatVersion;
    text += '\n';
    text += context.origin();
    text += '\n';
    text += account;
    return text;
}

} // namespace

std::string EncryptedLocalStorage::associatedData(std::string_view record) const
{
    std::string aad = accountBinding("quillmere-local", m_context);
    aad += '\n';
    aad += record;
    return aad;
}

std::string EncryptedLocalStorage::keyFingerprint(std::string_view key) const
{
    const std::string text = accountBinding("quillmere-local-key", m_context);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), mac, &length)
        || length != 32)
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(keyFingerprintBytes);
    for (unsigned int index = 0; index < length; ++index) {
        hex += digits[mac[index] >> 4];
        hex += digits[mac[index] & 0xF];
    }
    hex += '\n';
    return hex;
}

Result<std::string> EncryptedLocalStorage::sealingKey(int folder, bool create) const
{
    QM_TRY(const std::optional<std::string> recorded, readKeyFingerprint(folder));
    if (recorded) {
        // The normal case: the key this process holds is the one the folder names, no keyring call.
        auto held = m_keys->key(m_context, false);
        if (held && held->size() == LocalKeyStore::keyBytes && keyFingerprint(*held) == *recorded)
            return held;
    }
    QM_TRY(std::string key, m_keys->reloadKey(m_context, create));
    if (key.size() != LocalKeyStore::keyBytes)
        return unavailable;
    const std::string current = keyFingerprint(key);
    if (current.size() != keyFingerprintBytes)
        return unavailable;
    if (recorded != current) {
        // Named before anything is sealed with it, and durable before the record is: a failure here
        // fails the write, so no stale fingerprint can outlive a change of key.
        if (!replaceFile(folder, std::string(keyFingerprintFile), current) || fsyncRetrying(folder) != 0)
            return unavailable;
    }
    return key;
}

Result<void> EncryptedLocalStorage::checkPath(const std::filesystem::path& folder)
{
    const std::string& text = folder.native();
    if (!folder.is_absolute() || text.find('\0') != std::string::npos)
        return unavailable;
    std::filesystem::path built;
    for (const auto& component : folder) {
        const std::string& part = component.native();
        if (part == "/") {
            built = "/";
            continue;
        }
        if (part.empty())
            continue; // a trailing separator
        if (part == "." || part == "..")
            return unavailable;
        built /= component;
        struct stat status {};
        if (::lstat(built.c_str(), &status) != 0) {
            if (errno == ENOENT)
                return {}; // nothing below can exist yet
            return unavailable;
        }
        if (!S_ISDIR(status.st_mode))
            return unavailable;
    }
    return {};
}

Result<void> EncryptedLocalStorage::prepareDirectory(const std::filesystem::path& folder)
{
    QM_CHECK(checkPath(folder));
    std::filesystem::path built;
    for (const auto& component : folder) {
        if (component.native() == "/") {
            built = "/";
            continue;
        }
        if (component.native().empty())
            continue;
        built /= component;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            return unavailable;
    }
    QM_CHECK(checkPath(folder));
    if (::chmod(folder.c_str(), 0700) != 0)
        return unavailable;
    return {};
}

Result<std::optional<std::string>> EncryptedLocalStorage::readPlaintext(const StorageLock& lock,
                                                                        std::string_view record) const
{
    if (!isValidRecordName(record))
        return invalidRecord;
    QM_CHECK(checkLock(lock));
    const std::string fileName = std::string(record) + std::string(recordExtension);
    int fd;
    do {
        fd = ::openat(lock.folderDescriptor(), fileName.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        if (errno == ELOOP || errno == ENXIO)
            return corrupt; // a symbolic link, or a socket: not a record file
        return unavailable;
    }
    FileDescriptor file(fd);
    // Judged on the open descriptor, so what is read is what was checked.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return unavailable;
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 0
        || std::uintmax_t(status.st_size) > maxRecordFileBytes)
        return corrupt;

    std::string box(std::size_t(status.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == box.size()) {
            if (box.size() > maxRecordFileBytes)
                return corrupt; // it grew after the check
            box.resize(std::min(box.size() + 4096, maxRecordFileBytes + 1));
        }
        const ssize_t got = ::read(fd, box.data() + filled, box.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return corrupt;
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    box.resize(filled);

    QM_TRY(const std::string key, m_keys->key(m_context, false));
    if (key.size() != LocalKeyStore::keyBytes)
        return unavailable;
    const std::string aad = associatedData(record);
    auto plaintext = SealedBox::open(key, box, aad);
    if (!plaintext) {
        // The key held may be one the keyring has replaced since (another process forgot the account
        // and began it anew): the keyring is asked once more before the record is called corrupt.
        QM_TRY(const std::string current, m_keys->reloadKey(m_context, false));
        if (current.size() != LocalKeyStore::keyBytes)
            return unavailable;
        if (current != key)
            plaintext = SealedBox::open(current, box, aad);
        if (!plaintext)
            return corrupt;
    }
    return std::optional<std::string>(std::move(*plaintext));
}

Result<void> EncryptedLocalStorage::writePlaintext(const StorageLock& lock, std::string_view plaintext,
                                                   std::string_view record) const
{
    if (plaintext.size() > maxPlaintextBytes)
        return quotaExceeded;
    if (!isValidRecordName(record))
        return invalidRecord;
    QM_CHECK(checkLock(lock));
    const int folder = lock.folderDescriptor();
    const std::string fileName = std::string(record) + std::string(recordExtension);

    // One listing serves the quota, the key decision and the clean-up: under the lock no other
    // writer changes the folder meanwhile.
    std::size_t total = plaintext.size() + sealOverheadBytes;
    bool anyRecord = false;
    {
        DirectoryStream dir(folder);
        if (!dir.isOpen())
            return unavailable;
        bool failed = false;
        while (auto name = dir.next(failed)) {
            if (isTemporaryName(*name)) {
                ::unlinkat(folder, name->c_str(), 0);
                continue;
            }
            if (!endsWith(*name, recordExtension))
                continue;
            anyRecord = true;
            if (*name == fileName)
                continue;
            struct stat status {};
            if (::fstatat(folder, name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                return unavailable;
            }
            if (!S_ISREG(status.st_mode) || status.st_size < 0 || total > maxAccountBytes
                || std::uintmax_t(status.st_size) > maxAccountBytes - total)
                return quotaExceeded;
            total += std::size_t(status.st_size);
        }
        if (failed)
            return unavailable;
    }
    if (total > maxAccountBytes)
        return quotaExceeded;

    QM_TRY(const std::string key, sealingKey(folder, !anyRecord));
    auto box = SealedBox::seal(key, plaintext, associatedData(record));
    if (!box)
        return unavailable;
    if (!replaceFile(folder, fileName, *box))
        return unavailable;
    // The rename itself is durable only once the folder is.
    if (fsyncRetrying(folder) != 0)
        return unavailable;
    return {};
}

Result<std::optional<Json>> EncryptedLocalStorage::readJson(const StorageLock& lock, std::string_view record) const
{
    QM_TRY(auto plaintext, readPlaintext(lock, record));
    if (!plaintext)
        return std::optional<Json>();
    auto json = parseJson(*plaintext);
    if (!json)
        return corrupt;
    return std::optional<Json>(std::move(*json));
}

Result<void> EncryptedLocalStorage::writeJson(const StorageLock& lock, const Json& value, std::string_view record) const
{
    QM_TRY(std::string plaintext, encodeJson(value, JsonSlashes::escaped, JsonKeys::sorted));
    return writePlaintext(lock, plaintext, record);
}

Result<std::vector<std::string>> EncryptedLocalStorage::entryNames(const StorageLock& lock) const
{
    QM_CHECK(checkLock(lock));
    DirectoryStream dir(lock.folderDescriptor());
    if (!dir.isOpen())
        return unavailable;
    std::vector<std::string> names;
    bool failed = false;
    while (auto name = dir.next(failed))
        names.push_back(std::move(*name));
    if (failed)
        return unavailable;
    return names;
}

Result<void> EncryptedLocalStorage::remove(const StorageLock& lock, std::string_view record) const
{
    QM_CHECK(checkLock(lock));
    if (!isValidRecordName(record))
        return invalidRecord;
    const std::string fileName = std::string(record) + std::string(recordExtension);
    if (::unlinkat(lock.folderDescriptor(), fileName.c_str(), 0) != 0) {
        if (errno == ENOENT)
            return {};
        return unavailable;
    }
    if (fsyncRetrying(lock.folderDescriptor()) != 0)
        return unavailable;
    return {};
}

Result<void> EncryptedLocalStorage::forget(const StorageLock& lock) const
{
    QM_CHECK(checkLock(lock));
    FileDescriptor root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        return unavailable;
    const std::string name = m_context.storageID();
    struct stat held {}, named {};
    if (::fstat(lock.folderDescriptor(), &held) != 0)
        return unavailable;
    if (::fstatat(root.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            return unavailable; // the path no longer names the folder this lock holds
        if (!removeContents(lock.folderDescriptor(), 0))
            return unavailable;
        if (::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return unavailable;
        fsyncRetrying(root.get());
    } else if (errno != ENOENT) {
        return unavailable;
    }
    return m_keys->deleteKey(m_context);
}

} // namespace qm

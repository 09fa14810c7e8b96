/*
 * Takes an exclusive advisory lock on a file inside an account folder. Each round prepares the
 * folder, opens it and the lock file, waits in flock, then checks that both paths still lead to
 * the opened files. If not, the descriptors are closed and the next round starts afresh.
 */
#include "QuillmereKit/Storage/StorageLock.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

int openRetrying(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

Result<StorageLock> StorageLock::acquire(const std::filesystem::path& accountFolder)
{
    const LocalPrivacyError unavailable{LocalPrivacyError::unavailable};
    const std::string lockName(fileName);
    // Each round ends with the lock held on the folder and lock file that the path names now; a
    // round only repeats when another holder removed them while this one waited.
    for (int round = 0; round < 64; ++round) {
        // Repeated in every round, since the folder itself may have gone while the last round
        // waited.
        QM_CHECK(EncryptedLocalStorage::prepareDirectory(accountFolder));
        const int folderFd = openRetrying(accountFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd < 0)
            return unavailable;
        int lockFd;
        do {
            lockFd = ::openat(folderFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } while (lockFd < 0 && errno == EINTR);
        if (lockFd < 0) {
            ::close(folderFd);
            return unavailable;
        }
        // From here on the object owns both descriptors, so every later return or new round closes
        // them and drops the lock.
        StorageLock held(accountFolder, folderFd, lockFd);
        int locked;
        do {
            locked = ::flock(lockFd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return unavailable;

        struct stat lockStatus {}, lockNamed {}, folderStatus {}, folderNamed {};
        if (::fstat(lockFd, &lockStatus) != 0 || ::fstat(folderFd, &folderStatus) != 0)
            return unavailable;
        // A lock belongs to the opened file, not to its name. If this call waits on inode 10 while
        // the holder deletes it and another process creates inode 11, both could hold "the" lock;
        // comparing device and inode reveals that.
        const bool lockStillNamed = ::fstatat(folderFd, lockName.c_str(), &lockNamed, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(lockStatus, lockNamed);
        const bool folderStillNamed = ::lstat(accountFolder.c_str(), &folderNamed) == 0 && sameFile(folderStatus, folderNamed);
        if (lockStillNamed && folderStillNamed) {
            if (!S_ISREG(lockStatus.st_mode))
                return unavailable;
            return held;
        }
    }
    // Reached after 64 rounds in which the folder or lock file was replaced each time.
    return unavailable;
}

} // namespace qm

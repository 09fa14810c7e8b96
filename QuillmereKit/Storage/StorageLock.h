#pragma once

#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Result.h"

#include <filesystem>
#include <string_view>

namespace qm {

// The exclusive hold of one account folder: an open descriptor of the folder and a `flock` on its
// ".storage-lock" file, released when the value is destroyed. Every record operation of
// EncryptedLocalStorage asks for one, so no file of an account is touched without it, in this
// process or another. Hold it for one piece of work only, on a store's worker thread.
class StorageLock {
public:
    static constexpr std::string_view fileName = ".storage-lock";

    // Prepares the folder (EncryptedLocalStorage::prepareDirectory), opens its lock file (created
    // 0600 when missing, never through a link) and waits, without a time limit, for the exclusive
    // lock. A holder that removed the folder or its lock file meanwhile (forgetting the account) is
    // noticed, and the lock is taken again on the new folder. Fails with LocalPrivacyError::unavailable.
    static Result<StorageLock> acquire(const std::filesystem::path& accountFolder);

    const std::filesystem::path& accountFolder() const { return m_folder; }
    // The account folder, opened without following links; record files are reached relative to it.
    int folderDescriptor() const { return m_folderFd.get(); }

private:
    StorageLock(std::filesystem::path folder, int folderFd, int lockFd)
        : m_folder(std::move(folder)), m_folderFd(folderFd), m_lockFd(lockFd)
    {
    }

    std::filesystem::path m_folder;
    FileDescriptor m_folderFd;
    FileDescriptor m_lockFd; // closing it releases the lock
};

} // namespace qm

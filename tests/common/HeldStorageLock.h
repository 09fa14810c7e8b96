#pragma once

// An account folder's ".storage-lock", held by the test as another store of the account holds it while
// it works, so a store's file work waits exactly there for as long as the test needs (no race with
// the worker's speed).
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/StorageLock.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::test {

class HeldStorageLock {
public:
    explicit HeldStorageLock(const std::filesystem::path& folder)
    {
        if (!EncryptedLocalStorage::prepareDirectory(folder))
            qFatal("cannot prepare %s", folder.c_str());
        m_fd = ::open((folder / StorageLock::fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            qFatal("cannot lock %s", folder.c_str());
    }
    ~HeldStorageLock() { release(); }
    HeldStorageLock(const HeldStorageLock&) = delete;
    HeldStorageLock& operator=(const HeldStorageLock&) = delete;

    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Lets the event loop run until some worker waits on a held lock (a minute at most).
    static bool workerIsWaiting()
    {
        for (int round = 0; round < 6000; ++round) {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                if (line.find("-> FLOCK") != std::string::npos)
                    return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

private:
    int m_fd = -1;
};

} // namespace qm::test

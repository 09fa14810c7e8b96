#pragma once

#include <sys/stat.h>

namespace qm {

// Whether two status records describe the same file: device and inode.
inline bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a file read between two status records was left alone meanwhile: the same file, size,
// modification and change times. A write in place, even one that keeps the size, moves the times.
inline bool unchangedSince(const struct stat& before, const struct stat& after)
{
    return sameFile(before, after) && before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ctim.tv_sec == after.st_ctim.tv_sec
        && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

} // namespace qm

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::test {

// Small helpers for tests that build real file trees. Paths are native (UTF-8 or raw bytes).

inline void writeFile(const QByteArray& path, const QByteArray& bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
}

inline QByteArray readFile(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

inline void makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
        qFatal("cannot make %s", path.constData());
}

// The names in a folder, "." and ".." left out, in no particular order.
inline QList<QByteArray> namesIn(const QByteArray& path)
{
    QList<QByteArray> names;
    DIR* listing = ::opendir(path.constData());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(listing);
    return names;
}

inline int openDescriptorCount()
{
    return int(namesIn("/proc/self/fd").size()) - 1; // the listing's own descriptor
}

// Removes a tree without following links, whatever bytes its names hold.
inline void removeTree(const QByteArray& path)
{
    ::nftw(
        path.constData(),
        [](const char* entry, const struct stat*, int, FTW*) {
            ::remove(entry);
            return 0;
        },
        16,
        FTW_DEPTH | FTW_PHYS);
}

// A fresh temporary folder per test (renew()), removed with everything in it, names that are not
// UTF-8 included.
class ScratchTree {
public:
    ScratchTree() = default;
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;
    ~ScratchTree() { clear(); }

    void renew()
    {
        clear();
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/quillmere-tree-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            qFatal("cannot make a temporary folder");
        m_path = pattern;
    }
    void clear()
    {
        if (!m_path.isEmpty())
            removeTree(m_path);
        m_path.clear();
    }
    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
};

} // namespace qm::test

/*
 * Derives the program's data folders from the user's generic data location.
 */
#include "QuillmereKit/Storage/ApplicationDataFolder.h"

#include <QFile>
#include <QStandardPaths>

namespace qm::ApplicationDataFolder {

const std::filesystem::path& location()
{
    // The static local runs the lambda once, even if threads race on the first call, and keeps the
    // returned reference valid.
    static const std::filesystem::path folder = [] {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return std::filesystem::path(QFile::encodeName(data).toStdString()) / "Quillmere";
    }();
    return folder;
}

std::filesystem::path localDataRoot() { return location() / "Local"; }

} // namespace qm::ApplicationDataFolder

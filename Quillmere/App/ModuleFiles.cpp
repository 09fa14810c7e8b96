/*
 * Looks a qrc URL up as a resource path: qrc:/a/B.qml becomes :/a/B.qml.
 */
#include "ModuleFiles.h"

#include <QFileInfo>

namespace qm::ui {

bool ModuleFiles::has(const QUrl& file)
{
    if (file.scheme() != QLatin1String("qrc"))
        return false;
    return QFileInfo(QLatin1Char(':') + file.path()).isFile();
}

} // namespace qm::ui

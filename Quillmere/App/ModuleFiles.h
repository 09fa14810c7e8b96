#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Whether the application was built with a QML file, so that a view can show a part that another
// module provides where it exists and a placeholder where it does not, without a load error.
class ModuleFiles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // True for a file of the application's resources ("qrc:" or ":") that exists; false for any other.
    Q_INVOKABLE static bool has(const QUrl& file);
};

} // namespace qm::ui

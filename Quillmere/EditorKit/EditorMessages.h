#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The two messages an editor page answers, the window's close and save commands: the application's
// message object derives from this, so the kit below the application can name it.
class EditorMessages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's message object is the one.")

public:
    using QObject::QObject;

Q_SIGNALS:
    void closeEditor();
    void saveEditor();
};

} // namespace qm::ui

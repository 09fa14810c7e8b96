#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The sections of the settings overlay, in the order its sidebar lists them.
class SettingsPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An enumeration.")
public:
    enum Value { General, Appearance, Account, Shortcuts, About };
    Q_ENUM(Value)
};

} // namespace qm::ui

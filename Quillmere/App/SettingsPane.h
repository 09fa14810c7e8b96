#pragma once

#include <QObject>

namespace qm::ui {

// The sections of the settings overlay, in the order its sidebar lists them.
class SettingsPane : public QObject {
    Q_OBJECT
public:
    enum Value { General, Appearance, Account, Shortcuts, About };
    Q_ENUM(Value)
};

} // namespace qm::ui

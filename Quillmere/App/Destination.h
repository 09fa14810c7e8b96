#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace qm::ui {

// The main window's sections; the raw value of each is its name with a lower-case first letter.
class Destination : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An enumeration.")
public:
    enum Value { Chat, ScheduledTasks, Agents, Projects };
    Q_ENUM(Value)
    static QString rawValue(Value destination);
    static std::optional<Value> fromRawValue(QStringView raw);
};

} // namespace qm::ui

#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstddef>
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
    // The file of the section's view, beside RootView.qml.
    static QString viewFile(Value destination);
};

// A section of the main window: its raw value and its view's file.
struct DestinationSection {
    Destination::Value destination;
    const char* rawValue;
    const char* viewFile;
};

// The one list of the sections, in the order of their values; its length follows its rows.
inline constexpr auto destinationSections = std::to_array<DestinationSection>({
    {Destination::Chat, "chat", "ChatSection.qml"},
    {Destination::ScheduledTasks, "scheduledTasks", "ScheduledTasksSection.qml"},
    {Destination::Agents, "agents", "AgentsView.qml"},
    {Destination::Projects, "projects", "ProjectsView.qml"},
});

constexpr bool destinationsInOrder()
{
    for (std::size_t index = 0; index < destinationSections.size(); ++index) {
        if (std::size_t(destinationSections[index].destination) != index)
            return false;
    }
    return true;
}
static_assert(destinationsInOrder(), "a section's place is its Destination value");

} // namespace qm::ui

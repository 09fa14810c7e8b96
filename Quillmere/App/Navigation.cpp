/*
 * Gives QML a view of the navigation state that the application model holds, with no copy kept
 * here. Reads and writes go straight to the model, and its change signals are passed on under the
 * same names. A write therefore travels to the model first and returns to the bindings as a
 * signal, the same way as a change made elsewhere in the program.
 */
#include "Navigation.h"

#include "AppNotifications.h"
#include "ApplicationModel.h"

namespace qm::ui {

// The model is both the QObject parent, which deletes this object, and the reference each accessor
// uses, so an instance must not be used after its model is gone.
Navigation::Navigation(ApplicationModel& model) : QObject(&model), m_model(model)
{
    // These are signal-to-signal connections, and the setters below emit nothing themselves. A
    // property added here needs its own connection, or its bindings keep the old value.
    connect(&model, &ApplicationModel::destinationChanged, this, &Navigation::destinationChanged);
    connect(&model, &ApplicationModel::collectionEditorChanged, this, &Navigation::collectionEditorChanged);
    connect(&model, &ApplicationModel::selectedAgentIDChanged, this, &Navigation::selectedAgentIDChanged);
    connect(&model, &ApplicationModel::selectedProjectIDChanged, this, &Navigation::selectedProjectIDChanged);
    connect(&model, &ApplicationModel::settingsPresentedChanged, this, &Navigation::settingsPresentedChanged);
    connect(&model, &ApplicationModel::settingsPaneChanged, this, &Navigation::settingsPaneChanged);
    connect(&model, &ApplicationModel::bugReportPresentedChanged, this, &Navigation::bugReportPresentedChanged);
    connect(&model, &ApplicationModel::sidebarVisibleChanged, this, &Navigation::sidebarVisibleChanged);
    connect(&model, &ApplicationModel::sidebarAvailableChanged, this, &Navigation::sidebarAvailableChanged);
    connect(&model, &ApplicationModel::titlebarInsetChanged, this, &Navigation::titlebarInsetChanged);
}

Destination::Value Navigation::destination() const { return m_model.destination(); }
void Navigation::setDestination(Destination::Value value) { m_model.setDestination(value); }
// Name and file are both worked out from the model's destination on each read, which is why
// destinationChanged serves all three properties.
QString Navigation::destinationName() const { return Destination::rawValue(m_model.destination()); }
void Navigation::setDestinationName(const QString& value)
{
    // A name that matches no destination never reaches the model, so the section shown stays as it
    // is.
    if (const auto destination = Destination::fromRawValue(value))
        m_model.setDestination(*destination);
}
QString Navigation::destinationFile() const { return Destination::viewFile(m_model.destination()); }
bool Navigation::hasCollectionEditor() const { return m_model.hasCollectionEditor(); }
QString Navigation::selectedAgentID() const { return m_model.selectedAgentIDText(); }
QString Navigation::selectedProjectID() const { return m_model.selectedProjectIDText(); }
bool Navigation::settingsPresented() const { return m_model.settingsPresented(); }
void Navigation::setSettingsPresented(bool value) { m_model.setSettingsPresented(value); }
bool Navigation::bugReportPresented() const { return m_model.bugReportPresented(); }
void Navigation::setBugReportPresented(bool value) { m_model.setBugReportPresented(value); }
SettingsPane::Value Navigation::settingsPane() const { return m_model.settingsPane(); }
void Navigation::setSettingsPane(SettingsPane::Value value) { m_model.setSettingsPane(value); }
bool Navigation::sidebarVisible() const { return m_model.sidebarVisible(); }
void Navigation::setSidebarVisible(bool value) { m_model.setSidebarVisible(value); }
bool Navigation::sidebarAvailable() const { return m_model.sidebarAvailable(); }
void Navigation::setSidebarAvailable(bool value) { m_model.setSidebarAvailable(value); }
double Navigation::titlebarInset() const { return m_model.titlebarInset(); }
void Navigation::setTitlebarInset(double value) { m_model.setTitlebarInset(value); }
void Navigation::createCollectionItem() { m_model.createCollectionItem(); }
void Navigation::closeCollectionEditor() { m_model.closeCollectionEditor(); }

// This comes from the process-wide instance and not from m_model, so the property can be CONSTANT.
AppNotifications* Navigation::notifications() const { return &AppNotifications::instance(); }

} // namespace qm::ui

#pragma once

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/Destination.h"
#include "Quillmere/Settings/SettingsPane.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The main window's navigation: the section shown, the editor pane and the selections in it,
// the settings overlay, and the sidebar's and title bar's layout.
// A part of the application model, which owns it and keeps the state it shows.
class Navigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(qm::ui::Destination::Value destination READ destination WRITE setDestination NOTIFY destinationChanged)
    // The same by its raw value ("chat", "scheduledTasks", "agents", "projects"), for views of the
    // modules below this one; an unknown name is ignored.
    Q_PROPERTY(QString destinationName READ destinationName WRITE setDestinationName NOTIFY destinationChanged)
    // The file of the section's view (Destination::viewFile), which the root view loads.
    Q_PROPERTY(QString destinationFile READ destinationFile NOTIFY destinationChanged)
    Q_PROPERTY(bool hasCollectionEditor READ hasCollectionEditor NOTIFY collectionEditorChanged)
    Q_PROPERTY(QString selectedAgentID READ selectedAgentID NOTIFY selectedAgentIDChanged)
    Q_PROPERTY(QString selectedProjectID READ selectedProjectID NOTIFY selectedProjectIDChanged)
    Q_PROPERTY(bool settingsPresented READ settingsPresented WRITE setSettingsPresented NOTIFY settingsPresentedChanged)
    // The bug-report sheet over the main window; setting it true while signed out or signing out
    // does nothing.
    Q_PROPERTY(bool bugReportPresented READ bugReportPresented WRITE setBugReportPresented NOTIFY bugReportPresentedChanged)
    Q_PROPERTY(qm::ui::SettingsPane::Value settingsPane READ settingsPane WRITE setSettingsPane NOTIFY settingsPaneChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool sidebarAvailable READ sidebarAvailable WRITE setSidebarAvailable NOTIFY sidebarAvailableChanged)
    Q_PROPERTY(double titlebarInset READ titlebarInset WRITE setTitlebarInset NOTIFY titlebarInsetChanged)
    // The process's in-process messages (AppNotifications), for views that answer one (the model
    // picker opens on openModelPicker).
    Q_PROPERTY(qm::ui::AppNotifications* notifications READ notifications CONSTANT)

public:
    explicit Navigation(ApplicationModel& model);

    AppNotifications* notifications() const;

    Destination::Value destination() const;
    void setDestination(Destination::Value value);
    QString destinationName() const;
    void setDestinationName(const QString& value);
    QString destinationFile() const;
    bool hasCollectionEditor() const;
    QString selectedAgentID() const;
    QString selectedProjectID() const;
    bool settingsPresented() const;
    void setSettingsPresented(bool value);
    bool bugReportPresented() const;
    void setBugReportPresented(bool value);
    SettingsPane::Value settingsPane() const;
    void setSettingsPane(SettingsPane::Value value);
    bool sidebarVisible() const;
    void setSidebarVisible(bool value);
    bool sidebarAvailable() const;
    void setSidebarAvailable(bool value);
    double titlebarInset() const;
    void setTitlebarInset(double value);

    // Opens the editor of a new item of the section shown.
    Q_INVOKABLE void createCollectionItem();
    // Closes the editor pane and shows the section its item belongs to.
    Q_INVOKABLE void closeCollectionEditor();

Q_SIGNALS:
    void destinationChanged();
    void collectionEditorChanged();
    void selectedAgentIDChanged();
    void selectedProjectIDChanged();
    void settingsPresentedChanged();
    void settingsPaneChanged();
    void bugReportPresentedChanged();
    void sidebarVisibleChanged();
    void sidebarAvailableChanged();
    void titlebarInsetChanged();

private:
    ApplicationModel& m_model;
};

} // namespace qm::ui

#pragma once

#include "DesktopSettingsState.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace qm::ui {

// The process's desktop settings objects for the views: the General pane gives them to
// GeneralExtraSettings (`preferences: DesktopSettings.preferences; settingsState: DesktopSettings.state`).
class DesktopSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qm::DesktopPreferences* preferences READ preferences CONSTANT)
    Q_PROPERTY(qm::ui::DesktopSettingsState* state READ state CONSTANT)
    // Whether the desktop shows tray items (a StatusNotifierWatcher is there), as the tray item found
    // it at start-up; without one "Tray only" is off and says why.
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
public:
    static DesktopSettings* create(QQmlEngine*, QJSEngine*);

    DesktopPreferences* preferences() const;
    DesktopSettingsState* state() const;
    bool trayAvailable() const;

private:
    DesktopSettings() = default;
};

} // namespace qm::ui

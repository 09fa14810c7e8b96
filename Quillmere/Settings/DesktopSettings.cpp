/*
 * Gives QML engines one shared object whose getters pass on the process-wide instances kept by
 * DesktopSettingsState.
 */
#include "DesktopSettings.h"

#include "DesktopSettingsState.h"
#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include <QQmlEngine>
#include <QSystemTrayIcon>

namespace qm::ui {

DesktopSettings* DesktopSettings::create(QQmlEngine*, QJSEngine*)
{
    // One for the process, owned here, whichever engine asks.
    static DesktopSettings settings;
    // An engine that owned this static object would try to delete it on teardown.
    QQmlEngine::setObjectOwnership(&settings, QQmlEngine::CppOwnership);
    return &settings;
}

DesktopPreferences* DesktopSettings::preferences() const { return &DesktopSettingsState::sharedPreferences(); }

DesktopSettingsState* DesktopSettings::state() const { return &DesktopSettingsState::shared(); }

bool DesktopSettings::trayAvailable() const
{
    // Asked on the first read and then kept, which holds the property CONSTANT.
    static const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    return available;
}

} // namespace qm::ui

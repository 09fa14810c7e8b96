#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace qm::ui {

class SystemAppearance;

// Follows the desktop's colour scheme and reduced-motion wish through the freedesktop portal's Settings
// interface (Qt 6.4 has no API for either) and writes them into a SystemAppearance:
// - "org.freedesktop.appearance" "color-scheme": 1 is dark; 0 (no preference) and 2 are light;
// - "org.gnome.desktop.interface" "enable-animations" false, or KDE's
//   "org.kde.kdeglobals.KDE" "AnimationDurationFactor" 0, mean reduced motion.
// Every call is asynchronous, so a slow or missing portal never holds up the interface; without a portal
// the defaults (light, motion on) stay.
class DesktopSettingsPortal : public QObject {
    Q_OBJECT
public:
    DesktopSettingsPortal(QDBusConnection connection, SystemAppearance& appearance, QObject* parent = nullptr);

    // Subscribes to changes, then reads the current values.
    void start();

Q_SIGNALS:
    // Every first read has been answered (with a value or an error).
    void initialValuesRead();

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& group, const QString& key);
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_connection;
    SystemAppearance& m_appearance;
    int m_pendingReads = 0;
};

} // namespace qm::ui

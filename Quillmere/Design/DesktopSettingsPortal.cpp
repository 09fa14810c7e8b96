/*
 * Reads three desktop settings over D-Bus and passes them to a SystemAppearance as a colour scheme
 * and a reduced-motion flag. After start, first replies and later change signals take the same
 * path: the value is unwrapped, then apply checks its key and type before writing it. A counter of
 * open reads decides when initialValuesRead is emitted. The appearance is held by reference and
 * must outlive this object.
 */
#include "DesktopSettingsPortal.h"

#include "SystemAppearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace qm::ui {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimationsKey = QStringLiteral("enable-animations");
const QString kdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString animationFactorKey = QStringLiteral("AnimationDurationFactor");

// Read answers a variant holding the value; older portals wrap it once more.
QVariant unwrap(QVariant value)
{
    // Stops after two layers, or sooner at the first value that is not a D-Bus variant.
    for (int depth = 0; depth < 2 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopSettingsPortal::DesktopSettingsPortal(QDBusConnection connection, SystemAppearance& appearance, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_appearance(appearance)
{
}

void DesktopSettingsPortal::start()
{
    if (!m_connection.isConnected()) {
        // Emitted before start returns, so listeners must be connected before calling it.
        Q_EMIT initialValuesRead();
        return;
    }
    // Subscribing before reading means a change made while the reads are under way is still
    // reported.
    m_connection.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(appearanceGroup, colorSchemeKey);
    read(gnomeInterfaceGroup, enableAnimationsKey);
    read(kdeGroup, animationFactorKey);
}

void DesktopSettingsPortal::read(const QString& group, const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // start raises this to 3 before any reply is handled, so it reaches zero once, after the last
    // reply.
    ++m_pendingReads;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A failed read leaves the appearance as it was but still counts as answered below.
        if (!reply.isError())
            apply(group, key, unwrap(reply.argumentAt<0>().variant()));
        if (--m_pendingReads == 0)
            Q_EMIT initialValuesRead();
    });
}

void DesktopSettingsPortal::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    apply(group, key, unwrap(value.variant()));
}

// The GNOME and KDE keys write the same motion flag, so whichever is applied last decides. Unknown
// keys and values of an unexpected type change nothing.
void DesktopSettingsPortal::apply(const QString& group, const QString& key, const QVariant& value)
{
    if (group == appearanceGroup && key == colorSchemeKey) {
        const int type = value.userType();
        if (type != QMetaType::UInt && type != QMetaType::Int)
            return;
        m_appearance.setColorScheme(value.toLongLong() == 1 ? ColorScheme::Dark : ColorScheme::Light);
    } else if (group == gnomeInterfaceGroup && key == enableAnimationsKey) {
        if (value.userType() == QMetaType::Bool)
            m_appearance.setReduceMotion(!value.toBool());
    } else if (group == kdeGroup && key == animationFactorKey) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        if (ok && value.userType() == QMetaType::Double)
            m_appearance.setReduceMotion(factor == 0.0);
    }
}

} // namespace qm::ui

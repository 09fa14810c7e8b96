// The desktop's colour scheme and reduced motion, read from a portal on a private message bus.
#include "Quillmere/Design/DesktopSettingsPortal.h"
#include "Quillmere/Design/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A stand-in for the desktop portal's Settings interface.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The key is the group and key joined by one space, so "org.freedesktop.appearance
    // color-scheme" answers Read("org.freedesktop.appearance", "color-scheme"). A setting left out
    // of the hash is answered with an error.
    QHash<QString, QVariant> values; // "group key" -> value
    // When set, Read puts the value in a variant inside another variant, so the reader has to
    // unwrap two layers to reach it.
    bool wrapTwice = false;

public Q_SLOTS:
    // Reached over the bus, because the object is registered with ExportAllSlots and Q_CLASSINFO
    // gives the interface name that callers address.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        const auto found = values.constFind(group + QLatin1Char(' ') + key);
        if (found == values.constEnd()) {
            // sendErrorReply marks the call as answered, so the empty variant returned next is not
            // sent as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        if (wrapTwice)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
        return QDBusVariant(*found);
    }
};

} // namespace

// The tests share one private dbus-daemon, started before the first and stopped after the last.
// Each test that registers the portal's service name must give it up again, because a name has one
// owner at a time and the next registerService would otherwise fail.
class tst_DesktopSettingsPortal : public QObject {
    Q_OBJECT
    QProcess m_bus;
    QString m_address;

    QDBusConnection connection(const QString& name)
    {
        // Qt keeps connections by name and returns the existing one if the name is already in use,
        // so each test or data row needs names of its own.
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Starts a portal with `values` on the private bus and reads them into `appearance`.
    void readInto(SystemAppearance& appearance, FakePortal& portal, const QString& name)
    {
        // The portal and the reader get separate connections, so their messages pass through the
        // daemon as they would between two processes.
        QDBusConnection service = connection(name + QStringLiteral("-service"));
        QVERIFY(service.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        DesktopSettingsPortal reader(connection(name + QStringLiteral("-client")), appearance);
        // The spy must exist before start(), or a signal emitted during that call would be missed.
        QSignalSpy read(&reader, &DesktopSettingsPortal::initialValuesRead);
        reader.start();
        // Waiting runs the event loop, which also delivers the reader's calls to the portal object
        // living in this same thread.
        QVERIFY(read.wait(10000));
        // Frees the service name for the next data row, which registers it again on a new
        // connection.
        service.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        service.unregisterObject(portalPath);
        QDBusConnection::disconnectFromBus(name + QStringLiteral("-service"));
        QDBusConnection::disconnectFromBus(name + QStringLiteral("-client"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // With --nofork the daemon stays the direct child of m_bus, so terminate() reaches it.
        // --print-address=1 writes the bus address to standard output, where it is read below.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        // Waits for a whole line, so that the address is not read half written.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    void initialValues_data()
    {
        // The setting columns are QVariant so that a row can hold a value of the wrong type, or an
        // invalid one that stands for a missing key.
        QTest::addColumn<QVariant>("colorScheme");
        QTest::addColumn<QVariant>("enableAnimations");
        QTest::addColumn<bool>("wrapTwice");
        QTest::addColumn<int>("expectedScheme");
        QTest::addColumn<bool>("expectedReduceMotion");
        // The motion flag is the inverse of the setting: animations false means reduce motion
        // true.
        QTest::addRow("prefer dark, animations off") << QVariant(1u) << QVariant(false) << false << int(ColorScheme::Dark) << true;
        QTest::addRow("prefer light") << QVariant(2u) << QVariant(true) << false << int(ColorScheme::Light) << false;
        QTest::addRow("no preference is light") << QVariant(0u) << QVariant(true) << false << int(ColorScheme::Light) << false;
        QTest::addRow("wrapped twice") << QVariant(1u) << QVariant(false) << true << int(ColorScheme::Dark) << true;
        // An unsigned 0 would convert to false and turn reduced motion on. Expecting false here
        // shows that the type is checked and not converted.
        QTest::addRow("wrong types are ignored") << QVariant(QStringLiteral("dark")) << QVariant(0u) << false
                                                 << int(ColorScheme::Light) << false;
        QTest::addRow("keys missing") << QVariant() << QVariant() << false << int(ColorScheme::Light) << false;
    }
    void initialValues()
    {
        QFETCH(QVariant, colorScheme);
        QFETCH(QVariant, enableAnimations);
        QFETCH(bool, wrapTwice);
        QFETCH(int, expectedScheme);
        QFETCH(bool, expectedReduceMotion);
        FakePortal portal;
        portal.wrapTwice = wrapTwice;
        // An invalid variant is not inserted, so Read answers that key with the NotFound error.
        if (colorScheme.isValid())
            portal.values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), colorScheme);
        if (enableAnimations.isValid())
            portal.values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), enableAnimations);
        SystemAppearance appearance(nullptr);
        // The row's tag makes the connection names unique, for example "wrapped twice-service" and
        // "wrapped twice-client".
        readInto(appearance, portal, QString::fromLatin1(QTest::currentDataTag()));
        QCOMPARE(int(appearance.colorScheme()), expectedScheme);
        QCOMPARE(appearance.reduceMotion(), expectedReduceMotion);
    }

    void kdeAnimationFactor()
    {
        FakePortal portal;
        // A duration factor of zero must be enough to reduce motion, even though the other keys
        // answer with errors.
        portal.values.insert(QStringLiteral("org.kde.kdeglobals.KDE AnimationDurationFactor"), 0.0);
        SystemAppearance appearance(nullptr);
        readInto(appearance, portal, QStringLiteral("kde"));
        QVERIFY(appearance.reduceMotion());
    }

    void followsChanges()
    {
        QDBusConnection service = connection(QStringLiteral("changes-service"));
        FakePortal portal;
        // Starts from light, so that the first signal below, with value 1, is a real change to
        // dark.
        portal.values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), 2u);
        QVERIFY(service.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        SystemAppearance appearance(nullptr);
        DesktopSettingsPortal reader(connection(QStringLiteral("changes-client")), appearance);
        QSignalSpy read(&reader, &DesktopSettingsPortal::initialValuesRead);
        reader.start();
        QVERIFY(read.wait(10000));
        // Both spies are made after the initial read, so they count only what the signals cause.
        QSignalSpy schemeChanges(&appearance, &SystemAppearance::colorSchemeChanged);
        QSignalSpy motionChanges(&appearance, &SystemAppearance::reduceMotionChanged);

        auto emitChange = [&](const QString& group, const QString& key, const QVariant& value) {
            QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
            // The value travels as a D-Bus variant after two strings, the same wrapping that Read
            // uses for its reply.
            signal << group << key << QVariant::fromValue(QDBusVariant(value));
            QVERIFY(service.send(signal));
        };
        emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.colorScheme(), ColorScheme::Dark, 10000);
        emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        QTRY_VERIFY_WITH_TIMEOUT(appearance.reduceMotion(), 10000);
        emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        QTRY_VERIFY_WITH_TIMEOUT(!appearance.reduceMotion(), 10000);
        // Other settings, and a repeated value, change nothing.
        emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme"), QStringLiteral("Adwaita"));
        emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
        // Messages from one connection arrive in order, so once this change to light is seen, the
        // unrelated setting and the repeated value have already been handled.
        emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.colorScheme(), ColorScheme::Light, 10000);
        // One change to dark and one to light; the repeated 1 adds none.
        QCOMPARE(schemeChanges.size(), 2);
        // Animations off, then on again: reduced motion became true and then false.
        QCOMPARE(motionChanges.size(), 2);
        QDBusConnection::disconnectFromBus(QStringLiteral("changes-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("changes-client"));
    }

    void noPortalKeepsTheDefaults()
    {
        SystemAppearance appearance(nullptr);
        DesktopSettingsPortal reader(connection(QStringLiteral("absent-client")), appearance);
        QSignalSpy read(&reader, &DesktopSettingsPortal::initialValuesRead);
        reader.start();
        // The signal must come even when no values could be read, so that code waiting for it is
        // not left hanging.
        QVERIFY(read.wait(10000));
        QCOMPARE(appearance.colorScheme(), ColorScheme::Light);
        QVERIFY(!appearance.reduceMotion());

        // No bus at all.
        DesktopSettingsPortal unconnected(QDBusConnection(QStringLiteral("nothing")), appearance);
        // No connection called "nothing" was ever opened, so the reader holds a disconnected one.
        QSignalSpy answered(&unconnected, &DesktopSettingsPortal::initialValuesRead);
        unconnected.start();
        // Checked without running the event loop, so start() itself must emit the signal when
        // there is no connection.
        QCOMPARE(answered.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("absent-client"));
    }
};

// Runs on a QCoreApplication, which supplies the event loop that D-Bus needs without requiring a
// display.
QTEST_GUILESS_MAIN(tst_DesktopSettingsPortal)
#include "tst_DesktopSettingsPortal.moc"

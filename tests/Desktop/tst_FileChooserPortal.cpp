// test-needs: secret-service
// (for the private D-Bus session) Whether the session offers the desktop portal's file chooser, asked
// of stand-in portals that python-dbusmock serves: none at all, one with the chooser, one with other
// portals only, and one whose chooser reports its version as text.

#include "QuillmereKit/Desktop/FileChooserPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <chrono>

using namespace qm;

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooser = QStringLiteral("org.freedesktop.portal.FileChooser");

} // namespace

class TestFileChooserPortal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<bool>("reachable");
        QTest::addRow("no portal") << QString() << QVariant() << false;
        QTest::addRow("the file chooser") << chooser << QVariant(uint(3)) << true;
        QTest::addRow("other portals only") << QStringLiteral("org.freedesktop.portal.Settings") << QVariant(uint(2))
                                            << false;
        QTest::addRow("a version in words") << chooser << QVariant(QStringLiteral("3")) << false;
    }

    void answers()
    {
        QFETCH(QString, interface);
        QFETCH(QVariant, version);
        QFETCH(bool, reachable);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QProcess portal;
        if (!interface.isEmpty()) {
            portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            portal.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-m"), QStringLiteral("dbusmock"), portalName, portalPath, interface});
            QVERIFY(portal.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(portalName), 60'000);
            auto add = QDBusMessage::createMethodCall(portalName, portalPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("AddProperty"));
            add << interface << QStringLiteral("version") << QVariant::fromValue(QDBusVariant(version));
            QCOMPARE(bus.call(add).type(), QDBusMessage::ReplyMessage);
        }
        QElapsedTimer asked;
        asked.start();
        QCOMPARE(fileChooserPortalReachable(std::chrono::milliseconds(5000)), reachable);
        // Every answer here comes at once: a missing portal is not waited for.
        QVERIFY2(asked.elapsed() < 4000, qPrintable(QString::number(asked.elapsed())));
        if (portal.state() != QProcess::NotRunning) {
            portal.terminate();
            QVERIFY(portal.waitForFinished());
            QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(portalName), 30'000);
        }
    }
};

QTEST_MAIN(TestFileChooserPortal)
#include "tst_FileChooserPortal.moc"

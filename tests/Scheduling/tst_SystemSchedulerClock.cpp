// The scheduler's clock on this computer: waits on the continuous clock, and wakes and zone
// changes from logind, timedated (dbusmock on a private bus standing in for the system bus), the
// zone files' folder and the wall clock.
#include "QuillmereKit/Scheduling/SystemSchedulerClock.h"

#include "common/AwaitTask.h"
#include "common/ManualClock.h"
#include "common/PrivateBus.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <date/tz.h>

using namespace qm;
using namespace std::chrono_literals;

class tst_SystemSchedulerClock : public QObject {
    Q_OBJECT
    test::PrivateBus m_bus;
    QTemporaryDir m_folder;
    const date::time_zone* m_zone = date::locate_zone("Europe/Berlin");
    std::shared_ptr<test::ManualClock> m_timer = std::make_shared<test::ManualClock>();
    Instant m_wall = instantNow();

    std::unique_ptr<SystemSchedulerClock> makeClock()
    {
        SystemSchedulerClock::Sources sources;
        sources.systemBus = m_bus.connect();
        sources.zoneFolder = m_folder.path();
        sources.zone = [this] { return m_zone; };
        sources.timer = m_timer;
        sources.wallClock = [this] { return m_wall; };
        return std::make_unique<SystemSchedulerClock>(std::move(sources));
    }

    void writeZoneFile(const QString& name)
    {
        // As timedatectl does: a new file put in place by rename.
        QFile file(m_folder.filePath(name + QStringLiteral(".new")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("TZif");
        file.close();
        QVERIFY(QFile::rename(file.fileName(), m_folder.filePath(name)) || (QFile::remove(m_folder.filePath(name))
                                                                           && QFile::rename(file.fileName(), m_folder.filePath(name))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_bus.start());
    }

    // The wall clock moving with the continuous clock is no event; set either way, it is a wake.
    void wallClockJumpsCountAsWakes()
    {
        auto clock = makeClock();
        QSignalSpy woke(clock.get(), &SchedulerClock::woke);
        QCOMPARE(clock->now(), m_wall);
        m_wall += 60s;
        m_timer->advance(57s); // a few seconds of drift is not a jump
        clock->now();
        QCoreApplication::processEvents();
        QCOMPARE(woke.count(), 0);

        m_wall += 3h;
        m_timer->advance(60s);
        clock->now();
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 1, 30000);
        m_wall -= 2h;
        m_timer->advance(60s);
        clock->now();
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 2, 30000);
    }

    // A wait is measured on the continuous clock; a date already past does not wait at all.
    void sleepsOnTheContinuousClock()
    {
        auto clock = makeClock();
        QVERIFY(test::awaitTask(clock->sleepUntil(m_wall - 1s, {}))->ok());
        QCOMPARE(m_timer->sleeperCount(), std::size_t(0));

        auto sleep = clock->sleepUntil(m_wall + 30s, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_timer->sleeperCount(), std::size_t(1), 30000);
        m_timer->advance(29s);
        QCoreApplication::processEvents();
        QVERIFY(!sleep.isReady());
        m_timer->advance(1s);
        QVERIFY(test::awaitTask(std::move(sleep))->ok());

        CancellationSource stop;
        auto cancelled = clock->sleepUntil(m_wall + 30s, stop.token());
        stop.cancel();
        QVERIFY(test::awaitTask(std::move(cancelled))->error().is<CancellationError>());
    }

    // Resuming from sleep, as logind announces it, is a wake; going to sleep is not.
    void logindResumeIsAWake()
    {
        QVERIFY(m_bus.startMock(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")));
        auto clock = makeClock();
        QSignalSpy woke(clock.get(), &SchedulerClock::woke);
        const auto signal = [&](bool sleeping) {
            return test::PrivateBus::emitSignal(m_bus.connect(), QStringLiteral("org.freedesktop.login1"),
                                                QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {sleeping});
        };
        QVERIFY(signal(true));
        QVERIFY(signal(false));
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 1, 30000);
        QVERIFY(signal(true));
        QVERIFY(signal(false));
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 2, 30000);
    }

    // timedated's property change leads to a look at the zone, which is announced only when it
    // really changed.
    void timedatedChangeIsNoticed()
    {
        QVERIFY(m_bus.startMock(QStringLiteral("timedated"), QStringLiteral("org.freedesktop.timedate1")));
        auto clock = makeClock();
        QSignalSpy changed(clock.get(), &SchedulerClock::timeZoneChanged);
        const auto setZone = [&](const char* name) {
            auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.timedate1"),
                                                       QStringLiteral("/org/freedesktop/timedate1"),
                                                       QStringLiteral("org.freedesktop.timedate1"),
                                                       QStringLiteral("SetTimezone"));
            call << QString::fromLatin1(name) << false;
            return m_bus.connect().call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
        };
        QVERIFY(setZone("Europe/Berlin")); // the zone we are in already
        m_zone = date::locate_zone("Asia/Tokyo");
        QVERIFY(setZone("Asia/Tokyo"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        QCOMPARE(clock->timeZone(), m_zone);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        m_zone = date::locate_zone("Europe/Berlin");
    }

    // A new /etc/localtime is noticed; other files of the folder are not looked at.
    void zoneFileReplacementIsNoticed()
    {
        auto clock = makeClock();
        QSignalSpy changed(clock.get(), &SchedulerClock::timeZoneChanged);
        m_zone = date::locate_zone("America/New_York");
        writeZoneFile(QStringLiteral("hostname"));
        writeZoneFile(QStringLiteral("localtime"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        QCOMPARE(clock->timeZone(), m_zone);

        // The zone read on every tick catches a change no signal told of.
        m_zone = date::locate_zone("Asia/Kolkata");
        QCOMPARE(clock->timeZone(), m_zone);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 30000);
        m_zone = date::locate_zone("Europe/Berlin");
    }
};

QTEST_GUILESS_MAIN(tst_SystemSchedulerClock)
#include "tst_SystemSchedulerClock.moc"

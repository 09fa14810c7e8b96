#pragma once

#include "QuillmereKit/Async/ContinuousTimer.h"
#include "QuillmereKit/Scheduling/SchedulerClock.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace qm {

// The scheduler's clock on this computer. It sleeps on the continuous clock (CLOCK_BOOTTIME), so a
// wait does not stretch by the time the machine spent asleep, and it notices that time moved:
// - a wake from sleep, from logind's PrepareForSleep signal on the system bus;
// - the wall clock set either way by more than a few seconds, seen by comparing it with the
//   continuous clock each time the date is read (where there is no logind, as in a container,
//   this is how a wake shows too);
// - a change of the user's zone, from timedated's property change, from a watch on the folder of
//   /etc/localtime (the zone files are replaced, never edited in place), and by comparing the
//   zone each time it is read. The zone named by TZ wins over the system's (systemTimeZone()).
// Lives on the main thread.
class SystemSchedulerClock : public SchedulerClock {
    Q_OBJECT
public:
    // Where the desktop's signals come from; tests replace them.
    struct Sources {
        QDBusConnection systemBus = QDBusConnection::systemBus();
        QString zoneFolder = QStringLiteral("/etc");
        std::function<const date::time_zone*()> zone;              // default: systemTimeZone()
        std::shared_ptr<ContinuousTimer> timer;                      // default: ContinuousTimer::system()
        std::function<Instant()> wallClock;                          // default: instantNow()
    };
    // A wall clock that moves this much more or less than the continuous clock was set.
    static constexpr std::chrono::seconds jumpTolerance{5};

    SystemSchedulerClock();
    explicit SystemSchedulerClock(Sources sources);
    ~SystemSchedulerClock() override;

    Instant now() override;
    QCoro::Task<Result<void>> sleepUntil(Instant date, CancellationToken cancellation) override;
    const date::time_zone* timeZone() override;

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void timedatePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                   const QStringList& invalidated);

private:
    void watchZoneFolder();
    void readZoneEvents();
    void announceLater(void (SchedulerClock::*signal)());

    Sources m_sources;
    const date::time_zone* m_zone = nullptr; // as last read
    struct Reading {
        Instant wall;
        ContinuousTimer::TimePoint continuous;
    };
    std::optional<Reading> m_lastReading;
    int m_inotify = -1;
    QSocketNotifier* m_zoneEvents = nullptr;
};

} // namespace qm

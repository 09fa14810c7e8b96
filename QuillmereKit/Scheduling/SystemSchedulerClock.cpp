/*
 * Gives the scheduler the time and its waits, and reports through the inherited woke and
 * timeZoneChanged signals that the time or the zone moved. D-Bus and the inotify watch only hint
 * at a zone change: both lead into timeZone(), which compares against m_zone and announces a real
 * difference. A wake comes from logind, or from now() comparing how far the two clocks moved since
 * its last reading. Both signals leave through announceLater(), so they are emitted from the event
 * loop and not inside the call that noticed the change.
 */
#include "QuillmereKit/Scheduling/SystemSchedulerClock.h"

#include "QuillmereKit/Scheduling/SystemTimeZone.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace qm {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString timedateService = QStringLiteral("org.freedesktop.timedate1");

} // namespace

SystemSchedulerClock::SystemSchedulerClock() : SystemSchedulerClock(Sources{}) {}

SystemSchedulerClock::SystemSchedulerClock(Sources sources) : m_sources(std::move(sources))
{
    // Empty sources are filled in before the zone is read or a watch starts, so the other methods
    // call them without checking.
    if (!m_sources.zone)
        m_sources.zone = [] { return &systemTimeZone(); };
    if (!m_sources.timer)
        m_sources.timer = ContinuousTimer::system();
    if (!m_sources.wallClock)
        m_sources.wallClock = instantNow;
    // This first reading is the silent baseline for timeZone(); only a later difference is
    // announced.
    m_zone = m_sources.zone();

    // Without a system bus (or without these services) the connections simply never fire.
    m_sources.systemBus.connect(logindService, QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                this, SLOT(prepareForSleep(bool)));
    m_sources.systemBus.connect(timedateService, QStringLiteral("/org/freedesktop/timedate1"),
                                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                                this, SLOT(timedatePropertiesChanged(QString, QVariantMap, QStringList)));
    watchZoneFolder();
}

SystemSchedulerClock::~SystemSchedulerClock()
{
    // QtDBus finds the connection to remove by these arguments, so they must stay the same as in
    // the constructor's connect().
    m_sources.systemBus.disconnect(logindService, QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                   this, SLOT(prepareForSleep(bool)));
    m_sources.systemBus.disconnect(timedateService, QStringLiteral("/org/freedesktop/timedate1"),
                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"), this,
                                   SLOT(timedatePropertiesChanged(QString, QVariantMap, QStringList)));
    // The notifier must go before its descriptor is closed. Both steps do nothing when the watch
    // was never set up.
    delete m_zoneEvents;
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void SystemSchedulerClock::watchZoneFolder()
{
    // Non-blocking mode is what ends the loop in readZoneEvents(): once the queue is empty, read()
    // fails instead of stalling the thread.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return;
    const QByteArray folder = m_sources.zoneFolder.toLocal8Bit();
    // The folder is watched because a watch on the file itself would stay with the old inode after
    // a replacement. On failure the members return to their unset state, and the other ways of
    // noticing a zone change remain.
    if (::inotify_add_watch(m_inotify, folder.constData(),
                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return;
    }
    m_zoneEvents = new QSocketNotifier(m_inotify, QSocketNotifier::Read);
    connect(m_zoneEvents, &QSocketNotifier::activated, this, [this] { readZoneEvents(); });
}

void SystemSchedulerClock::readZoneEvents()
{
    // Only the two names that say which zone the system is in matter; the folder sees much else.
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool zoneFileChanged = false;
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        // Events vary in length: a fixed header, then event.len bytes of name padded with zeros.
        // With a 16-byte header and a len of 16, the next event starts 32 bytes on. strnlen()
        // drops the padding, which would otherwise make the name comparison fail.
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof(event));
            const std::string_view name(buffer.data() + offset + sizeof(event),
                                        ::strnlen(buffer.data() + offset + sizeof(event), event.len));
            if (name == "localtime" || name == "timezone")
                zoneFileChanged = true;
            offset += ssize_t(sizeof(inotify_event) + event.len);
        }
    }
    // Asked once after the queue is drained, so a burst of events costs one comparison.
    if (zoneFileChanged)
        timeZone();
}

Instant SystemSchedulerClock::now()
{
    const Instant wall = m_sources.wallClock();
    const auto continuous = m_sources.timer->now();
    // The first call has nothing to compare with. If the wall clock then moves 3610 s while the
    // continuous clock moves 10 s, the gap is 3600 s and woke is announced; a gap of exactly 5 s
    // is not.
    if (m_lastReading) {
        const auto wallMoved = wall - m_lastReading->wall;
        const auto continuousMoved = std::chrono::duration_cast<Instant::duration>(continuous - m_lastReading->continuous);
        const auto gap = wallMoved - continuousMoved;
        if (gap > jumpTolerance || gap < -jumpTolerance)
            announceLater(&SchedulerClock::woke);
    }
    // Replaced on each call, so one jump is announced once, and small drifts between readings do
    // not add up.
    m_lastReading = Reading{wall, continuous};
    return wall;
}

QCoro::Task<Result<void>> SystemSchedulerClock::sleepUntil(Instant date, CancellationToken cancellation)
{
    // The wait is measured on the continuous clock from the wall clock's distance to the date; a
    // wall clock set meanwhile is noticed at the next reading, and no wait lasts past a minute.
    const auto timer = m_sources.timer;
    // Reads the source directly and not through now(), so starting a wait neither moves the last
    // reading nor announces a wake.
    const auto left = date - m_sources.wallClock();
    if (left <= Instant::duration::zero()) {
        if (cancellation.isCancelled())
            co_return CancellationError{};
        co_return Result<void>{};
    }
    co_return co_await timer->sleepFor(std::chrono::duration_cast<ContinuousTimer::Duration>(left), cancellation);
}

const date::time_zone* SystemSchedulerClock::timeZone()
{
    const date::time_zone* zone = m_sources.zone();
    // A null zone keeps the last known one. m_zone is updated before the signal is queued, so
    // reading the zone again does not announce the same change twice.
    if (zone && zone != m_zone) {
        m_zone = zone;
        announceLater(&SchedulerClock::timeZoneChanged);
    }
    return m_zone;
}

void SystemSchedulerClock::prepareForSleep(bool sleeping)
{
    // logind sends true before the machine sleeps and false after it wakes.
    if (!sleeping)
        announceLater(&SchedulerClock::woke);
}

void SystemSchedulerClock::timedatePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList& invalidated)
{
    // The signal may carry the new value or only name the property as invalidated. Either will do,
    // because timeZone() reads the zone itself.
    if (interface == timedateService
        && (changed.contains(QStringLiteral("Timezone")) || invalidated.contains(QStringLiteral("Timezone"))))
        timeZone();
}

// The call is queued on this object, so Qt drops it if the clock is destroyed first.
void SystemSchedulerClock::announceLater(void (SchedulerClock::*signal)())
{
    // Never inside a caller's reading of the time: the scheduler answers a signal with more work.
    QMetaObject::invokeMethod(this, [this, signal] { Q_EMIT(this->*signal)(); }, Qt::QueuedConnection);
}

} // namespace qm

/*
 * Supplies a running time to animations and stops its timer when nobody can see them. Window
 * events, item changes and moves of ancestors queue a refresh, which works out whether the view is
 * visible; reschedule then starts or stops the timer, and tick publishes the time. The time is
 * always derived from the clock and the epoch, not summed up per tick, so late or missed ticks
 * cause no drift.
 */
#include "AuroraAnimation.h"

#include "SystemAppearance.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace qm::ui {

namespace {

double monotonicSeconds()
{
    // Starts on the first call and is then shared by all animations; each one takes its own epoch
    // from it.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

AuroraAnimation::AuroraAnimation(QQuickItem* parent)
    : QQuickItem(parent)
    , m_clock(monotonicSeconds)
    , m_epoch(monotonicSeconds())
{
    m_timer.setInterval(intervalMilliseconds);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AuroraAnimation::tick);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AuroraAnimation::refresh);
    connect(&SystemAppearance::instance(), &SystemAppearance::reduceMotionChanged, this, &AuroraAnimation::reschedule);
    reschedule();
}

AuroraAnimation::~AuroraAnimation()
{
    // QObject would drop these connections only in its own destructor, after this class's members
    // are gone. A signal arriving in between would run a slot on destroyed members.
    for (const QMetaObject::Connection& connection : std::as_const(m_ancestorConnections))
        QObject::disconnect(connection);
    if (m_window) {
        m_window->removeEventFilter(this);
        QObject::disconnect(m_window, nullptr, this, nullptr);
    }
}

void AuroraAnimation::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The epoch must come from the same clock as later readings, or their difference means
    // nothing.
    m_epoch = m_clock();
    reschedule();
}

bool AuroraAnimation::canBeSeen(Qt::ApplicationState state, const QWindow* window)
{
    return state == Qt::ApplicationActive && window && window->isVisible()
        && window->visibility() != QWindow::Minimized && window->visibility() != QWindow::Hidden
        && window->isExposed();
}

bool AuroraAnimation::inView(const QQuickItem* item)
{
    if (!item || !item->window() || !item->isVisible())
        return false;
    auto area = [](const QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); };
    // Everything is compared in scene coordinates. An item 100 high at y 580 in a window 600 high
    // keeps a strip of 20; a clipping ancestor that ends at y 500 leaves nothing of it, and the
    // answer is false.
    QRectF seen = area(item) & QRectF(0, 0, item->window()->width(), item->window()->height());
    for (const QQuickItem* ancestor = item->parentItem(); ancestor && !seen.isEmpty(); ancestor = ancestor->parentItem()) {
        if (ancestor->clip())
            seen &= area(ancestor);
    }
    return !seen.isEmpty();
}

void AuroraAnimation::attach(QQuickWindow* window)
{
    if (m_window) {
        m_window->removeEventFilter(this);
        QObject::disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::widthChanged, this, &AuroraAnimation::refreshSoon);
        connect(window, &QWindow::heightChanged, this, &AuroraAnimation::refreshSoon);
    }
    watchAncestors();
    // The first look happens once the window has settled, on the next turn of the event loop.
    refreshSoon();
    // The immediate look matters when the window is null: running turns false and the timer stops
    // without waiting for the event loop.
    refresh();
}

void AuroraAnimation::watchAncestors()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_ancestorConnections))
        QObject::disconnect(connection);
    m_ancestorConnections.clear();
    // Scrolling moves an ancestor (a Flickable's content item); any move, resize, clip or reparenting
    // up the chain may bring the view into sight or out of it.
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        m_ancestorConnections << connect(item, &QQuickItem::xChanged, this, &AuroraAnimation::refreshSoon)
                              << connect(item, &QQuickItem::yChanged, this, &AuroraAnimation::refreshSoon)
                              << connect(item, &QQuickItem::widthChanged, this, &AuroraAnimation::refreshSoon)
                              << connect(item, &QQuickItem::heightChanged, this, &AuroraAnimation::refreshSoon)
                              << connect(item, &QQuickItem::clipChanged, this, &AuroraAnimation::refreshSoon)
                              << connect(item, &QQuickItem::parentChanged, this, [this] {
                                     // A new parent means a different chain above that item, so
                                     // the whole list of connections is rebuilt.
                                     watchAncestors();
                                     refreshSoon();
                                 });
    }
}

void AuroraAnimation::refreshSoon()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change raised by its signals can queue another
            // one.
            m_refreshQueued = false;
            refresh();
        },
        Qt::QueuedConnection);
}

bool AuroraAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Close:
            // The filter sees an event before the window handles it, so the window's state is read
            // on a later turn. Returning false below lets the event go on to the window.
            refreshSoon();
            break;
        default: break;
        }
    }
    return false;
}

void AuroraAnimation::refresh()
{
    // The animated view is the item the clock is placed in.
    const bool running = canBeSeen(QGuiApplication::applicationState(), m_window)
                         && inView(parentItem() ? parentItem() : this);
    if (running != m_running) {
        // Must be set before reschedule(), which reads it to decide on the timer.
        m_running = running;
        Q_EMIT runningChanged();
    }
    reschedule();
}

void AuroraAnimation::reschedule()
{
    const bool reduceMotion = SystemAppearance::instance().reduceMotion();
    // An active timer is left alone: starting it again would restart its 50 ms interval, and
    // refreshes arriving faster than that, as during scrolling, would keep putting off the tick.
    const bool wasTicking = m_timer.isActive();
    if (reduceMotion || !m_running)
        m_timer.stop();
    else if (!wasTicking)
        m_timer.start();
    if (wasTicking != m_timer.isActive())
        Q_EMIT tickingChanged();
    // Publishes the time at once, so a resumed view does not wait for the first timeout and
    // reduced motion settles on 12 even with the timer stopped.
    tick();
}

void AuroraAnimation::tick()
{
    // With an epoch of 100 and a clock reading of 103.5 the time is 15.5.
    const double time = SystemAppearance::instance().reduceMotion() ? startTime : m_clock() - m_epoch + startTime;
    if (time == m_time)
        return;
    m_time = time;
    Q_EMIT timeChanged();
}

} // namespace qm::ui

namespace qm::ui {

// Not a connection to windowChanged: QQuickItem's destructor announces that change, and a virtual call
// from there no longer reaches this class.
void AuroraAnimation::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        attach(data.window);
    } else if (change == ItemParentHasChanged) {
        watchAncestors();
        refreshSoon();
    } else if (change == ItemVisibleHasChanged) {
        // Qt also reports this when an ancestor is hidden or shown, which is why watchAncestors()
        // does not connect to visibility.
        refreshSoon();
    }
}

} // namespace qm::ui

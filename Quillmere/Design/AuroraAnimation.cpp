#include "AuroraAnimation.h"

#include "SystemAppearance.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace qm::ui {

namespace {

double monotonicSeconds()
{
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
    if (m_window)
        m_window->removeEventFilter(this);
}

void AuroraAnimation::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_epoch = m_clock();
    reschedule();
}

bool AuroraAnimation::canBeSeen(Qt::ApplicationState state, const QWindow* window)
{
    return state == Qt::ApplicationActive && window && window->isVisible()
        && window->visibility() != QWindow::Minimized && window->visibility() != QWindow::Hidden
        && window->isExposed();
}

void AuroraAnimation::attach(QQuickWindow* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
    // The first look happens once the window has settled, on the next turn of the event loop.
    QMetaObject::invokeMethod(this, &AuroraAnimation::refresh, Qt::QueuedConnection);
    refresh();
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
            QMetaObject::invokeMethod(this, &AuroraAnimation::refresh, Qt::QueuedConnection);
            break;
        default: break;
        }
    }
    return false;
}

void AuroraAnimation::refresh()
{
    const bool running = canBeSeen(QGuiApplication::applicationState(), m_window);
    if (running != m_running) {
        m_running = running;
        Q_EMIT runningChanged();
    }
    reschedule();
}

void AuroraAnimation::reschedule()
{
    const bool reduceMotion = SystemAppearance::instance().reduceMotion();
    const bool wasTicking = m_timer.isActive();
    if (reduceMotion || !m_running)
        m_timer.stop();
    else if (!wasTicking)
        m_timer.start();
    if (wasTicking != m_timer.isActive())
        Q_EMIT tickingChanged();
    tick();
}

void AuroraAnimation::tick()
{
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
    if (change == ItemSceneChange)
        attach(data.window);
}

} // namespace qm::ui

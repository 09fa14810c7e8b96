#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQuickWindow;

namespace qm::ui {

// The one clock of the decorative animations (the aurora, the glowing mark). `time` starts at 12 s and
// counts seconds from the moment the animation was created, refreshed at most 20 times a second, and
// only while it can be seen: the application is active, the window is shown, not minimised and exposed,
// and the animated view (the item the clock is placed in) is visible with some of its area inside the
// window and inside every clipping item around it (a scrolled-away view in a Flickable cannot be seen).
// Otherwise, and whenever the user asked for reduced motion, no timer runs at all; under reduced
// motion the time stands at exactly 12. A resumed animation jumps to the current time, it does not
// continue where it paused. Place one inside the animated view.
class AuroraAnimation : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double time READ time NOTIFY timeChanged FINAL)
    // The window can be seen (the visibility probe's answer).
    Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)
    // The refresh timer is running.
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged FINAL)
public:
    static constexpr double startTime = 12;
    static constexpr int intervalMilliseconds = 50;

    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    explicit AuroraAnimation(QQuickItem* parent = nullptr);
    ~AuroraAnimation() override;

    double time() const { return m_time; }
    bool running() const { return m_running; }
    bool ticking() const { return m_timer.isActive(); }

    // For tests: read time from `clock` from now on (the epoch is taken from it again).
    void setClock(Clock clock);
    // Reads the clock once, as a timer tick would.
    Q_INVOKABLE void tick();

    // The visibility rule for the window, in its order of evaluation.
    static bool canBeSeen(Qt::ApplicationState state, const QWindow* window);
    // Whether some of `item` lies inside its window and every clipping ancestor, and it is visible.
    static bool inView(const QQuickItem* item);

Q_SIGNALS:
    void timeChanged();
    void runningChanged();
    void tickingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QQuickWindow* window);
    void refresh();
    // Refreshes once, on the next turn of the event loop, however many changes asked for it.
    void refreshSoon();
    void reschedule();
    // Follows the moves, sizes, clipping and visibility of the animated view and its ancestors.
    void watchAncestors();

    Clock m_clock;
    double m_epoch = 0;
    double m_time = startTime;
    bool m_running = false;
    QTimer m_timer;
    QPointer<QQuickWindow> m_window;
    QList<QMetaObject::Connection> m_ancestorConnections;
    bool m_refreshQueued = false;
};

} // namespace qm::ui

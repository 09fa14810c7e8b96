#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qm {

// Whether the transcript keeps itself at its end, and when it scrolls there. Only the user's own
// movements of the view (dragging, flicking, the wheel, the scroll bar, the keyboard) turn following
// off or on again, by where they leave the view: within `nearEnd` of the end it follows. Growth of the
// content never changes it, so the list view's estimate of rows it has not built yet (which changes as
// it builds them) cannot switch following off. A new turn, another chat and the way-back button turn
// following on.
class TranscriptFollower : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool follow READ follow NOTIFY followChanged FINAL)
    // True while the user holds the view (a drag or flick, a pressed scroll bar): no scroll is asked
    // for meanwhile, so the view never jumps under the pointer.
    Q_PROPERTY(bool userMoving READ userMoving WRITE setUserMoving NOTIFY userMovingChanged FINAL)

public:
    // Points of content below the visible area within which the view still counts as at the end.
    static constexpr double nearEnd = 40;

    explicit TranscriptFollower(QObject* parent = nullptr);

    bool follow() const { return m_follow; }
    bool userMoving() const { return m_userMoving; }
    void setUserMoving(bool moving);

    // The user moved the view and left `distanceFromEnd` points of content below the visible area.
    Q_INVOKABLE void userMoved(double distanceFromEnd);
    // The last message's text changed, or the content or the view changed size.
    Q_INVOKABLE void contentChanged();
    // The number of turns changed.
    Q_INVOKABLE void turnsChanged();
    // Another conversation is shown.
    Q_INVOKABLE void conversationReplaced();
    // The transcript is first shown.
    Q_INVOKABLE void shown();
    // The way-back button.
    Q_INVOKABLE void returnToEnd();

Q_SIGNALS:
    void followChanged();
    void userMovingChanged();
    // The view should bring its end into view.
    void scrollToEnd(bool animated);

private:
    void setFollow(bool follow);
    void requestEnd(bool animated);

    bool m_follow = true;
    bool m_userMoving = false;
};

} // namespace qm

/*
 * Turns view movements and content changes into a follow flag and scroll requests. Every request
 * passes through requestEnd(), which drops it while the user holds the view; a dropped request is
 * not kept for later.
 */
#include "TranscriptFollower.h"

namespace qm {

TranscriptFollower::TranscriptFollower(QObject* parent) : QObject(parent) {}

void TranscriptFollower::setFollow(bool follow)
{
    if (m_follow == follow)
        return;
    m_follow = follow;
    Q_EMIT followChanged();
}

void TranscriptFollower::setUserMoving(bool moving)
{
    if (m_userMoving == moving)
        return;
    m_userMoving = moving;
    Q_EMIT userMovingChanged();
}

void TranscriptFollower::requestEnd(bool animated)
{
    if (!m_userMoving)
        Q_EMIT scrollToEnd(animated);
}

// The limit itself counts: with nearEnd at 40, a distance of 40 follows and 41 does not.
void TranscriptFollower::userMoved(double distanceFromEnd) { setFollow(distanceFromEnd <= nearEnd); }

void TranscriptFollower::contentChanged()
{
    if (m_follow)
        requestEnd(false);
}

void TranscriptFollower::turnsChanged()
{
    setFollow(true);
    requestEnd(false);
}

void TranscriptFollower::conversationReplaced()
{
    setFollow(true);
    requestEnd(false);
}

void TranscriptFollower::shown() { requestEnd(false); }

void TranscriptFollower::returnToEnd()
{
    // The button is pressed, so no drag holds the view.
    setUserMoving(false);
    requestEnd(true);
    setFollow(true);
}

} // namespace qm

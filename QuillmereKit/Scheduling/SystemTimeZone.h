#pragma once

namespace date {
class time_zone;
}

namespace qm {

// The user's time zone as it is now: the zone named by TZ when it names one of the database, else
// the system's (/etc/localtime), else UTC. Read afresh on each call, so a change is followed.
const date::time_zone& systemTimeZone();

} // namespace qm

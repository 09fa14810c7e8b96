#!/usr/bin/python3
# Writes tests/data/cron-fires-dst.txt: the next and the most recent fire of a set of cron
# expressions at instants around every UTC-offset change of about 25 zones from 2001 to 2037.
#
# It is an oracle independent of the C++ searches: it walks every UTC minute of a window around each
# change, asks Python's own zoneinfo for the local wall time (and whether that wall time is a repeat),
# and keeps the minutes whose wall time matches the expression and is shown for the first time.
# No third-party cron code is used.
#
# Run it with Debian's /usr/bin/python3 (not a pyenv build): it needs zoneinfo on the system zone
# database in /usr/share/zoneinfo, the same files the C++ date/tz library reads. CI does not run it;
# the table it writes is committed.
#
#   /usr/bin/python3 tools/cron-golden/make_cron_fires.py > tests/data/cron-fires-dst.txt

import bisect
import datetime
import sys
import zoneinfo

ZONES = [
    "America/New_York", "America/Los_Angeles", "America/Chicago", "America/Sao_Paulo",
    "America/Santiago", "America/Havana", "America/St_Johns", "America/Asuncion",
    "America/Mexico_City", "America/Caracas", "Europe/London", "Europe/Berlin", "Europe/Dublin",
    "Europe/Moscow", "Europe/Chisinau", "Africa/Casablanca", "Africa/Cairo", "Asia/Tehran",
    "Asia/Amman", "Asia/Beirut", "Asia/Gaza", "Australia/Sydney", "Australia/Lord_Howe",
    "Pacific/Auckland", "Pacific/Chatham", "Pacific/Apia", "Antarctica/Troll",
]

# Dense and sparse shapes: every minute, quarter hours, the hours clocks skip or repeat, midnight
# (some zones change at midnight), a weekday range, a weekday alone (changes fall on Sundays), and
# both day fields restricted (either one matching).
EXPRESSIONS = [
    "* * * * *",
    "*/15 * * * *",
    "30 * * * *",
    "0 * * * *",
    "30 2 * * *",
    "30 1 * * *",
    "0 0 * * *",
    "59 23 * * *",
    "0,30 0-3 * * *",
    "0 12 * * MON-FRI",
    "15 2 * * 0",
    "0 3 1,15 * SUN",
]

# Where the searches start, in seconds from the change.
ANCHORS = [-3601, -60, -1, 0, 1799, 3600]
WINDOW = 8 * 86400
START = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
END = datetime.datetime(2038, 1, 1, tzinfo=datetime.timezone.utc)

MONTHS = {n: i + 1 for i, n in enumerate("JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC".split())}
DAYS = {n: i for i, n in enumerate("SUN MON TUE WED THU FRI SAT".split())}


def field(text, low, high, names=None, sunday=False):
    """The value set of one field (the subset of cron syntax the expressions above use)."""
    values = set()
    for item in text.split(","):
        base, _, step = item.partition("/")
        step = int(step) if step else 1

        def value(token):
            return names[token.upper()] if names and token.upper() in names else int(token)

        if base == "*":
            first, last = low, high
        elif "-" in base:
            a, b = base.split("-")
            first, last = value(a), value(b)
        else:
            first = value(base)
            last = high if step != 1 or "/" in item else first
        values.update(range(first, last + 1, step))
    if sunday and 7 in values:
        values.discard(7)
        values.add(0)
    return values, text == "*"


def matcher(expression):
    minute, hour, dom, month, dow = expression.split()
    minutes, _ = field(minute, 0, 59)
    hours, _ = field(hour, 0, 23)
    days, any_day = field(dom, 1, 31)
    months, _ = field(month, 1, 12, MONTHS)
    weekdays, any_weekday = field(dow, 0, 7, DAYS, sunday=True)

    def matches(wall):
        if wall.minute not in minutes or wall.hour not in hours or wall.month not in months:
            return False
        day_ok = wall.day in days
        weekday_ok = (wall.weekday() + 1) % 7 in weekdays
        if any_day and any_weekday:
            return True
        if any_weekday:
            return day_ok
        if any_day:
            return weekday_ok
        return day_ok or weekday_ok

    return matches


def offset_at(zone, ts):
    return datetime.datetime.fromtimestamp(ts, zone).utcoffset()


def changes(zone):
    """Every instant (UTC seconds) at which the zone's UTC offset changes."""
    found = []
    ts = int(START.timestamp())
    end = int(END.timestamp())
    previous = offset_at(zone, ts)
    while ts < end:
        following = ts + 3600
        offset = offset_at(zone, following)
        if offset != previous:
            low, high = ts, following  # the change lies in (low, high]
            while high - low > 1:
                middle = (low + high) // 2
                if offset_at(zone, middle) == previous:
                    low = middle
                else:
                    high = middle
            found.append(high)
            previous = offset
        ts = following
    return found


def main():
    # zoneinfo marks the second showing of a repeated wall time with fold=1.
    ny = zoneinfo.ZoneInfo("America/New_York")
    assert datetime.datetime.fromtimestamp(1762061400, ny).fold == 0  # 2025-11-02 01:30 EDT
    assert datetime.datetime.fromtimestamp(1762065000, ny).fold == 1  # 2025-11-02 01:30 EST

    matchers = [matcher(e) for e in EXPRESSIONS]
    out = sys.stdout
    out.write("# Next and most recent cron fires around UTC-offset changes, 2001-2037.\n")
    out.write("# Written by tools/cron-golden/make_cron_fires.py from zoneinfo on tzdata; do not edit.\n")
    out.write("# Z <index> <zone>; T <zone index> <offset at the start> and per change <Unix seconds>:<offset after>\n")
    out.write("# (the zone data the table was written from: a system whose data differs for a zone skips its rows);\n")
    out.write("# E <index> <expression>; then rows:\n")
    out.write("# <zone index> <anchor, Unix seconds> and per expression <next - anchor> <anchor - most recent>\n")
    out.write("# (seconds; '-' where the window around the change holds no answer).\n")
    for i, name in enumerate(ZONES):
        out.write(f"Z {i} {name}\n")
    for i, name in enumerate(ZONES):
        zone = zoneinfo.ZoneInfo(name)
        timeline = [str(int(offset_at(zone, int(START.timestamp())).total_seconds()))]
        timeline += [f"{change}:{int(offset_at(zone, change).total_seconds())}" for change in changes(zone)]
        out.write(f"T {i} {' '.join(timeline)}\n")
    for i, expression in enumerate(EXPRESSIONS):
        out.write(f"E {i} {expression}\n")

    for zone_index, name in enumerate(ZONES):
        zone = zoneinfo.ZoneInfo(name)
        for change in changes(zone):
            first = (change - WINDOW) // 60 * 60
            last = change + WINDOW
            fires = [[] for _ in EXPRESSIONS]
            for ts in range(first, last + 1, 60):
                wall = datetime.datetime.fromtimestamp(ts, zone)
                assert wall.second == 0, f"{name} has an offset with seconds"
                if wall.fold == 1:
                    continue  # a repeated wall time fires only at its first showing
                for k, matches in enumerate(matchers):
                    if matches(wall):
                        fires[k].append(ts)
            for delta in ANCHORS:
                anchor = change + delta
                cells = []
                for k in range(len(EXPRESSIONS)):
                    times = fires[k]
                    after = bisect.bisect_right(times, anchor)
                    cells.append(str(times[after] - anchor) if after < len(times) else "-")
                    at_or_before = bisect.bisect_right(times, anchor) - 1
                    cells.append(str(anchor - times[at_or_before]) if at_or_before >= 0 else "-")
                out.write(f"{zone_index} {anchor} {' '.join(cells)}\n")


if __name__ == "__main__":
    main()

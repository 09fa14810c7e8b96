#include "QuillmereKit/Scheduling/CronExpression.h"

#include "QuillmereKit/Support/Utf8.h"

#include <date/tz.h>

#include <array>
#include <bit>
#include <limits>
#include <optional>

namespace qm {

std::string CronError::description() const
{
    if (kind == noNextFire)
        return "This schedule has no upcoming date.";
    return message;
}

namespace {

constexpr std::string_view fiveFieldsSentence = "Enter five fields: minute, hour, day, month, weekday.";

std::string fieldSentence(std::string_view label)
{
    return "Invalid " + std::string(label) + " field in schedule.";
}

const std::vector<CronField::Name>& monthNames()
{
    static const std::vector<CronField::Name> names = {
        {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4},  {"MAY", 5},  {"JUN", 6},
        {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12}};
    return names;
}

const std::vector<CronField::Name>& weekdayNames()
{
    static const std::vector<CronField::Name> names = {{"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3},
                                                       {"THU", 4}, {"FRI", 5}, {"SAT", 6}};
    return names;
}

bool isAsciiDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal ASCII digits (leading zeros allowed) that fit a signed 64-bit integer.
std::optional<std::int64_t> decimal(std::string_view text)
{
    if (!isAsciiDigits(text))
        return std::nullopt;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        const int digit = c - '0';
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The token upper-cased as Unicode's default case mapping would for the names' letters: ASCII
// letters, and the two other letters whose capitals are ASCII (dotless i and long s). Anything
// else cannot spell a name.
std::optional<std::string> upperCasedName(std::string_view token)
{
    if (token.size() > 8)
        return std::nullopt;
    std::string upper;
    std::size_t i = 0;
    while (i < token.size()) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c < 0x80) {
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
            ++i;
        } else if (token.substr(i, 2) == "\xC4\xB1") { // U+0131
            upper += 'I';
            i += 2;
        } else if (token.substr(i, 2) == "\xC5\xBF") { // U+017F
            upper += 'S';
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return upper;
}

std::size_t countOf(std::string_view text, char c)
{
    std::size_t count = 0;
    for (char each : text)
        count += each == c;
    return count;
}

// Splits at every Unicode white-space character; runs of them count as one separator. Nullopt for
// text that is not UTF-8.
std::optional<std::vector<std::string_view>> splitAtWhiteSpace(std::string_view text)
{
    const auto codePoints = utf8::decode(text);
    if (!codePoints)
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t byte = 0;
    std::size_t fieldStart = std::string_view::npos;
    for (char32_t codePoint : *codePoints) {
        const std::size_t length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (utf8::isWhiteSpaceOrNewline(codePoint)) {
            if (fieldStart != std::string_view::npos)
                fields.push_back(text.substr(fieldStart, byte - fieldStart));
            fieldStart = std::string_view::npos;
        } else if (fieldStart == std::string_view::npos) {
            fieldStart = byte;
        }
        byte += length;
    }
    if (fieldStart != std::string_view::npos)
        fields.push_back(text.substr(fieldStart));
    return fields;
}

} // namespace

Result<CronField> CronField::parse(std::string_view text, Range range, std::string_view label,
                                   const std::vector<Name>& names, bool sundayAlias)
{
    const CronError failure = CronError::invalid(fieldSentence(label));
    const auto number = [&](std::string_view token) -> std::optional<std::int64_t> {
        if (!names.empty()) {
            if (const auto upper = upperCasedName(token)) {
                for (const Name& name : names) {
                    if (name.name == *upper)
                        return name.value;
                }
            }
        }
        const auto value = decimal(token);
        if (!value || *value < range.low || *value > range.high)
            return std::nullopt;
        return value;
    };

    CronField field;
    std::size_t itemStart = 0;
    while (true) {
        const std::size_t comma = text.find(',', itemStart);
        const std::string_view item = text.substr(itemStart, comma == std::string_view::npos ? std::string_view::npos
                                                                                              : comma - itemStart);
        if (item.empty() || countOf(item, '/') > 1)
            return failure;

        const std::size_t slash = item.find('/');
        const std::string_view base = item.substr(0, slash);
        std::int64_t step = 1;
        if (slash != std::string_view::npos) {
            const auto parsedStep = decimal(item.substr(slash + 1));
            if (!parsedStep || *parsedStep < 1)
                return failure;
            step = *parsedStep;
        }

        std::int64_t first = range.low;
        std::int64_t last = range.high;
        if (base != "*") {
            if (countOf(base, '-') > 1)
                return failure;
            const std::size_t dash = base.find('-');
            if (dash != std::string_view::npos) {
                const auto low = number(base.substr(0, dash));
                if (!low)
                    return failure;
                const auto high = number(base.substr(dash + 1));
                if (!high || *high < *low)
                    return failure;
                first = *low;
                last = *high;
            } else {
                const auto value = number(base);
                if (!value)
                    return failure;
                first = *value;
                last = slash == std::string_view::npos ? *value : range.high;
            }
        }

        // `last - value` never overflows (value <= last), so neither does a step near the 64-bit maximum.
        for (std::int64_t value = first;; value += step) {
            const std::int64_t stored = (sundayAlias && value == 7) ? 0 : value;
            field.m_bits |= std::uint64_t{1} << stored;
            if (last - value < step)
                break;
        }

        if (comma == std::string_view::npos)
            break;
        itemStart = comma + 1;
    }
    if (field.m_bits == 0)
        return failure;
    field.m_unrestricted = text == "*";
    return field;
}

std::vector<std::int64_t> CronField::values() const
{
    std::vector<std::int64_t> result;
    for (std::uint64_t rest = m_bits; rest != 0; rest &= rest - 1)
        result.push_back(std::countr_zero(rest));
    return result;
}

std::size_t CronField::count() const
{
    return static_cast<std::size_t>(std::popcount(m_bits));
}

Result<CronExpression> CronExpression::parse(std::string_view text)
{
    const CronError fiveFields = CronError::invalid(std::string(fiveFieldsSentence));
    if (text.size() > maxTextBytes)
        return fiveFields;
    const auto fields = splitAtWhiteSpace(text);
    if (!fields || fields->size() != 5)
        return fiveFields;

    CronExpression expression;
    QM_TRY(expression.m_minute, CronField::parse((*fields)[0], {0, 59}, "minute", {}, false));
    QM_TRY(expression.m_hour, CronField::parse((*fields)[1], {0, 23}, "hour", {}, false));
    QM_TRY(expression.m_dayOfMonth, CronField::parse((*fields)[2], {1, 31}, "day of month", {}, false));
    QM_TRY(expression.m_month, CronField::parse((*fields)[3], {1, 12}, "month", monthNames(), false));
    QM_TRY(expression.m_dayOfWeek, CronField::parse((*fields)[4], {0, 7}, "weekday", weekdayNames(), true));
    for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i > 0)
            expression.m_expression += ' ';
        expression.m_expression += (*fields)[i];
    }
    return expression;
}

Result<CronExpression> CronExpression::fromJson(const Json& value)
{
    QM_TRY(const std::string text, readString(value, "cron"));
    return parse(text);
}

// ---- Fire searches ---------------------------------------------------------------------------

namespace {

using std::chrono::seconds;
using SysSeconds = date::sys_seconds;
using LocalSeconds = date::local_seconds;

// Instants the calendar arithmetic handles with room for the eight-year window (years about -5900 to 9900).
constexpr std::int64_t maxSearchSecondsFromEpoch = 250'000'000'000;
// Every UTC offset lies within -12 h ... +14 h, so no instant further than this from a day can show
// one of its local times.
constexpr seconds offsetSpread{27 * 3600};

// The day test for a day whose month is allowed.
bool dayMatches(const CronExpression& cron, date::local_days day, const date::year_month_day& ymd)
{
    const bool dayOK = cron.dayOfMonth().contains(static_cast<unsigned>(ymd.day()));
    const bool weekdayOK = cron.dayOfWeek().contains(date::weekday{day}.c_encoding());
    const bool anyDay = cron.dayOfMonth().unrestricted();
    const bool anyWeekday = cron.dayOfWeek().unrestricted();
    if (anyDay && anyWeekday)
        return true;
    if (anyWeekday)
        return dayOK;
    if (anyDay)
        return weekdayOK;
    return dayOK || weekdayOK;
}

// How a day's local times map to instants: through the zone's periods (spans of one UTC offset)
// that can show any of them. A local time L is shown at L - offset for each period holding that
// instant; the first such period gives the earliest instant, and none means the zone skips L.
// Most days lie inside one period.
class DayClock {
public:
    DayClock(const date::time_zone& zone, date::local_days day) : m_day(day)
    {
        const SysSeconds dayStart{LocalSeconds{day}.time_since_epoch()};
        SysSeconds from = dayStart - offsetSpread;
        const SysSeconds until = dayStart + date::days{1} + offsetSpread;
        while (m_periodCount < m_periods.size()) {
            const date::sys_info info = zone.get_info(from);
            m_periods[m_periodCount++] = {info.begin, info.end, info.offset};
            m_minOffset = m_periodCount == 1 ? info.offset : std::min(m_minOffset, info.offset);
            m_maxOffset = m_periodCount == 1 ? info.offset : std::max(m_maxOffset, info.offset);
            if (info.end >= until)
                break;
            from = info.end;
        }
        // Transitions are months apart in every zone; more than four within three days would be a
        // broken zone file, whose extra periods are then not consulted.
    }

    // Bounds of the instants that can show any minute of this local hour.
    SysSeconds earliestInHour(int hour) const { return hourStart(hour) - m_maxOffset; }
    SysSeconds latestInHour(int hour) const
    {
        return hourStart(hour) + std::chrono::minutes{59} - m_minOffset;
    }

    // The earliest instant showing this local time on this day; none where the zone skips it.
    std::optional<SysSeconds> candidate(int hour, int minute) const
    {
        const LocalSeconds local = LocalSeconds{m_day} + std::chrono::hours{hour} + std::chrono::minutes{minute};
        for (std::size_t i = 0; i < m_periodCount; ++i) {
            const Period& period = m_periods[i];
            const SysSeconds instant{local.time_since_epoch() - period.offset};
            if (period.begin <= instant && instant < period.end)
                return instant;
        }
        return std::nullopt;
    }

private:
    SysSeconds hourStart(int hour) const
    {
        return SysSeconds{(LocalSeconds{m_day} + std::chrono::hours{hour}).time_since_epoch()};
    }

    struct Period {
        SysSeconds begin;
        SysSeconds end;
        seconds offset;
    };
    date::local_days m_day;
    std::array<Period, 4> m_periods{};
    std::size_t m_periodCount = 0;
    seconds m_minOffset{0};
    seconds m_maxOffset{0};
};

int lowestBit(std::uint64_t bits) { return std::countr_zero(bits); }
int highestBit(std::uint64_t bits) { return 63 - std::countl_zero(bits); }

Instant toInstant(SysSeconds time)
{
    return Instant{std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch())};
}

std::optional<date::local_days> shiftedYears(date::local_days day, int years)
{
    const date::year_month_day ymd{day};
    const date::year year = ymd.year() + date::years{years};
    if (!year.ok() || !ymd.ok())
        return std::nullopt;
    const date::year_month_day shifted{year, ymd.month(), ymd.day()};
    if (shifted.ok())
        return date::local_days{shifted};
    // 29 February in a common year: the last day of that February.
    return date::local_days{date::year_month_day_last{year, date::month_day_last{ymd.month()}}};
}

// Whether some month of the schedule has one of its days of the month (February counting 29). A
// schedule such as "0 0 31 2 *" has none, and a walk through the years would only confirm it day by
// day. With a weekday field as well, a matching weekday is enough, so only the day alone is checked.
bool daysExist(const CronExpression& cron)
{
    if (cron.dayOfMonth().unrestricted() || !cron.dayOfWeek().unrestricted())
        return true;
    static constexpr unsigned longest[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned month = 1; month <= 12; ++month) {
        if (!cron.month().contains(month))
            continue;
        for (unsigned day = 1; day <= longest[month - 1]; ++day) {
            if (cron.dayOfMonth().contains(day))
                return true;
        }
    }
    return false;
}

bool searchable(Instant instant)
{
    const auto secondsFromEpoch = std::chrono::floor<seconds>(instant).time_since_epoch().count();
    return secondsFromEpoch >= -maxSearchSecondsFromEpoch && secondsFromEpoch <= maxSearchSecondsFromEpoch;
}

} // namespace

Result<Instant> CronExpression::nextFire(Instant after, const date::time_zone& zone) const
{
    if (!searchable(after) || !daysExist(*this))
        return CronError::noUpcomingDate();
    const SysSeconds afterSeconds = std::chrono::floor<seconds>(after);
    const LocalSeconds localAfter = zone.to_local(afterSeconds);
    const date::local_days firstDay = std::chrono::floor<date::days>(localAfter);
    const auto limit = shiftedYears(firstDay, searchYears);
    if (!limit)
        return CronError::noUpcomingDate();
    for (date::local_days day = firstDay; day <= *limit; day += date::days{1}) {
        const date::year_month_day ymd{day};
        if (!m_month.contains(static_cast<unsigned>(ymd.month()))) {
            // No day of this month matches: on to its last day, then the first of the next.
            day = date::local_days{date::year_month_day_last{ymd.year(), date::month_day_last{ymd.month()}}};
            continue;
        }
        if (!dayMatches(*this, day, ymd))
            continue;
        const DayClock clock(zone, day);
        for (std::uint64_t hours = m_hour.bits(); hours != 0; hours &= hours - 1) {
            const int hour = lowestBit(hours);
            if (toInstant(clock.latestInHour(hour)) <= after)
                continue; // no minute of this hour can be later
            for (std::uint64_t minutes = m_minute.bits(); minutes != 0; minutes &= minutes - 1) {
                const auto fire = clock.candidate(hour, lowestBit(minutes));
                if (fire && toInstant(*fire) > after)
                    return toInstant(*fire);
            }
        }
    }
    return CronError::noUpcomingDate();
}

Result<Instant> CronExpression::mostRecentFire(Instant onOrBefore, const date::time_zone& zone) const
{
    if (!searchable(onOrBefore) || !daysExist(*this))
        return CronError::noUpcomingDate();
    const SysSeconds beforeSeconds = std::chrono::floor<seconds>(onOrBefore);
    const LocalSeconds localBefore = zone.to_local(beforeSeconds);
    const date::local_days firstDay = std::chrono::floor<date::days>(localBefore);
    const auto limit = shiftedYears(firstDay, -searchYears);
    if (!limit)
        return CronError::noUpcomingDate();

    // Where clocks go back across midnight, the next day's first minutes are shown before the
    // instant although its own local day is the earlier one: the walk starts a day later.
    for (date::local_days day = firstDay + date::days{1}; day >= *limit; day -= date::days{1}) {
        const date::year_month_day ymd{day};
        if (!m_month.contains(static_cast<unsigned>(ymd.month()))) {
            // No day of this month matches: back to its first day, then the last of the month before.
            day = date::local_days{ymd.year() / ymd.month() / 1};
            continue;
        }
        if (!dayMatches(*this, day, ymd))
            continue;
        const DayClock clock(zone, day);
        for (std::uint64_t hours = m_hour.bits(); hours != 0; hours &= ~(std::uint64_t{1} << highestBit(hours))) {
            const int hour = highestBit(hours);
            if (toInstant(clock.earliestInHour(hour)) > onOrBefore)
                continue; // every minute of this hour is still to come
            for (std::uint64_t minutes = m_minute.bits(); minutes != 0;
                 minutes &= ~(std::uint64_t{1} << highestBit(minutes))) {
                const auto fire = clock.candidate(hour, highestBit(minutes));
                if (fire && toInstant(*fire) <= onOrBefore)
                    return toInstant(*fire);
            }
        }
    }
    return CronError::noUpcomingDate();
}

} // namespace qm

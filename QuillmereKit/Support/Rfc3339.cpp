/*
 * Turns a strict date-time text into a system clock instant, or nothing at the first departure
 * from the form. A cursor walks the text once from left to right while parse reads the date, time,
 * optional fraction and offset in that order, then insists that nothing is left over. Only after
 * that are the fields range-checked as a calendar date and time and combined into clock ticks.
 */
#include "QuillmereKit/Support/Rfc3339.h"

#include <date/date.h>

#include <cstdint>

namespace qm::rfc3339 {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    // On a mismatch the position stays put, which lets parse try 'Z', then '+', then '-' on the
    // same character.
    bool expect(char c)
    {
        if (!peek(c))
            return false;
        ++m_pos;
        return true;
    }

    // Exactly `count` ASCII digits.
    bool digits(int count, int& value)
    {
        // A failure part way leaves the position and `value` half advanced; parse gives up at once
        // in that case, so nothing has to be rewound.
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9')
                return false;
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        return true;
    }

    // One or more digits, read as nanoseconds; digits past the ninth only have to be digits.
    bool fraction(std::int64_t& nanoseconds)
    {
        nanoseconds = 0;
        int count = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            if (count < 9)
                nanoseconds = nanoseconds * 10 + (m_text[m_pos] - '0');
            ++count;
            ++m_pos;
        }
        // Scales a short fraction up to nine digits: ".5" reads as 5 with count 1, and eight
        // multiplications give 500000000.
        for (int i = count; i < 9; ++i)
            nanoseconds *= 10;
        return count > 0;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

std::optional<TimePoint> parse(std::string_view text, Fraction fraction)
{
    Cursor cursor(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!cursor.digits(4, year) || !cursor.expect('-') || !cursor.digits(2, month) || !cursor.expect('-')
        || !cursor.digits(2, day) || !cursor.expect('T') || !cursor.digits(2, hour) || !cursor.expect(':')
        || !cursor.digits(2, minute) || !cursor.expect(':') || !cursor.digits(2, second))
        return std::nullopt;

    std::int64_t fractionNanos = 0;
    // When a fraction is forbidden, a '.' is left unread and then fails below, being neither 'Z'
    // nor a sign.
    if (fraction == Fraction::required) {
        if (!cursor.expect('.') || !cursor.fraction(fractionNanos))
            return std::nullopt;
    }

    int offsetMinutes = 0;
    if (cursor.expect('Z')) {
        offsetMinutes = 0;
    } else {
        int sign = 0;
        if (cursor.expect('+'))
            sign = 1;
        else if (cursor.expect('-'))
            sign = -1;
        else
            return std::nullopt;
        int offsetHours = 0, offsetMins = 0;
        if (!cursor.digits(2, offsetHours) || !cursor.expect(':') || !cursor.digits(2, offsetMins))
            return std::nullopt;
        if (offsetHours > 23 || offsetMins > 59)
            return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetMins);
    }
    if (!cursor.atEnd())
        return std::nullopt;

    const date::year_month_day date{date::year{year}, date::month{static_cast<unsigned>(month)},
                                    date::day{static_cast<unsigned>(day)}};
    // Two digits can spell up to 99, so ranges are tested here; date.ok() also knows month lengths
    // and leap years, and second 60 is refused.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    // Whole seconds first: every year 0000-9999 fits easily. The clock counts nanoseconds in 64 bits
    // (about 1677-2262), so an instant outside its range is refused rather than wrapped.
    using namespace std::chrono;
    using Duration = TimePoint::duration;
    static_assert(Duration::period::num == 1, "the clock ticks a whole fraction of a second");
    // Local time minus its offset gives UTC: 1970-01-02T01:30:00+01:30 is 1 * 86400 + 5400 - 90 *
    // 60 = 86400 seconds. The days are widened to 64 bits before multiplying.
    const std::int64_t wholeSeconds = std::int64_t(date::sys_days{date}.time_since_epoch().count()) * 86'400
        + hour * 3'600 + minute * 60 + second - std::int64_t(offsetMinutes) * 60;
    // 128-bit ticks: the whole seconds of the first instant alone are below the clock's minimum,
    // which its fraction brings back into range.
    const __int128 ticks = __int128(wholeSeconds) * Duration::period::den
        + duration_cast<Duration>(nanoseconds{fractionNanos}).count();
    // Compared while still 128 bits wide, so the narrowing cast below cannot lose anything.
    if (ticks < Duration::min().count() || ticks > Duration::max().count())
        return std::nullopt;
    return TimePoint{Duration{static_cast<Duration::rep>(ticks)}};
}

std::optional<TimePoint> parseInternetDateTime(std::string_view text)
{
    // At most one of the two attempts can succeed, because a text either has a fraction or has
    // none.
    if (auto withFraction = parse(text, Fraction::required))
        return withFraction;
    return parse(text, Fraction::forbidden);
}

} // namespace qm::rfc3339

#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace date {
class time_zone;
}

namespace qm {

// The failures of cron parsing and of the fire searches. Task validation and record decoding pass
// them on unchanged.
struct CronError {
    enum Kind { invalidExpression, noNextFire };
    Kind kind;
    std::string message; // the sentence of an invalid expression; empty for noNextFire

    static CronError invalid(std::string sentence) { return {invalidExpression, std::move(sentence)}; }
    static CronError noUpcomingDate() { return {noNextFire, {}}; }

    std::string description() const;
    friend bool operator==(const CronError&, const CronError&) = default;
};

// One of the five fields: the values it allows (weekday 7 already stored as 0), and whether its
// whole text was "*". Every range fits in 0...63, so the set is a bit mask.
class CronField {
public:
    struct Range {
        std::int64_t low;
        std::int64_t high;
    };
    struct Name {
        std::string_view name; // upper case
        std::int64_t value;
    };

    // Parses one field: a comma-separated list of items, each "*", a value or "N-M", optionally
    // followed by "/step". Names (case-insensitive) stand for values where `names` has them.
    static Result<CronField> parse(std::string_view text, Range range, std::string_view label,
                                   const std::vector<Name>& names, bool sundayAlias);

    bool contains(std::int64_t value) const { return value >= 0 && value < 64 && (m_bits >> value) & 1u; }
    // The allowed values in ascending order.
    std::vector<std::int64_t> values() const;
    std::size_t count() const;
    bool unrestricted() const { return m_unrestricted; }
    std::uint64_t bits() const { return m_bits; }

    friend bool operator==(const CronField&, const CronField&) = default;

private:
    std::uint64_t m_bits = 0;
    bool m_unrestricted = false;
};

// A parsed five-field schedule (minute, hour, day of month, month, weekday), kept as its normalised
// text: the five field texts as typed, joined by one space. Fires fall on whole local minutes.
class CronExpression {
public:
    static constexpr std::size_t maxTextBytes = 4096;
    // Each search walks at most this many calendar years of days from the day of its instant.
    static constexpr int searchYears = 8;

    static Result<CronExpression> parse(std::string_view text);

    const std::string& expression() const { return m_expression; }
    const CronField& minute() const { return m_minute; }
    const CronField& hour() const { return m_hour; }
    const CronField& dayOfMonth() const { return m_dayOfMonth; }
    const CronField& month() const { return m_month; }
    const CronField& dayOfWeek() const { return m_dayOfWeek; }

    // The earliest fire strictly after `after`, in `zone`. A local minute the zone skips never fires;
    // one it repeats fires once, at its earlier instant. CronError::noNextFire when none lies within
    // the window.
    Result<Instant> nextFire(Instant after, const date::time_zone& zone) const;
    // The latest fire at or before `onOrBefore`, with the same rules.
    Result<Instant> mostRecentFire(Instant onOrBefore, const date::time_zone& zone) const;

    // One short English phrase for the schedule lists ("Every weekday at 9:00 AM"); see SchedulePreset.
    std::string humanDescription() const;

    // The stored form is one JSON string holding the normalised text; reading parses it again and
    // fails with the parser's own CronError.
    Json toJson() const { return Json(m_expression); }
    static Result<CronExpression> fromJson(const Json& value);

    friend bool operator==(const CronExpression&, const CronExpression&) = default;

private:
    CronExpression() = default;

    std::string m_expression;
    CronField m_minute;
    CronField m_hour;
    CronField m_dayOfMonth;
    CronField m_month;
    CronField m_dayOfWeek;
};

} // namespace qm

#pragma once

#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Support/Result.h"

#include <cstdint>
#include <string>

namespace qm {

// The simple shapes most schedules take, recognised in a parsed expression and written back as
// expression text; everything else is a custom expression held as its text. Weekdays are numbered
// as in cron (0 = Sunday ... 6 = Saturday).
struct SchedulePreset {
    enum class Kind { hourly, daily, weekdays, weekly, custom };

    Kind kind = Kind::custom;
    std::int64_t day = 0;    // weekly only
    std::int64_t hour = 0;   // daily, weekdays, weekly
    std::int64_t minute = 0; // all but custom
    std::string custom;      // custom only

    static SchedulePreset hourly(std::int64_t minute) { return {Kind::hourly, 0, 0, minute, {}}; }
    static SchedulePreset daily(std::int64_t hour, std::int64_t minute) { return {Kind::daily, 0, hour, minute, {}}; }
    static SchedulePreset weekdays(std::int64_t hour, std::int64_t minute)
    {
        return {Kind::weekdays, 0, hour, minute, {}};
    }
    static SchedulePreset weekly(std::int64_t day, std::int64_t hour, std::int64_t minute)
    {
        return {Kind::weekly, day, hour, minute, {}};
    }
    static SchedulePreset customExpression(std::string text) { return {Kind::custom, 0, 0, 0, std::move(text)}; }

    // The preset whose shape the expression has, judged by its value sets (0 9 * * 1-5 and
    // 0 9 * * MON-FRI are both weekdays); custom with its normalised text otherwise.
    static SchedulePreset recognise(const CronExpression& cron);

    // The expression text ("m h * * MON-FRI" ...) parsed; a CronError of the parser, unchanged, for
    // numbers out of range. Nothing is clamped.
    Result<CronExpression> cronExpression() const;
    std::string expressionText() const;

    friend bool operator==(const SchedulePreset&, const SchedulePreset&) = default;
};

// "Sunday" ... "Saturday", by cron weekday; empty outside 0...6.
std::string_view weekdayDisplayName(std::int64_t day);

} // namespace qm

/*
 * Maps a parsed cron expression to one of a few simple shapes and back, and words schedules in
 * English. Recognition looks at the value sets of the fields, so differently typed expressions can
 * land on the same preset. The way back writes expression text and sends it through the parser,
 * which alone judges the numbers. The English description runs recognition first and words the
 * shape it finds, falling back to the normalised text.
 */
#include "QuillmereKit/Scheduling/SchedulePreset.h"

#include <array>
#include <cstdio>

namespace qm {

SchedulePreset SchedulePreset::recognise(const CronExpression& cron)
{
    const bool single = cron.minute().count() == 1;
    if (!cron.month().unrestricted() || !cron.dayOfMonth().unrestricted() || !single)
        return customExpression(cron.expression());
    const std::int64_t minute = cron.minute().values().front();
    // "5 * * * *" becomes hourly(5); with a restricted weekday, as in "5 * * * 1", the 24 allowed
    // hours fail the next test and it stays custom.
    if (cron.hour().unrestricted() && cron.dayOfWeek().unrestricted())
        return hourly(minute);
    if (cron.hour().count() != 1)
        return customExpression(cron.expression());
    const std::int64_t hour = cron.hour().values().front();
    if (cron.dayOfWeek().unrestricted())
        return daily(hour, minute);
    // Bits 1 to 5 are set (2 + 4 + 8 + 16 + 32 = 62); bit 0, Sunday, and bit 6, Saturday, must be
    // clear.
    constexpr std::uint64_t mondayToFriday = 0b111110;
    if (cron.dayOfWeek().bits() == mondayToFriday)
        return weekdays(hour, minute);
    if (cron.dayOfWeek().count() == 1)
        return weekly(cron.dayOfWeek().values().front(), hour, minute);
    return customExpression(cron.expression());
}

// Writes the numbers without checking them: hour 25 gives "0 25 * * *", which cronExpression()
// then hands to the parser to refuse.
std::string SchedulePreset::expressionText() const
{
    const std::string m = std::to_string(minute);
    const std::string h = std::to_string(hour);
    switch (kind) {
    case Kind::hourly:
        return m + " * * * *";
    case Kind::daily:
        return m + " " + h + " * * *";
    case Kind::weekdays:
        return m + " " + h + " * * MON-FRI";
    case Kind::weekly:
        return m + " " + h + " * * " + std::to_string(day);
    case Kind::custom:
        return custom;
    }
    return custom;
}

Result<CronExpression> SchedulePreset::cronExpression() const
{
    return CronExpression::parse(expressionText());
}

std::string_view weekdayDisplayName(std::int64_t day)
{
    static constexpr std::array<std::string_view, 7> names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6)
        return {};
    return names[static_cast<std::size_t>(day)];
}

namespace {

// "9:05 AM": a 12-hour clock, always English, always ASCII digits.
std::string twelveHourTime(std::int64_t hour, std::int64_t minute)
{
    // Hours 0 and 12 both show as 12, while 13 shows as 1; AM or PM comes from the 24-hour value.
    const std::int64_t clockHour = hour % 12 == 0 ? 12 : hour % 12;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld %s", static_cast<long long>(clockHour),
                  static_cast<long long>(minute), hour < 12 ? "AM" : "PM");
    return buffer;
}

} // namespace

// Described here rather than beside the parser: the description is the preset's recognition put into words.
std::string CronExpression::humanDescription() const
{
    const SchedulePreset preset = SchedulePreset::recognise(*this);
    char buffer[96];
    switch (preset.kind) {
    case SchedulePreset::Kind::hourly:
        std::snprintf(buffer, sizeof buffer, "Every hour at :%02lld", static_cast<long long>(preset.minute));
        return buffer;
    case SchedulePreset::Kind::daily:
        return "Every day at " + twelveHourTime(preset.hour, preset.minute);
    case SchedulePreset::Kind::weekdays:
        return "Every weekday at " + twelveHourTime(preset.hour, preset.minute);
    case SchedulePreset::Kind::weekly:
        return "Every " + std::string(weekdayDisplayName(preset.day)) + " at "
            + twelveHourTime(preset.hour, preset.minute);
    case SchedulePreset::Kind::custom:
        break;
    }
    // One custom shape still gets a sentence, on a 24-hour clock: "30 8 15 * *" reads "At 08:30 on
    // day 15 of the month".
    if (m_hour.count() == 1 && m_minute.count() == 1 && m_dayOfMonth.count() == 1 && m_month.unrestricted()
        && m_dayOfWeek.unrestricted()) {
        std::snprintf(buffer, sizeof buffer, "At %02lld:%02lld on day %lld of the month",
                      static_cast<long long>(m_hour.values().front()), static_cast<long long>(m_minute.values().front()),
                      static_cast<long long>(m_dayOfMonth.values().front()));
        return buffer;
    }
    return m_expression;
}

} // namespace qm

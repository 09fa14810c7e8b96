#include "QuillmereKit/Wire/SavedChatSummary.h"

#include "QuillmereKit/Support/Rfc3339.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <date/tz.h>

namespace qm {

namespace {

using Seconds = std::chrono::seconds;
using SysSeconds = date::sys_time<Seconds>;
using LocalSeconds = date::local_time<Seconds>;

// The first instant whose local date is `day`: local midnight, or the end of the gap when the zone
// skips midnight; the earlier one when midnight repeats.
SysSeconds startOfDay(const date::time_zone& zone, date::local_days day)
{
    const LocalSeconds midnight{day};
    const date::local_info info = zone.get_info(midnight);
    if (info.result == date::local_info::nonexistent)
        return info.first.end;
    return SysSeconds{midnight.time_since_epoch() - info.first.offset};
}

// The same wall-clock time `count` calendar days earlier. A time that does not exist on that day is
// moved forward by the gap; a repeated one resolves to its earlier instant.
SysSeconds calendarDaysBefore(const date::time_zone& zone, SysSeconds instant, int count)
{
    const LocalSeconds local = zone.to_local(instant) - date::days{count};
    const date::local_info info = zone.get_info(local);
    return SysSeconds{local.time_since_epoch() - info.first.offset};
}

} // namespace

Result<SavedChatSummary> SavedChatSummary::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "summary"));
    QM_TRY(const std::string idText, reader.string("id"));
    const auto id = Uuid::parse(idText);
    if (!id)
        return decodingError("summary.id", "expected a UUID");
    QM_TRY(std::string title, reader.string("title"));
    QM_TRY(const std::string updatedText, reader.string("updated_at"));
    const auto updatedAt = rfc3339::parseInternetDateTime(updatedText);
    if (!updatedAt)
        return ClientError(ClientError::Code::invalidResponse);
    return SavedChatSummary{*id, std::move(title), *updatedAt};
}

Result<std::vector<SavedChatSummary>> SavedChatSummary::listFromJson(const Json& value)
{
    if (!value.is_array())
        return decodingError("summaries", "expected an array");
    std::vector<SavedChatSummary> summaries;
    summaries.reserve(value.size());
    for (const Json& element : value) {
        QM_TRY(auto summary, fromJson(element));
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::string_view SavedChatSummary::group(TimePoint now, const date::time_zone& zone) const
{
    const auto localNow = zone.to_local(std::chrono::floor<Seconds>(now));
    const SysSeconds startOfToday = startOfDay(zone, date::floor<date::days>(localNow));
    if (updatedAt >= startOfToday)
        return today;
    if (updatedAt >= calendarDaysBefore(zone, startOfToday, 1))
        return yesterday;
    if (updatedAt >= calendarDaysBefore(zone, startOfToday, 7))
        return previous7Days;
    return older;
}

SavedChatSummary::TimePoint SavedChatSummary::nextRegrouping(TimePoint now, const date::time_zone& zone)
{
    const auto localNow = zone.to_local(std::chrono::floor<Seconds>(now));
    return startOfDay(zone, date::floor<date::days>(localNow) + date::days{1});
}

} // namespace qm

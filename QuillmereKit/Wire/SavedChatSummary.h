#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace qm {

// One row of the saved-chat list, as the service answers the list request and every save.
struct SavedChatSummary {
    using TimePoint = std::chrono::system_clock::time_point;

    // Sidebar sections, in display order.
    static constexpr std::string_view today = "Today";
    static constexpr std::string_view yesterday = "Yesterday";
    static constexpr std::string_view previous7Days = "Previous 7 days";
    static constexpr std::string_view older = "Older";

    Uuid id;
    std::string title;
    TimePoint updatedAt;

    // {"id": UUID (either case), "title": string, "updated_at": internet date-time}; other members are
    // ignored. A missing or mistyped member is a DecodingError; a date-time that does not read is
    // ClientError::invalidResponse.
    static Result<SavedChatSummary> fromJson(const Json& value);
    // A JSON array of summaries; one bad row fails the whole list.
    static Result<std::vector<SavedChatSummary>> listFromJson(const Json& value);

    // The section of this chat for a reader at `now` in `zone`. Day boundaries are the zone's calendar
    // midnights (the first instant of the day where midnight is skipped), so a daylight-saving change
    // moves them with the wall clock. Every lower bound is inclusive; future times are "Today".
    std::string_view group(TimePoint now, const date::time_zone& zone) const;
    // The first instant after `now` at which group() may answer otherwise for some chat: the start of
    // the next calendar day in `zone`. Until then every chat keeps its section.
    static TimePoint nextRegrouping(TimePoint now, const date::time_zone& zone);

    bool operator==(const SavedChatSummary&) const = default;
};

} // namespace qm

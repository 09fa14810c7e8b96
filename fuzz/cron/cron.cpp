// Feeds arbitrary schedules to CronExpression and searches every accepted one. Input: one byte that
// picks a time zone, eight bytes that pick the instant, then the expression text. Every accepted
// expression must parse back from its normalised text to an equal value, and the two searches must
// end (the window bounds them) and agree with each other.

#include "QuillmereKit/Scheduling/CronExpression.h"

#include "fuzz/FuzzRequire.h"

#include <date/tz.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace qm;
using qm::fuzz::require;
using namespace std::chrono_literals;

namespace {

constexpr std::array<std::string_view, 8> zones = {
    "UTC",           "America/New_York",  "America/St_Johns", "Pacific/Apia",
    "Europe/Dublin", "Australia/Lord_Howe", "Asia/Kathmandu", "America/Sao_Paulo",
};

// Mostly 2001-2081, where the zones change; sometimes the raw value, to reach the range's ends.
Instant instantFrom(const std::uint8_t* bytes)
{
    std::int64_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    if (raw & 1)
        return Instant{std::chrono::microseconds{raw}};
    const std::int64_t span = std::int64_t{80} * 366 * 24 * 3600 * 1'000'000;
    const std::int64_t from2001 = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % static_cast<std::uint64_t>(span));
    return Instant{std::chrono::microseconds{978'307'200'000'000 + from2001}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9)
        return 0;
    const date::time_zone& zone = *date::locate_zone(zones[data[0] % zones.size()]);
    const Instant instant = instantFrom(data + 1);
    const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);

    const auto cron = CronExpression::parse(text);
    if (!cron) {
        require(cron.error().is<CronError>());
        require(!cron.error().description().empty());
        return 0;
    }
    const auto again = CronExpression::parse(cron->expression());
    require(again && *again == *cron);
    require(cron->expression().size() <= text.size());
    require(!cron->humanDescription().empty());

    const auto next = cron->nextFire(instant, zone);
    if (next) {
        require(*next > instant);
        require(next->time_since_epoch() % 1s == 0us);
        // A fire is its own most recent fire.
        const auto back = cron->mostRecentFire(*next, zone);
        require(back && *back == *next);
    }
    const auto recent = cron->mostRecentFire(instant, zone);
    if (recent) {
        require(*recent <= instant);
        // Nothing fires between the most recent fire and the instant.
        const auto following = cron->nextFire(*recent, zone);
        require(!following || *following > instant);
        // Away from the ends of the supported range, the next search finds the same fire.
        const auto secondsFromEpoch = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
        if (secondsFromEpoch > -200'000'000'000 && secondsFromEpoch < 200'000'000'000) {
            const auto same = cron->nextFire(*recent - 1us, zone);
            require(same && *same == *recent);
        }
    }
    return 0;
}

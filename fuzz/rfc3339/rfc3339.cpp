// The internet date-time reader over arbitrary text: no undefined behaviour (sanitizers), and
// whatever it accepts agrees with an independent whole-second calculation from the same fields.

#include "QuillmereKit/Support/Rfc3339.h"

#include "fuzz/FuzzRequire.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using qm::fuzz::require;

namespace {

int digits(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value * 10 + (text[at + i] - '0');
    return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = qm::rfc3339::parseInternetDateTime(text);
    if (!parsed)
        return 0;
    // Accepted: "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or an offset.
    require(text.size() >= 20);
    const std::int64_t seconds = daysFromCivil(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2)) * 86400
        + digits(text, 11, 2) * 3600 + digits(text, 14, 2) * 60 + digits(text, 17, 2);
    std::int64_t offset = 0;
    std::int64_t nanoseconds = 0;
    std::size_t at = 19;
    if (text[at] == '.') {
        std::int64_t scale = 100'000'000;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            nanoseconds += (text[at] - '0') * scale;
    }
    if (text[at] != 'Z') {
        offset = (digits(text, at + 1, 2) * 60 + digits(text, at + 4, 2)) * 60;
        if (text[at] == '-')
            offset = -offset;
    }
    const std::int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(parsed->time_since_epoch()).count();
    // Compared in seconds and the remainder, so the check itself cannot overflow.
    std::int64_t wholeSeconds = ticks / 1'000'000'000;
    std::int64_t remainder = ticks % 1'000'000'000;
    if (remainder < 0) {
        remainder += 1'000'000'000;
        --wholeSeconds;
    }
    require(wholeSeconds == seconds - offset);
    require(remainder == nanoseconds);
    return 0;
}

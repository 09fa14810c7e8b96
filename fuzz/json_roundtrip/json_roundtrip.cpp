// Parses arbitrary bytes with the strict reader; whatever it accepts is written, read again and
// written again: the values are equal, the two writings identical, and the writer's size estimate
// equals the written length.

#include "QuillmereKit/Support/Json.h"

#include "fuzz/FuzzRequire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto value = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    const auto written = encodeJson(*value);
    require(written.ok()); // parsed text holds no NaN, no infinity and no invalid UTF-8
    const auto size_ = encodedJsonSize(*value);
    require(size_.ok() && *size_ == written->size());
    const auto again = parseJson(*written);
    require(again.ok() && *again == *value);
    const auto rewritten = encodeJson(*again);
    require(rewritten.ok() && *rewritten == *written);
    const auto plain = encodeJson(*value, JsonSlashes::plain, JsonKeys::sorted);
    require(plain.ok() && parseJson(*plain).ok());
    return 0;
}

// Whatever decodes and validates must encode, decode again to an equal record, validate again and
// encode to the same bytes; nothing may crash on the way, including building the history.

#include "QuillmereKit/Wire/SavedConversation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "saved_conversation: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = qm::SavedConversation::decode(text);
    if (!first)
        return 0;
    (void)first->hasToolHistory();
    (void)first->inferenceMessages();
    if (!first->validate())
        return 0;

    const auto encoded = first->encode();
    if (!encoded)
        fail("a valid record does not encode");
    const auto second = qm::SavedConversation::decode(*encoded);
    if (!second)
        fail("the encoding of a valid record does not decode");
    if (!(*second == *first))
        fail("the record changed through encoding and decoding");
    if (!second->validate())
        fail("the decoded copy of a valid record does not validate");
    const auto again = second->encode();
    if (!again || *again != *encoded)
        fail("the decoded copy encodes differently");
    return 0;
}

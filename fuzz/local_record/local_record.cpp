// A local record file is outside input: any bytes may sit in the account folder. Whatever they are,
// they must not open under the account's key, and whatever a record holds, sealing it must give a
// box that opens to exactly those bytes, and to nothing once any byte or the associated data changes.
// The opened text is then read as JSON, as the stores read it.

#include "QuillmereKit/Storage/SealedBox.h"
#include "QuillmereKit/Support/Json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const std::string key(SealedBox::keyBytes, '\x42');
    static const std::string aad = "quillmere-local\n1\nhttps://quillmere.com:443\n"
                                   "6f1c1f5e-8d0a-4c55-9a57-2b8e7b0f2c11\nagents";

    if (SealedBox::open(key, input, aad))
        std::abort(); // a forged file opened

    const auto box = SealedBox::seal(key, input, aad);
    if (!box || box->size() != size + SealedBox::overheadBytes)
        std::abort();
    const auto opened = SealedBox::open(key, *box, aad);
    if (!opened || *opened != input)
        std::abort();
    if (SealedBox::open(key, *box, aad + "2"))
        std::abort(); // moved to another record name
    std::string altered = *box;
    altered[size % altered.size()] = char(altered[size % altered.size()] ^ 0x01);
    if (SealedBox::open(key, altered, aad))
        std::abort();
    if (SealedBox::open(key, std::string_view(*box).substr(0, box->size() - 1), aad))
        std::abort(); // truncated

    (void)parseJson(input);
    return 0;
}

// The strict UTF-8 helpers against Qt's own decoder over arbitrary bytes: the same verdict on
// validity, the same code points, prefixes cut on character boundaries, and NFC idempotent.

#include "QuillmereKit/Support/Utf8.h"

#include "fuzz/FuzzRequire.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = utf8::isValid(bytes);

    // Qt flags every malformed sequence, surrogate and code point above U+10FFFF as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    require(valid == !decoder.hasError());

    const auto codePoints = utf8::decode(bytes);
    require(codePoints.has_value() == valid);
    if (!valid)
        return 0;
    require(utf8::encode(*codePoints) == bytes);
    require(utf8::fromQString(decoded) == bytes);
    require(utf8::fromQString(utf8::toQString(bytes)) == bytes);

    for (std::size_t limit : {std::size_t(0), std::size_t(1), size / 2, size > 0 ? size - 1 : 0, size}) {
        const std::string_view cut = utf8::prefix(bytes, limit);
        require(cut.size() <= limit && bytes.starts_with(cut) && utf8::isValid(cut));
        // The longest such prefix: the next character would not have fitted.
        if (cut.size() < bytes.size()) {
            std::size_t next = cut.size() + 1;
            while (next < bytes.size() && (static_cast<unsigned char>(bytes[next]) & 0xC0) == 0x80)
                ++next;
            require(next > limit);
        }
    }

    const std::string composed = utf8::nfc(bytes);
    require(utf8::isValid(composed) && utf8::nfc(composed) == composed);
    (void)utf8::characterCount(bytes);
    (void)utf8::isBlank(bytes);
    return 0;
}

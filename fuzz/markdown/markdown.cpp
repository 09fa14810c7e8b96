// Feeds arbitrary text to the markdown reader: the block parse, the inline reader on every block's text,
// and the streaming reader fed in pieces (the first byte picks their size), which must give exactly the
// blocks of a full parse.

#include "QuillmereKit/Markdown/MarkdownParser.h"
#include "QuillmereKit/Markdown/MarkdownStream.h"

#include "fuzz/FuzzRequire.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

namespace {

void readInline(const std::string& text)
{
    const InlineText result = MarkdownParser::inlineText(text);
    // Runs keep every character the reader does not take as markup, so they never grow past the text
    // by more than the replacement of NUL bytes and character references allow.
    require(result.plain().size() <= 3 * text.size() + 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // An update reads its last line again, so long inputs come in fewer, larger pieces to keep each run short.
    const std::size_t piece = std::max<std::size_t>(data[0] % 16 + 1, text.size() / 32);

    const auto blocks = MarkdownParser::parse(text);
    for (const auto& block : blocks) {
        if (const auto* p = block.as<MarkdownBlock::Paragraph>()) {
            readInline(p->text);
        } else if (const auto* h = block.as<MarkdownBlock::Heading>()) {
            require(h->level >= 1 && h->level <= 6 && !h->text.empty());
            readInline(h->text);
        } else if (const auto* l = block.as<MarkdownBlock::List>()) {
            require(!l->items.empty());
            for (const auto& item : l->items)
                readInline(item);
        } else if (const auto* q = block.as<MarkdownBlock::Quote>()) {
            readInline(q->text);
        } else if (const auto* t = block.as<MarkdownBlock::Table>()) {
            require(!t->headers.empty());
            for (const auto& cell : t->headers)
                readInline(cell);
            for (const auto& row : t->rows) {
                require(!row.empty());
                for (const auto& cell : row)
                    readInline(cell);
            }
        }
    }
    // The whole text as one inline text too: long lines, many pipes and deep emphasis meet the reader.
    readInline(std::string(text));

    MarkdownStream stream;
    const bool checkEveryStep = text.size() <= 128;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t previous = stream.blocks().size();
        const std::size_t first = stream.append(text.substr(at, piece));
        require(first <= previous && first + 3 >= previous);
        if (checkEveryStep)
            require(stream.blocks() == MarkdownParser::parse(text.substr(0, at + piece)));
    }
    require(text.empty() || stream.blocks() == blocks);
    return 0;
}

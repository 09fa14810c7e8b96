/*
 * Parses a whole text by feeding it to a fresh MarkdownStream in one append, so one-shot and
 * streamed reading share one set of block rules.
 */
#include "QuillmereKit/Markdown/MarkdownParser.h"

#include "QuillmereKit/Markdown/MarkdownStream.h"

namespace qm {

std::vector<MarkdownBlock> MarkdownParser::parse(std::string_view text)
{
    MarkdownStream stream;
    stream.append(text);
    return std::move(stream).takeBlocks();
}

InlineText MarkdownParser::inlineText(std::string_view text)
{
    if (auto read = MarkdownInline::read(text))
        return std::move(*read);
    InlineRun run;
    run.text = std::string(text);
    return InlineText{{std::move(run)}};
}

} // namespace qm

#pragma once

#include "QuillmereKit/Markdown/MarkdownBlock.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The blocks of a reply whose text is still arriving. Each update reads again only from a point where
// nothing before it can change: the start of the text's last line, or of the line before it when that
// line's tests looked ahead (a table needs the line after its header). A block's end can depend on the
// line after it (a paragraph followed by "---" ends there, by "---x" it does not), so resuming at the
// last block's start would not do. The blocks are always exactly those of `MarkdownParser::parse` of the
// whole text, and an update costs what its last line or two cost, however long the reply already is.
class MarkdownStream {
public:
    // Appends to the text. Returns the index of the first block that may differ from before (at most the
    // last three are made again): every block before it is unchanged and was not touched.
    std::size_t append(std::string_view more);
    // Replaces the text; when it extends the current text only the tail is read again, otherwise it all is.
    std::size_t setText(std::string_view text);
    void clear();

    const std::string& text() const { return text_; }
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    std::vector<MarkdownBlock> takeBlocks() &&;

private:
    enum class Mode : unsigned char { top, code, quote, list, tableSeparator, tableRows, paragraph };

    // Where reading stands when it reaches the start of a line: everything it needs to go on from there.
    struct State {
        Mode mode = Mode::top;
        std::size_t line = 0;       // the line's index
        std::size_t offset = 0;     // its first byte
        std::size_t blockCount = 0; // blocks made so far, the open one included
        char fenceMarker = '`';     // the open code block's fence
        std::size_t fenceCount = 0;
        bool codeHasLine = false;
        bool ordered = false;       // the open list's kind
        // How far the open block had grown, so resuming can cut it back.
        std::size_t openSize = 0;
        std::size_t openCount = 0;
    };

    State snapshot() const;
    void restore(const State& state);
    void read();

    std::string text_;
    std::vector<MarkdownBlock> blocks_;
    State state_;
    State resumePoint_;
};

} // namespace qm

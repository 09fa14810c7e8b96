/*
 * Reads text into blocks line by line, as a state machine that can be wound back. In read(), the
 * open block, whose kind the mode tells, either takes the line or gives it up, and a line given up
 * is tested from the top for what it starts. snapshot() records the position before a line is
 * handled; the one kept in resumePoint_ is where append() calls restore() before reading on.
 * setText() goes through append() when the text only grew. Outside Mode::top, the last element of
 * blocks_ is the open block.
 */
#include "QuillmereKit/Markdown/MarkdownStream.h"

#include "QuillmereKit/Markdown/MarkdownLine.h"

#include <cstring>
#include <optional>
#include <utility>

namespace qm {

namespace {

using markdown::Line;

// One line of the text: "\r\n", "\r" and "\n" each end a line; the text's end ends the last one.
struct LineSpan {
    std::string_view raw;
    std::size_t next = 0; // where the following line starts
    bool last = false;
};

LineSpan lineAt(std::string_view text, std::size_t offset)
{
    // Two memchr passes: far faster than a search for either byte, which a long line pays on every update.
    const char* const begin = text.data() + offset;
    const std::size_t rest = text.size() - offset;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', rest));
    // Searching for "\r" only up to the newline finds whichever comes first. In "a\r\nb" that is
    // the "\r" at 1, and the pair makes the next line start at 3.
    const auto* ret = static_cast<const char*>(std::memchr(begin, '\r', newline ? std::size_t(newline - begin) : rest));
    const char* const found = ret ? ret : newline;
    // Text that ends in a line break still yields one more line, empty and marked last.
    if (!found)
        return {text.substr(offset), text.size(), true};
    const std::size_t end = static_cast<std::size_t>(found - text.data());
    const std::size_t next = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
    return {text.substr(offset, end - offset), next, false};
}

// A quote line: the trimmed line without its ">" and one space after it.
std::string_view quoteLine(const Line& line)
{
    // Callers have checked that the trimmed line starts with ">", so skipping one character stays
    // in range.
    std::size_t begin = line.trimmedBegin() + 1;
    if (begin < line.trimmedEnd() && line.is(begin, ' '))
        ++begin;
    return line.slice(begin, line.trimmedEnd());
}

} // namespace

std::size_t MarkdownStream::append(std::string_view more)
{
    text_ += more;
    // A copy, since read() sets resumePoint_ anew before the return value is worked out.
    const State from = resumePoint_;
    restore(from);
    // The last line started after a "\r" that the new text now follows with "\n": the two are one break.
    if (state_.offset > 0 && state_.offset < text_.size() && text_[state_.offset - 1] == '\r'
        && text_[state_.offset] == '\n')
        ++state_.offset;
    read();
    // The open block is included in blockCount but may still grow, so it counts as changed: three
    // blocks with a paragraph open give 2.
    return from.blockCount - (from.mode == Mode::top ? 0 : 1);
}

std::size_t MarkdownStream::setText(std::string_view text)
{
    if (text.size() >= text_.size() && text.compare(0, text_.size(), text_) == 0)
        return append(text.substr(text_.size()));
    clear();
    text_ = text;
    read();
    return 0;
}

void MarkdownStream::clear()
{
    text_.clear();
    blocks_.clear();
    state_ = {};
    // Must go back together with the blocks: append() restores from it, and an old blockCount
    // would point past the end of the emptied vector.
    resumePoint_ = {};
}

// Leaves text_ and the saved states as they were, so call clear() before using the stream again.
std::vector<MarkdownBlock> MarkdownStream::takeBlocks() &&
{
    return std::move(blocks_);
}

// Sizes are enough to undo later lines, because an open block only grows at its end: in its text,
// its last item, or its run of items or rows. The cost doesn't depend on how long the block is.
MarkdownStream::State MarkdownStream::snapshot() const
{
    State state = state_;
    state.blockCount = blocks_.size();
    state.openSize = 0;
    state.openCount = 0;
    if (state.mode == Mode::top)
        return state;
    const MarkdownBlock& open = blocks_.back();
    if (const auto* code = open.as<MarkdownBlock::Code>())
        state.openSize = code->text.size();
    else if (const auto* quote = open.as<MarkdownBlock::Quote>())
        state.openSize = quote->text.size();
    else if (const auto* paragraph = open.as<MarkdownBlock::Paragraph>())
        state.openSize = paragraph->text.size();
    else if (const auto* list = open.as<MarkdownBlock::List>())
        state.openCount = list->items.size(), state.openSize = list->items.back().size();
    else if (const auto* table = open.as<MarkdownBlock::Table>())
        state.openCount = table->rows.size();
    return state;
}

void MarkdownStream::restore(const State& state)
{
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(state.blockCount), blocks_.end());
    state_ = state;
    if (state.mode == Mode::top)
        return;
    MarkdownBlock& open = blocks_.back();
    if (auto* code = open.as<MarkdownBlock::Code>()) {
        code->text.resize(state.openSize);
    } else if (auto* quote = open.as<MarkdownBlock::Quote>()) {
        quote->text.resize(state.openSize);
    } else if (auto* paragraph = open.as<MarkdownBlock::Paragraph>()) {
        paragraph->text.resize(state.openSize);
    } else if (auto* list = open.as<MarkdownBlock::List>()) {
        // Items first: back() must be the item that was last at the snapshot before its text is
        // cut to the saved size.
        list->items.resize(state.openCount);
        list->items.back().resize(state.openSize);
    } else if (auto* table = open.as<MarkdownBlock::Table>()) {
        table->rows.resize(state.openCount);
    }
}

void MarkdownStream::read()
{
    const std::string_view text = text_;
    // The line after the current one, read ahead for the table test and kept for its own turn.
    std::optional<std::pair<std::size_t, Line>> ahead;
    std::optional<State> previous;
    bool previousLookedAhead = false;

    for (;;) {
        const LineSpan span = lineAt(text, state_.offset);
        // A line read ahead comes up one round later at this offset, so it isn't split into
        // characters twice.
        const Line line = ahead && ahead->first == state_.offset ? std::move(ahead->second) : Line(span.raw);
        ahead.reset();
        const State here = snapshot();
        bool lookedAhead = false;

        const auto nextLine = [&]() -> const Line* {
            lookedAhead = true;
            if (span.last)
                return nullptr;
            // startsTable can run twice for one line, in the paragraph case and again from the
            // top; the second call reuses this line.
            if (!ahead)
                ahead.emplace(span.next, Line(lineAt(text, span.next).raw));
            return &ahead->second;
        };
        const auto startsTable = [&] {
            if (!line.containsPipe())
                return false;
            const Line* next = nextLine();
            return next && markdown::isTableSeparator(*next);
        };

        bool fromTop = false;
        MarkdownBlock* open = blocks_.empty() ? nullptr : &blocks_.back();
        switch (state_.mode) {
        case Mode::top:
            fromTop = true;
            break;
        case Mode::code:
            if (markdown::closesFence(line, state_.fenceMarker, state_.fenceCount)) {
                state_.mode = Mode::top;
            } else {
                std::string& code = open->as<MarkdownBlock::Code>()->text;
                // An empty `code` couldn't decide this: after a blank first line the text is still
                // empty, yet the next line needs its "\n".
                if (state_.codeHasLine)
                    code += '\n';
                code += span.raw;
                state_.codeHasLine = true;
            }
            break;
        case Mode::quote:
            if (line.trimmedStartsWith('>')) {
                std::string& quote = open->as<MarkdownBlock::Quote>()->text;
                quote += '\n';
                quote += quoteLine(line);
            } else {
                fromTop = true;
            }
            break;
        case Mode::list:
            // Comes before the indentation test and without an isRule test: "  - b" is another
            // item of the same flat list, and "- - -" in an unordered list is an item with the
            // text "- -".
            if (auto item = markdown::listItem(line)) {
                if (item->ordered == state_.ordered)
                    open->as<MarkdownBlock::List>()->items.push_back(std::move(item->text));
                else
                    fromTop = true;
            } else if (line.is(0, ' ') && line.is(1, ' ') && !line.isBlank()) {
                std::string& last = open->as<MarkdownBlock::List>()->items.back();
                last += '\n';
                last += line.slice(line.trimmedBegin(), line.trimmedEnd());
            } else {
                fromTop = true;
            }
            break;
        case Mode::tableSeparator:
            // The header's look-ahead has already tested this line. It can't have changed since,
            // because while it is the last line, reading resumes at the header.
            state_.mode = Mode::tableRows;
            break;
        case Mode::tableRows:
            if (!line.isBlank() && line.containsPipe())
                open->as<MarkdownBlock::Table>()->rows.push_back(markdown::cells(line));
            else
                fromTop = true;
            break;
        case Mode::paragraph:
            // These tests mirror the chain below and must be kept in step with it. startsTable
            // comes last because it alone looks ahead, which can move the resume point back a
            // line.
            if (line.isBlank() || markdown::fence(line) || markdown::heading(line) || markdown::isRule(line)
                || line.trimmedStartsWith('>') || markdown::listItem(line) || startsTable()) {
                fromTop = true;
            } else {
                std::string& paragraph = open->as<MarkdownBlock::Paragraph>()->text;
                paragraph += '\n';
                paragraph += span.raw;
            }
            break;
        }

        if (fromTop) {
            // Blank lines, headings and rules leave this mode in place, as they open nothing that
            // a later line could extend.
            state_.mode = Mode::top;
            if (line.isBlank()) {
                // skipped
            } else if (const auto fence = markdown::fence(line)) {
                std::size_t begin = line.trimmedBegin() + fence->count;
                while (begin < line.trimmedEnd() && markdown::isHorizontalSpace(line.at(begin)))
                    ++begin;
                blocks_.push_back({MarkdownBlock::Code{std::string(line.slice(begin, line.trimmedEnd())), {}}});
                state_.mode = Mode::code;
                state_.fenceMarker = fence->marker;
                state_.fenceCount = fence->count;
                state_.codeHasLine = false;
            } else if (auto heading = markdown::heading(line)) {
                blocks_.push_back({MarkdownBlock::Heading{heading->level, std::move(heading->text)}});
            } else if (markdown::isRule(line)) {
                // Must come before the list test, which would take "* * *" as an item.
                blocks_.push_back({MarkdownBlock::Rule{}});
            } else if (line.trimmedStartsWith('>')) {
                blocks_.push_back({MarkdownBlock::Quote{std::string(quoteLine(line))}});
                state_.mode = Mode::quote;
            } else if (auto item = markdown::listItem(line)) {
                blocks_.push_back({MarkdownBlock::List{item->ordered, item->start, {std::move(item->text)}}});
                state_.mode = Mode::list;
                state_.ordered = item->ordered;
            } else if (startsTable()) {
                blocks_.push_back({MarkdownBlock::Table{markdown::cells(line), {}}});
                state_.mode = Mode::tableSeparator;
            } else {
                blocks_.push_back({MarkdownBlock::Paragraph{std::string(span.raw)}});
                state_.mode = Mode::paragraph;
            }
        }

        // state_ may already show the last line's effect, but `here` doesn't. In "a\n" the empty
        // last line ends the paragraph, yet resuming finds it open, so an added "b" gives "a\nb".
        // In "a | b\n--" the first line looked ahead, so reading resumes there, and an added "-"
        // turns the paragraph into a table.
        if (span.last) {
            // An append changes only the last line, and every test looks at most one line ahead: reading
            // can go on from the last line, or from the one before it when that one looked ahead.
            resumePoint_ = previous && previousLookedAhead ? *previous : here;
            return;
        }
        previous = here;
        previousLookedAhead = lookedAhead;
        ++state_.line;
        state_.offset = span.next;
    }
}

} // namespace qm

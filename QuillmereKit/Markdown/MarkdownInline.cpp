/*
 * Parses the inline part of Markdown into a flat list of styled runs. A Reader walks the text once
 * from left to right, collecting plain characters in a pending buffer and turning the rest into
 * nodes of an index-linked list. Runs of emphasis characters and opening brackets start out as
 * literal text nodes that are also noted on side stacks; they become markup only when a matching
 * closer arrives. Emphasis inside a link or image is settled when its bracket closes, and the
 * remainder once the text ends. The finished node list is then flattened, with nested open and
 * close markers reduced to a style, link and image per run.
 */
#include "QuillmereKit/Markdown/MarkdownInline.h"

#include "QuillmereKit/Markdown/MarkdownEntities.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace qm {

// Joins the text of the runs in order. An image contributes its alt text, and raw HTML is included
// as written, tags and all.
std::string InlineText::plain() const
{
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

namespace {

constexpr std::size_t none = std::string_view::npos;
// Nested parentheses allowed in a link destination; the bound keeps failed links from rescanning far.
constexpr int maxDestinationParentheses = 32;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The four ranges are the printable ASCII characters other than space, digits and letters. Bytes
// of 0x80 and above match none of them, whether char is signed or not, so this can be used on
// single bytes of UTF-8 text.
bool isAsciiPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Above ASCII only the space separators count, which includes the no-break space U+00A0.
bool isUnicodeWhiteSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    return QChar::category(c) == QChar::Separator_Space;
}

// Symbols count as punctuation along with the punctuation categories, in line with the ASCII
// branch, where '$', '+' and '^' also qualify. The flanking tests in delimiterRun depend on this.
bool isUnicodePunctuation(char32_t c)
{
    if (c < 0x80)
        return isAsciiPunctuation(static_cast<char>(c));
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector: case QChar::Punctuation_Dash: case QChar::Punctuation_Open:
    case QChar::Punctuation_Close: case QChar::Punctuation_InitialQuote: case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other: case QChar::Symbol_Math: case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier: case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// Bytes at which the default case of Reader::read must stop. The table has to cover each case of
// that switch: a character missing here would be swallowed as plain text whenever it followed
// another plain character. Bytes of 0x80 and above are not marked, so a multi-byte character is
// not split.
constexpr std::array<bool, 256> specialCharacters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\\`*_~[]!<&"))
        table[c] = true;
    // Set apart because the string_view built from the literal ends before its terminating zero.
    table[0] = true;
    return table;
}();

// A decoded reference; `end` is the position just after its semicolon.
struct CharacterReference {
    std::string text;
    std::size_t end = 0;
};

// "&name;", "&#digits;" or "&#xhex;" at `at`.
std::optional<CharacterReference> characterReference(std::string_view text, std::size_t at)
{
    const std::size_t n = text.size();
    std::size_t j = at + 1;
    if (j < n && text[j] == '#') {
        ++j;
        const bool hex = j < n && (text[j] == 'x' || text[j] == 'X');
        if (hex)
            ++j;
        const std::size_t start = j;
        // The digit limits also keep `value` from overflowing: the most it can reach is 0xFFFFFF
        // or 9999999. One digit more leaves `j` on a digit instead of the semicolon, and the
        // reference is rejected.
        const std::size_t maxDigits = hex ? 6 : 7;
        char32_t value = 0;
        while (j < n && j - start < maxDigits) {
            const char c = text[j];
            int digit;
            if (isAsciiDigit(c))
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            // For "&#x41;" the value goes 0, 4, 4 * 16 + 1 = 65, which is 'A'.
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            ++j;
        }
        if (j == start || j >= n || text[j] != ';')
            return std::nullopt;
        // Zero, surrogates and values past the last code point have no valid UTF-8 form, so they
        // become U+FFFD. "&#1234567;" ends up here, since 0x10FFFF is 1114111.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        std::string decoded;
        utf8::append(decoded, value);
        return CharacterReference{std::move(decoded), j + 1};
    }
    // `j - at` counts the ampersand as well, so the loop stops after 32 name characters; a longer
    // name fails the semicolon test below.
    while (j < n && isAsciiAlphanumeric(text[j]) && j - at <= 32)
        ++j;
    if (j == at + 1 || j >= n || text[j] != ';')
        return std::nullopt;
    const auto decoded = markdown::namedCharacter(text.substr(at + 1, j - at - 1));
    if (!decoded)
        return std::nullopt;
    return CharacterReference{std::string(*decoded), j + 1};
}

// Link destinations and titles: backslash escapes and character references resolved.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1])) {
            out += text[i + 1];
            i += 2;
        } else if (text[i] == '&') {
            if (auto reference = characterReference(text, i)) {
                out += reference->text;
                i = reference->end;
            } else {
                out += '&';
                ++i;
            }
        } else {
            out += text[i++];
        }
    }
    return out;
}

// An element of the reader's list. Text, code and html nodes use `text`; open and close nodes use
// the fields for style, image and link. `prev` and `next` are indices into the reader's nodes,
// with -1 for no neighbour.
struct Node {
    enum class Kind : unsigned char { text, code, html, open, close };
    Kind kind = Kind::text;
    std::string text;
    unsigned style = 0; // open and close of emphasis: its style bit
    bool image = false; // open and close of a link or image (style 0)
    int link = -1;      // an open link or image: its index in the reader's links
    int prev = -1;
    int next = -1;

    static Node literal(Kind kind, std::string text)
    {
        Node node;
        node.kind = kind;
        node.text = std::move(text);
        return node;
    }
    static Node marker(Kind kind, unsigned style, bool image = false, int link = -1)
    {
        Node node;
        node.kind = kind;
        node.style = style;
        node.image = image;
        node.link = link;
        return node;
    }
};

// A run of '*', '_' or '~' that may open or close emphasis. Its node's text holds exactly `count`
// markers, so whatever is not paired shows up as literal characters without further work. `prev`
// and `next` link the delimiters still in play and are separate from the node list.
struct Delimiter {
    int node = -1;
    char marker = '*';
    std::size_t count = 0;  // characters left
    std::size_t length = 0; // the run's length as read
    bool canOpen = false;
    bool canClose = false;
    int prev = -1;
    int next = -1;
};

// A "[" or "![" still waiting for its "]". Its node is literal text until closeBracket turns it
// into an open marker, so a bracket that is never closed needs no cleanup.
struct Bracket {
    int node = -1;
    bool image = false;
    int delimiterBelow = -1; // the topmost delimiter when the bracket was read
};

// Holds the state of one parse. It keeps only a view of the text, which must outlive it, and
// read() is meant to run once, as nothing resets the lists.
class Reader {
public:
    explicit Reader(std::string_view text)
        : text_(text)
    {
    }

    InlineText read();

private:
    // Nodes
    int append(Node node);
    int insertAfter(int at, Node node);
    void flush();

    // Syntax at position i; each returns where reading goes on.
    std::size_t backslash(std::size_t i);
    std::size_t codeSpan(std::size_t i);
    std::size_t delimiterRun(std::size_t i);
    std::size_t closeBracket(std::size_t i);
    std::size_t angle(std::size_t i);

    // A parsed "(destination title)"; `end` is the position just after the closing parenthesis.
    struct LinkTail {
        InlineLink link;
        std::size_t end = 0;
    };
    std::optional<LinkTail> linkTail(std::size_t i) const;
    std::size_t linkTitle(std::size_t i) const;
    std::size_t skipSpace(std::size_t i) const;
    std::size_t autolink(std::size_t i, std::string& destination) const;
    std::size_t rawHtml(std::size_t i);
    std::size_t htmlAttribute(std::size_t i);
    std::size_t find(std::string_view needle, std::size_t from, std::size_t& failedFrom) const;
    std::size_t nextBacktickRun(std::size_t length, std::size_t from);
    char32_t codePointBefore(std::size_t i) const;
    char32_t codePointAt(std::size_t i) const;

    void processEmphasis(int bottom);
    void removeDelimiter(int d);
    void popBracket();
    InlineText flatten() const;

    std::string_view text_;
    // Only grows, so indices stay valid, but append and insertAfter may reallocate it and
    // invalidate references to nodes. Since insertAfter links nodes into the middle, text order is
    // given by `next` from head_, not by index.
    std::vector<Node> nodes_;
    std::vector<InlineLink> links_;
    int head_ = -1;
    int tail_ = -1;
    // Literal text not yet in a node. It must be flushed before a node is appended, or it would
    // end up after that node.
    std::string pending_;
    // Entries are unlinked but not erased, so an index keeps its meaning and a higher index always
    // lies later in the text. lastDelimiter_ is the top of the linked ones.
    std::vector<Delimiter> delimiters_;
    int lastDelimiter_ = -1;
    std::vector<Bracket> brackets_;
    // Brackets below this height are links inside a link just made, and can no longer make a link.
    std::size_t linkBarrier_ = 0;

    // Maximal backtick runs by length, each with a cursor that only moves forward.
    struct Runs {
        std::vector<std::size_t> starts;
        std::size_t cursor = 0;
    };
    std::unordered_map<std::size_t, Runs> backtickRuns_;
    bool backticksIndexed_ = false;

    // Where a forward search for each terminator failed: a later search from there fails too.
    mutable std::size_t commentFailed_ = none;
    mutable std::size_t instructionFailed_ = none;
    mutable std::size_t declarationFailed_ = none;
    mutable std::size_t cdataFailed_ = none;
    mutable std::size_t doubleQuoteFailed_ = none;
    mutable std::size_t singleQuoteFailed_ = none;
};

int Reader::append(Node node)
{
    node.prev = tail_;
    node.next = -1;
    nodes_.push_back(std::move(node));
    const int index = static_cast<int>(nodes_.size() - 1);
    if (tail_ != -1)
        nodes_[static_cast<std::size_t>(tail_)].next = index;
    else
        head_ = index;
    tail_ = index;
    return index;
}

// The new node goes to the end of the vector but is linked directly after `at`; tail_ moves when
// `at` was the last node, so that later appends still follow it.
int Reader::insertAfter(int at, Node node)
{
    const int next = nodes_[static_cast<std::size_t>(at)].next;
    node.prev = at;
    node.next = next;
    nodes_.push_back(std::move(node));
    const int index = static_cast<int>(nodes_.size() - 1);
    nodes_[static_cast<std::size_t>(at)].next = index;
    if (next != -1)
        nodes_[static_cast<std::size_t>(next)].prev = index;
    else
        tail_ = index;
    return index;
}

void Reader::flush()
{
    if (pending_.empty())
        return;
    append(Node::literal(Node::Kind::text, std::move(pending_)));
    // A moved-from string is valid but has no specified content, so it is emptied explicitly
    // before reuse.
    pending_.clear();
}

InlineText Reader::read()
{
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
        switch (text_[i]) {
        case '\\':
            i = backslash(i);
            break;
        case '`':
            i = codeSpan(i);
            break;
        case '*': case '_': case '~':
            i = delimiterRun(i);
            break;
        case '[':
            flush();
            // The current top delimiter is stored as the floor for the emphasis inside this
            // bracket. Delimiters at or below it lie outside the link and are not touched when the
            // bracket closes.
            brackets_.push_back({append(Node::literal(Node::Kind::text, "[")), false, lastDelimiter_});
            ++i;
            break;
        case '!':
            if (i + 1 < n && text_[i + 1] == '[') {
                flush();
                brackets_.push_back({append(Node::literal(Node::Kind::text, "![")), true, lastDelimiter_});
                i += 2;
            } else {
                pending_ += '!';
                ++i;
            }
            break;
        case ']':
            i = closeBracket(i);
            break;
        case '<':
            i = angle(i);
            break;
        case '&':
            if (auto reference = characterReference(text_, i)) {
                // The decoded text goes straight into the pending text and is not read as syntax,
                // so "&#42;a&#42;" gives literal asterisks and no emphasis.
                pending_ += reference->text;
                i = reference->end;
            } else {
                pending_ += '&';
                ++i;
            }
            break;
        case '\0':
            pending_ += replacementCharacter;
            ++i;
            break;
        default: {
            std::size_t j = i + 1;
            while (j < n && !specialCharacters[static_cast<unsigned char>(text_[j])])
                ++j;
            pending_.append(text_.substr(i, j - i));
            i = j;
        }
        }
    }
    flush();
    // The floor of -1 takes in every delimiter still linked. It has to come after the flush, when
    // the node list is complete, and before flatten, which sees only open and close markers.
    processEmphasis(-1);
    return flatten();
}

std::size_t Reader::backslash(std::size_t i)
{
    if (i + 1 < text_.size() && isAsciiPunctuation(text_[i + 1])) {
        pending_ += text_[i + 1];
        return i + 2;
    }
    if (i + 1 < text_.size() && isLineEnd(text_[i + 1])) {
        // A hard line break: the backslash is markup, the line break stays.
        pending_ += text_[i + 1];
        return i + 2;
    }
    pending_ += '\\';
    return i + 1;
}

// Returns the start of the first maximal run of exactly `length` backticks at or after `from`, or
// none. The index is built on the first call. The cursors rely on `from` not decreasing between
// calls, which holds because read() only moves forward. Together this spares rescanning the text
// for each unmatched run.
std::size_t Reader::nextBacktickRun(std::size_t length, std::size_t from)
{
    if (!backticksIndexed_) {
        backticksIndexed_ = true;
        for (std::size_t i = 0; i < text_.size();) {
            if (text_[i] != '`') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text_.size() && text_[j] == '`')
                ++j;
            backtickRuns_[j - i].starts.push_back(i);
            i = j;
        }
    }
    const auto found = backtickRuns_.find(length);
    if (found == backtickRuns_.end())
        return none;
    Runs& runs = found->second;
    while (runs.cursor < runs.starts.size() && runs.starts[runs.cursor] < from)
        ++runs.cursor;
    return runs.cursor < runs.starts.size() ? runs.starts[runs.cursor] : none;
}

std::size_t Reader::codeSpan(std::size_t i)
{
    std::size_t length = 0;
    while (i + length < text_.size() && text_[i + length] == '`')
        ++length;
    // In "``a`b``" the runs of length 2 start at 0 and 5 and the one of length 1 at 3. The opener
    // at 0 searches from 2 and gets 5, so the content is "a`b" and reading goes on at 7.
    const std::size_t close = nextBacktickRun(length, i + length);
    if (close == none) {
        // The whole run becomes literal, so a shorter part of it is not tried as an opener.
        pending_.append(length, '`');
        return i + length;
    }
    std::string_view content = text_.substr(i + length, close - i - length);
    const auto isSpace = [](char c) { return c == ' ' || isLineEnd(c); };
    // One space or line end is dropped from each side, which lets a span begin or end with a
    // backtick: "`` ` ``" yields a single backtick. Content made only of spaces is left alone, and
    // the size test keeps the two stripped characters distinct.
    if (content.size() >= 2 && isSpace(content.front()) && isSpace(content.back())
        && !std::all_of(content.begin(), content.end(), isSpace)) {
        content = content.substr(1, content.size() - 2);
    }
    flush();
    append(Node::literal(Node::Kind::code, std::string(content)));
    return close + length;
}

char32_t Reader::codePointBefore(std::size_t i) const
{
    if (i == 0)
        return '\n'; // the start of the text counts as white space
    // Steps back over continuation bytes, at most three, to the lead byte of the character that
    // ends at `i`. The view passed to the decoder stops at `i`, so it cannot read into the
    // delimiter run.
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80)
        --start;
    std::size_t at = start;
    const auto codePoint = utf8::decodeAt(text_.substr(0, i), at);
    return codePoint ? *codePoint : char32_t(0xFFFD);
}

char32_t Reader::codePointAt(std::size_t i) const
{
    if (i >= text_.size())
        return '\n'; // so does its end
    const auto codePoint = utf8::decodeAt(text_, i);
    return codePoint ? *codePoint : char32_t(0xFFFD);
}

std::size_t Reader::delimiterRun(std::size_t i)
{
    const char marker = text_[i];
    std::size_t j = i;
    while (j < text_.size() && text_[j] == marker)
        ++j;
    const std::size_t length = j - i;
    // Only one or two tildes can mark strikethrough. This also keeps the '~' keys in
    // processEmphasis between 12 and 15.
    if (marker == '~' && length > 2) {
        pending_.append(length, '~');
        return j;
    }
    const char32_t before = codePointBefore(i);
    const char32_t after = codePointAt(j);
    // Left-flanking means the run leans on the text after it, right-flanking on the text before
    // it. In "a*b" the asterisk is both; in "a *b" it is left-flanking only, so it can open but
    // not close.
    const bool leftFlanking = !isUnicodeWhiteSpace(after)
        && (!isUnicodePunctuation(after) || isUnicodeWhiteSpace(before) || isUnicodePunctuation(before));
    const bool rightFlanking = !isUnicodeWhiteSpace(before)
        && (!isUnicodePunctuation(before) || isUnicodeWhiteSpace(after) || isUnicodePunctuation(after));
    bool canOpen = leftFlanking;
    bool canClose = rightFlanking;
    // Underscores are stricter, so that words such as "snake_case" stay intact: that run is
    // flanking on both sides with no punctuation around it, so it can neither open nor close and
    // remains plain text.
    if (marker == '_') {
        canOpen = leftFlanking && (!rightFlanking || isUnicodePunctuation(before));
        canClose = rightFlanking && (!leftFlanking || isUnicodePunctuation(after));
    }
    flush();
    const int node = append(Node::literal(Node::Kind::text, std::string(length, marker)));
    if (canOpen || canClose) {
        Delimiter delimiter{node, marker, length, length, canOpen, canClose, lastDelimiter_, -1};
        delimiters_.push_back(delimiter);
        const int index = static_cast<int>(delimiters_.size() - 1);
        if (lastDelimiter_ != -1)
            delimiters_[static_cast<std::size_t>(lastDelimiter_)].next = index;
        lastDelimiter_ = index;
    }
    return j;
}

void Reader::popBracket()
{
    brackets_.pop_back();
    // The barrier must not stay above the stack. Once the last bracket in "[a [b](u) c]" is popped
    // it drops from 1 to 0; otherwise a following "[d](v)" would be taken for an outer bracket and
    // stay literal.
    linkBarrier_ = std::min(linkBarrier_, brackets_.size());
}

std::size_t Reader::closeBracket(std::size_t i)
{
    if (brackets_.empty()) {
        pending_ += ']';
        return i + 1;
    }
    const Bracket opener = brackets_.back();
    // A bracket enclosing a finished link has an index below the barrier. In "[a [b](u) c](v)" the
    // inner link leaves the barrier at 1, so the outer bracket at index 0 becomes literal. Images
    // are exempt and may contain links.
    const bool active = opener.image || brackets_.size() - 1 >= linkBarrier_;
    std::optional<LinkTail> tail;
    if (active)
        tail = linkTail(i + 1);
    if (!tail) {
        // No link definitions exist in inline text, so a bracket without a destination is literal.
        popBracket();
        pending_ += ']';
        return i + 1;
    }
    flush();
    // Pairs the delimiters inside the brackets and drops the rest, so emphasis cannot start inside
    // and end outside. It must run before the close marker is appended and before the reference
    // below is taken, since it may insert nodes and reallocate the vector.
    processEmphasis(opener.delimiterBelow);
    Node& open = nodes_[static_cast<std::size_t>(opener.node)];
    open.kind = Node::Kind::open;
    open.text.clear();
    open.image = opener.image;
    links_.push_back(std::move(tail->link));
    open.link = static_cast<int>(links_.size() - 1);
    append(Node::marker(Node::Kind::close, 0, opener.image));
    popBracket();
    // Brackets still open now enclose this link and are shut out from making one themselves. An
    // image does not raise the barrier.
    if (!opener.image)
        linkBarrier_ = brackets_.size();
    return tail->end;
}

// Skips spaces and tabs with at most one line end among them, counting "\r\n" as one. A second
// line end is left in place, so a blank line stops the callers. Returns `i` unchanged if there is
// nothing to skip.
std::size_t Reader::skipSpace(std::size_t i) const
{
    const std::size_t n = text_.size();
    while (i < n && (text_[i] == ' ' || text_[i] == '\t'))
        ++i;
    if (i < n && isLineEnd(text_[i])) {
        i += text_[i] == '\r' && i + 1 < n && text_[i + 1] == '\n' ? 2 : 1;
        while (i < n && (text_[i] == ' ' || text_[i] == '\t'))
            ++i;
    }
    return i;
}

// Expects `i` at the opening quote or parenthesis and returns the position just after the closing
// one, or none. An escaped closing character does not end the title, and a title in parentheses
// cannot contain an unescaped "(".
std::size_t Reader::linkTitle(std::size_t i) const
{
    const char opening = text_[i];
    const char closing = opening == '(' ? ')' : opening;
    for (std::size_t j = i + 1; j < text_.size();) {
        const char c = text_[j];
        if (c == '\\' && j + 1 < text_.size() && isAsciiPunctuation(text_[j + 1])) {
            j += 2;
        } else if (c == closing) {
            return j + 1;
        } else if (opening == '(' && c == '(') {
            return none;
        } else if (isLineEnd(c)) {
            // A title holds no blank line.
            std::size_t k = j + (c == '\r' && j + 1 < text_.size() && text_[j + 1] == '\n' ? 2 : 1);
            while (k < text_.size() && (text_[k] == ' ' || text_[k] == '\t'))
                ++k;
            if (k < text_.size() && isLineEnd(text_[k]))
                return none;
            j = k;
        } else {
            ++j;
        }
    }
    return none;
}

// Expects `i` just after the "]", where "(" must follow at once. It changes nothing in the reader,
// so on failure the caller can keep the bracket literal and the same characters are read again as
// ordinary text.
std::optional<Reader::LinkTail> Reader::linkTail(std::size_t i) const
{
    const std::size_t n = text_.size();
    if (i >= n || text_[i] != '(')
        return std::nullopt;
    const std::size_t start = skipSpace(i + 1);
    if (start >= n)
        return std::nullopt;
    if (text_[start] == ')')
        return LinkTail{{}, start + 1};

    InlineLink link;
    std::size_t afterDestination;
    if (text_[start] == '<') {
        std::size_t j = start + 1;
        while (j < n && text_[j] != '>') {
            if (isLineEnd(text_[j]) || text_[j] == '<')
                return std::nullopt;
            j += text_[j] == '\\' && j + 1 < n && isAsciiPunctuation(text_[j + 1]) ? 2 : 1;
        }
        if (j >= n)
            return std::nullopt;
        link.destination = unescape(text_.substr(start + 1, j - start - 1));
        afterDestination = j + 1;
    } else {
        std::size_t j = start;
        int depth = 0;
        while (j < n) {
            // Unsigned, so that bytes of 0x80 and above are not negative and do not fall under the
            // control character test below.
            const auto c = static_cast<unsigned char>(text_[j]);
            if (c == '\\' && j + 1 < n && isAsciiPunctuation(text_[j + 1])) {
                j += 2;
                continue;
            }
            if (c == '(') {
                if (++depth > maxDestinationParentheses)
                    return std::nullopt;
            } else if (c == ')') {
                // An unmatched ")" ends the destination. In "(a(b)c)" the depth goes to 1 and back
                // to 0 inside, the last parenthesis is met at depth 0, and the destination is
                // "a(b)c".
                if (depth == 0)
                    break;
                --depth;
            } else if (c <= 0x20 || c == 0x7F) {
                break;
            }
            ++j;
        }
        if (j >= n || depth != 0 || j == start)
            return std::nullopt;
        link.destination = unescape(text_.substr(start, j - start));
        afterDestination = j;
    }

    std::size_t end = afterDestination;
    const std::size_t titleStart = skipSpace(afterDestination);
    // A title must be separated from the destination by white space. If it turns out to be
    // unterminated, `end` stays before it, the check for ")" below meets its opening character and
    // the whole tail is rejected.
    if (titleStart > afterDestination && titleStart < n
        && (text_[titleStart] == '"' || text_[titleStart] == '\'' || text_[titleStart] == '(')) {
        const std::size_t titleEnd = linkTitle(titleStart);
        if (titleEnd != none) {
            // `titleEnd` lies past the closing character, so both delimiters come off the length:
            // a title "t" with its quotes at 5 to 7 has titleEnd 8 and leaves 8 - 5 - 2 = 1
            // character from position 6.
            link.title = unescape(text_.substr(titleStart + 1, titleEnd - titleStart - 2));
            end = titleEnd;
        }
    }
    const std::size_t close = skipSpace(end);
    if (close < n && text_[close] == ')')
        return LinkTail{std::move(link), close + 1};
    return std::nullopt;
}

// Expects `i` at "<". Returns the position after ">" and sets `destination`, or returns none. The
// address is taken as written, without resolving escapes or character references.
std::size_t Reader::autolink(std::size_t i, std::string& destination) const
{
    const std::size_t n = text_.size();
    // <scheme:address>
    std::size_t j = i + 1;
    if (j < n && isAsciiLetter(text_[j])) {
        const std::size_t scheme = j;
        while (j < n && j - scheme < 32
               && (isAsciiAlphanumeric(text_[j]) || text_[j] == '+' || text_[j] == '.' || text_[j] == '-'))
            ++j;
        if (j - scheme >= 2 && j < n && text_[j] == ':') {
            for (++j; j < n; ++j) {
                const auto c = static_cast<unsigned char>(text_[j]);
                if (c == '>') {
                    destination = std::string(text_.substr(i + 1, j - i - 1));
                    return j + 1;
                }
                if (c == '<' || c <= 0x20 || c == 0x7F)
                    break;
            }
        }
    }
    // <local@domain>
    const auto isLocal = [](char c) {
        return isAsciiAlphanumeric(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != none;
    };
    j = i + 1;
    while (j < n && isLocal(text_[j]))
        ++j;
    if (j == i + 1 || j >= n || text_[j] != '@')
        return none;
    ++j;
    for (;;) {
        const std::size_t label = j;
        // Reads up to 64 characters, one more than a label may have, so that the test below can
        // tell an overlong label from one of exactly 63.
        while (j < n && (isAsciiAlphanumeric(text_[j]) || text_[j] == '-') && j - label < 64)
            ++j;
        if (j == label || j - label > 63 || text_[label] == '-' || text_[j - 1] == '-')
            return none;
        if (j < n && text_[j] == '.') {
            ++j;
            continue;
        }
        if (j < n && text_[j] == '>') {
            destination = "mailto:" + std::string(text_.substr(i + 1, j - i - 1));
            return j + 1;
        }
        return none;
    }
}

// Searches for `needle` and remembers a failure in `failedFrom`, which must be used for that
// needle alone. Without it, a text with many openers and no terminator would be scanned to its end
// for each opener.
std::size_t Reader::find(std::string_view needle, std::size_t from, std::size_t& failedFrom) const
{
    if (failedFrom != none && from >= failedFrom)
        return none;
    const std::size_t found = text_.find(needle, from);
    if (found == none)
        failedFrom = from;
    return found;
}

// Expects `i` at the first character of an attribute name. Returns the position after the
// attribute, or none if an equals sign is not followed by a valid value.
std::size_t Reader::htmlAttribute(std::size_t i)
{
    const std::size_t n = text_.size();
    const auto isNameCharacter = [](char c) {
        return isAsciiAlphanumeric(c) || c == '_' || c == '.' || c == ':' || c == '-';
    };
    std::size_t j = i + 1;
    while (j < n && isNameCharacter(text_[j]))
        ++j;
    const std::size_t beforeValue = skipSpace(j);
    // Without a value, the position right after the name is returned, not the one past the white
    // space: rawHtml needs to see that space to accept the next attribute, as in "<a b c>".
    if (beforeValue >= n || text_[beforeValue] != '=')
        return j;
    const std::size_t value = skipSpace(beforeValue + 1);
    if (value >= n)
        return none;
    if (text_[value] == '"' || text_[value] == '\'') {
        const bool doubled = text_[value] == '"';
        const std::size_t close = find(doubled ? "\"" : "'", value + 1, doubled ? doubleQuoteFailed_ : singleQuoteFailed_);
        return close == none ? none : close + 1;
    }
    std::size_t k = value;
    while (k < n && std::string_view(" \t\n\r\"'=<>`").find(text_[k]) == none)
        ++k;
    return k == value ? none : k;
}

// Returns the position after a tag, comment, processing instruction, declaration or CDATA section
// starting at `i`, or none. The shortest form, "<a>", has three characters, so the size test also
// makes rest[1] and rest[2] readable.
std::size_t Reader::rawHtml(std::size_t i)
{
    const std::size_t n = text_.size();
    const std::string_view rest = text_.substr(i);
    if (rest.size() < 3)
        return none;
    const auto tagName = [&](std::size_t j) {
        while (j < n && (isAsciiAlphanumeric(text_[j]) || text_[j] == '-'))
            ++j;
        return j;
    };
    const char c = rest[1];
    if (isAsciiLetter(c)) {
        std::size_t j = tagName(i + 2);
        for (;;) {
            const std::size_t k = skipSpace(j);
            // An attribute must have white space before it, hence `k > j`. Otherwise only an
            // optional slash and the closing bracket may follow.
            if (k > j && k < n && (isAsciiLetter(text_[k]) || text_[k] == '_' || text_[k] == ':')) {
                j = htmlAttribute(k);
                if (j == none)
                    return none;
                continue;
            }
            j = k;
            break;
        }
        if (j < n && text_[j] == '/')
            ++j;
        return j < n && text_[j] == '>' ? j + 1 : none;
    }
    if (c == '/') {
        if (!isAsciiLetter(rest[2]))
            return none;
        const std::size_t j = skipSpace(tagName(i + 3));
        return j < n && text_[j] == '>' ? j + 1 : none;
    }
    if (c == '?') {
        const std::size_t end = find("?>", i + 2, instructionFailed_);
        return end == none ? none : end + 2;
    }
    if (c != '!')
        return none;
    if (rest.substr(0, 4) == "<!--") {
        // These two short comments overlap their own opening. The search below starts after "<!--"
        // and would miss their end, running on to a later "-->".
        if (rest.substr(0, 5) == "<!-->")
            return i + 5;
        if (rest.substr(0, 6) == "<!--->")
            return i + 6;
        const std::size_t end = find("-->", i + 4, commentFailed_);
        return end == none ? none : end + 3;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
        const std::size_t end = find("]]>", i + 9, cdataFailed_);
        return end == none ? none : end + 3;
    }
    if (isAsciiLetter(rest[2])) {
        const std::size_t end = find(">", i + 3, declarationFailed_);
        return end == none ? none : end + 1;
    }
    return none;
}

std::size_t Reader::angle(std::size_t i)
{
    std::string destination;
    if (const std::size_t end = autolink(i, destination); end != none) {
        flush();
        links_.push_back(InlineLink{std::move(destination), {}});
        append(Node::marker(Node::Kind::open, 0, false, static_cast<int>(links_.size() - 1)));
        append(Node::literal(Node::Kind::text, std::string(text_.substr(i + 1, end - i - 2))));
        append(Node::marker(Node::Kind::close, 0));
        return end;
    }
    if (const std::size_t end = rawHtml(i); end != none) {
        flush();
        append(Node::literal(Node::Kind::html, std::string(text_.substr(i, end - i))));
        return end;
    }
    pending_ += '<';
    return i + 1;
}

// Unlinks the delimiter from its neighbours but leaves its own prev and next as they were. Its
// node stays in the list with whatever text remains.
void Reader::removeDelimiter(int d)
{
    const Delimiter& delimiter = delimiters_[static_cast<std::size_t>(d)];
    if (delimiter.prev != -1)
        delimiters_[static_cast<std::size_t>(delimiter.prev)].next = delimiter.next;
    if (delimiter.next != -1)
        delimiters_[static_cast<std::size_t>(delimiter.next)].prev = delimiter.prev;
    else
        lastDelimiter_ = delimiter.prev;
}

// Pairs closers with openers among the delimiters above `bottom`, inserting open and close markers
// into the node list. Closers are taken from left to right, and each looks back for the nearest
// opener that fits. Afterwards the delimiters above `bottom` are dropped, paired or not.
void Reader::processEmphasis(int bottom)
{
    // Delimiters are numbered in text order, so "below" is a comparison of numbers. For each kind of
    // closer, openersBottom marks how far down a search already failed.
    std::array<int, 18> openersBottom;
    openersBottom.fill(bottom);
    // The key combines what decides a match on the closer's side: marker, length modulo 3 and
    // whether it can also open, or for '~' the exact count. A closer "****" that can also open
    // gets 0 + 1 * 2 + 1 = 3; a "~~" that cannot gets 12 + 1 * 2 + 0 = 14.
    const auto keyOf = [](const Delimiter& closer) {
        const int canOpen = closer.canOpen ? 1 : 0;
        if (closer.marker == '~')
            return 12 + static_cast<int>(closer.count - 1) * 2 + canOpen;
        return (closer.marker == '*' ? 0 : 6) + static_cast<int>(closer.length % 3) * 2 + canOpen;
    };

    // The links are followed down from the top to find the lowest delimiter above `bottom`, where
    // the left-to-right pass begins.
    int current = -1;
    for (int d = lastDelimiter_; d != -1 && d > bottom; d = delimiters_[static_cast<std::size_t>(d)].prev)
        current = d;

    while (current != -1) {
        Delimiter& closer = delimiters_[static_cast<std::size_t>(current)];
        if (!closer.canClose) {
            current = closer.next;
            continue;
        }
        const int key = keyOf(closer);
        int opener = closer.prev;
        bool found = false;
        while (opener != -1 && opener > bottom && opener > openersBottom[static_cast<std::size_t>(key)]) {
            const Delimiter& candidate = delimiters_[static_cast<std::size_t>(opener)];
            if (candidate.marker == closer.marker && candidate.canOpen) {
                if (closer.marker == '~') {
                    found = candidate.count == closer.count;
                } else {
                    // The rule of three: a run that can both open and close pairs only when the lengths do
                    // not add up to a multiple of three, unless both are multiples of three.
                    const bool both = candidate.canClose || closer.canOpen;
                    // Uses the lengths as read, not the counts left. In "*foo**bar*" the middle
                    // run can both open and close, and 1 + 2 is a multiple of three, so it pairs
                    // with neither neighbour; the outer two add up to 2 and do pair, around
                    // "foo**bar".
                    const bool multipleOfThree = (candidate.length + closer.length) % 3 == 0;
                    found = !(both && multipleOfThree && !(candidate.length % 3 == 0 && closer.length % 3 == 0));
                }
                if (found)
                    break;
            }
            opener = candidate.prev;
        }

        if (!found) {
            // Everything up to closer.prev has been tried for this key, so later closers of the
            // same kind stop there. This keeps long rows of unmatched closers from searching the
            // same openers again.
            openersBottom[static_cast<std::size_t>(key)] = std::max(closer.prev, bottom);
            const int next = closer.next;
            // A run that can also open stays linked as a candidate for later closers; one that can
            // only close has no further use.
            if (!closer.canOpen)
                removeDelimiter(current);
            current = next;
            continue;
        }

        Delimiter& open = delimiters_[static_cast<std::size_t>(opener)];
        std::size_t use;
        unsigned style;
        if (closer.marker == '~') {
            use = closer.count;
            style = InlineStyle::strikethrough;
        } else if (closer.count >= 2 && open.count >= 2) {
            use = 2;
            style = InlineStyle::strong;
        } else {
            use = 1;
            style = InlineStyle::emphasis;
        }
        open.count -= use;
        closer.count -= use;
        nodes_[static_cast<std::size_t>(open.node)].text.resize(open.count);
        nodes_[static_cast<std::size_t>(closer.node)].text.erase(0, use);
        // The markers go next to the two text nodes, on the inner side, so a later round with the
        // same pair lands outside the earlier one. Node references are not held across these calls
        // because the vector may grow.
        insertAfter(open.node, Node::marker(Node::Kind::open, style));
        insertAfter(nodes_[static_cast<std::size_t>(closer.node)].prev, Node::marker(Node::Kind::close, style));
        // Delimiters between the pair can no longer pair with anything outside it.
        open.next = current;
        closer.prev = opener;
        // Must follow the relinking above: removing the opener then joins its predecessor directly
        // to the closer. If the closer has markers left, it stays current and looks for another
        // opener.
        if (open.count == 0)
            removeDelimiter(opener);
        if (closer.count == 0) {
            const int next = closer.next;
            removeDelimiter(current);
            current = next;
        }
    }

    if (bottom == -1) {
        lastDelimiter_ = -1;
    } else {
        // The delimiter at the floor belongs to the text around the bracket and becomes the top
        // again, so reading continues as if the inner ones had not been there.
        delimiters_[static_cast<std::size_t>(bottom)].next = -1;
        lastDelimiter_ = bottom;
    }
}

// Walks the list in text order and turns nested markers into runs. Depths are counted, not
// flagged, because the same emphasis can be nested: in "*a *b* c*" the inner close must not end
// the outer one.
InlineText Reader::flatten() const
{
    InlineText out;
    int emphasisDepth = 0;
    int strongDepth = 0;
    int strikeDepth = 0;
    std::optional<InlineLink> link;
    std::size_t linkStart = 0;
    int imageDepth = 0;
    InlineLink image;
    std::string alt;
    bool canMerge = false;

    // Joins neighbouring pieces with the same style, link and html flag, so text split by unused
    // delimiters or brackets comes out as one run. Image runs are not extended.
    const auto emit = [&](InlineRun run) {
        if (canMerge && !out.runs.empty()) {
            InlineRun& last = out.runs.back();
            if (!last.image && last.style == run.style && last.link == run.link && last.html == run.html) {
                last.text += run.text;
                return;
            }
        }
        out.runs.push_back(std::move(run));
        canMerge = true;
    };

    for (int k = head_; k != -1; k = nodes_[static_cast<std::size_t>(k)].next) {
        const Node& node = nodes_[static_cast<std::size_t>(k)];
        switch (node.kind) {
        case Node::Kind::text:
        case Node::Kind::code:
        case Node::Kind::html: {
            // Delimiter nodes whose markers were all used up are left empty and make no run.
            if (node.text.empty())
                continue;
            // Inside an image only the text counts: it collects as alt text, while the style and
            // link markers found there are ignored.
            if (imageDepth > 0) {
                alt += node.text;
                continue;
            }
            unsigned style = (emphasisDepth > 0 ? InlineStyle::emphasis : 0u) | (strongDepth > 0 ? InlineStyle::strong : 0u)
                | (strikeDepth > 0 ? InlineStyle::strikethrough : 0u);
            if (node.kind == Node::Kind::code)
                style |= InlineStyle::code;
            emit(InlineRun{node.text, style, link, std::nullopt, node.kind == Node::Kind::html});
            break;
        }
        case Node::Kind::open:
        case Node::Kind::close: {
            const int step = node.kind == Node::Kind::open ? 1 : -1;
            if (node.style != 0) {
                if (imageDepth == 0) {
                    if (node.style == InlineStyle::emphasis)
                        emphasisDepth += step;
                    else if (node.style == InlineStyle::strong)
                        strongDepth += step;
                    else
                        strikeDepth += step;
                }
            } else if (node.image) {
                // Only the outermost image makes a run. One nested in its description adds just
                // its own text to the alt text.
                if (step > 0 && imageDepth++ == 0) {
                    image = links_[static_cast<std::size_t>(node.link)];
                    alt.clear();
                } else if (step < 0 && --imageDepth == 0) {
                    // The run keeps the enclosing link, so an image inside a link stays clickable,
                    // but takes no style. Merging is switched off so that following text starts a
                    // new run.
                    out.runs.push_back(InlineRun{alt, 0, link, image, false});
                    canMerge = false;
                }
            } else if (imageDepth == 0) {
                if (step > 0) {
                    link = links_[static_cast<std::size_t>(node.link)];
                    linkStart = out.runs.size();
                } else {
                    // A link without visible content, as in "[](u)", still gets an empty run, so
                    // its destination is not lost.
                    if (out.runs.size() == linkStart)
                        out.runs.push_back(InlineRun{{}, 0, link, std::nullopt, false});
                    link.reset();
                }
                // Keeps adjacent links apart even if they are equal: "[a](u)[b](u)" gives two
                // runs, not one reading "ab".
                canMerge = false;
            }
            break;
        }
        }
    }
    return out;
}

} // namespace

// Returns nothing for text that is not valid UTF-8. Apart from that parsing does not fail, since
// syntax that does not work out stays in the result as literal text.
std::optional<InlineText> MarkdownInline::read(std::string_view text)
{
    if (!utf8::isValid(text))
        return std::nullopt;
    return Reader(text).read();
}

} // namespace qm

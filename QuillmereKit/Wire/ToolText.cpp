#include "QuillmereKit/Wire/ToolText.h"

#include "QuillmereKit/Support/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <memory>

namespace qm::ToolText {

namespace {

// The code point at `i` of valid UTF-8, which it moves past.
char32_t nextCodePoint(std::string_view valid, std::size_t& i)
{
    if (const auto c = utf8::decodeAt(valid, i))
        return *c;
    ++i; // not reached for repaired text
    return 0xFFFD;
}

bool isDropped(char32_t c)
{
    if (c == U'\t' || c == U'\n')
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The marker's ⟨ and the brackets drawn like its ⟨ ⟩: the CJK and technical angle brackets and the
// ornamental, heavy and curved ones. Its own ⟩ stays: without an opening no marker can be forged.
constexpr char32_t markerLookalikes[] = {0x2329, 0x232A, 0x276C, 0x276D, 0x2770, 0x2771, 0x27E8, 0x29FC, 0x29FD, 0x3008, 0x3009};

bool isMarkerLookalike(char32_t c)
{
    return std::find(std::begin(markerLookalikes), std::end(markerLookalikes), c) != std::end(markerLookalikes);
}

void appendMarker(std::string& out, char32_t c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\u27E8U+";
    const int width = c > 0xFFFF ? 6 : 4;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
    out += "\u27E9";
}

std::u32string codePointsOf(const UChar* units, int32_t length)
{
    std::u32string out;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

// ICU's spoof checker, opened at the first call; null without its data. Once open it may be asked
// for skeletons from any thread.
const USpoofChecker* spoofChecker()
{
    static const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> opened(uspoof_open(&status), &uspoof_close);
        if (U_FAILURE(status))
            opened.reset();
        return opened;
    }();
    return checker.get();
}

// The code points of a text's confusables skeleton (UTS #39); empty when ICU fails.
std::u32string skeletonOf(const USpoofChecker* checker, std::u16string_view text)
{
    std::array<UChar, 128> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()),
                                              buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    return U_FAILURE(status) ? std::u32string() : codePointsOf(buffer.data(), length);
}

// The text's compatibility form (NFKC); empty when ICU fails.
std::u32string compatibilityFormOf(std::u16string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    std::array<UChar, 64> buffer{};
    const int32_t length = U_SUCCESS(status) ? unorm2_normalize(nfkc, text.data(), static_cast<int32_t>(text.size()), buffer.data(),
                                                                static_cast<int32_t>(buffer.size()), &status)
                                             : 0;
    return U_FAILURE(status) ? std::u32string() : codePointsOf(buffer.data(), length);
}

// The ASCII characters with a meaning in a path or a command.
constexpr std::u32string_view syntax = U"/\\.-~<>|&;$*?'\"` ";

// What they read as: their own skeletons' characters. The bar's is the letter "l", the double
// quote's two apostrophes, the backtick's one.
const std::u32string& syntaxSkeletons(const USpoofChecker* checker)
{
    static const std::u32string skeletons = [checker] {
        std::u32string all;
        for (const char32_t ascii : syntax) {
            const char16_t unit = static_cast<char16_t>(ascii);
            for (const char32_t c : skeletonOf(checker, std::u16string_view(&unit, 1)))
                if (all.find(c) == std::u32string::npos)
                    all += c;
        }
        return all;
    }();
    return skeletons;
}

bool isLetterOrDigit(char32_t c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// A letter or digit reads as one, but for the Latin letters without case: the clicks "ǀ" and "ǁ"
// are drawn as bars.
bool readsAsLetterOrDigit(char32_t c)
{
    UErrorCode status = U_ZERO_ERROR;
    return isLetterOrDigit(c)
        && !(u_charType(static_cast<UChar32>(c)) == U_OTHER_LETTER && uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN);
}

// Whether `c`, read as `form` (its skeleton or its compatibility form), reads as one of the characters
// of `syntaxForms`. An empty form is ICU's failure, and reads as anything.
bool readsAsSyntax(char32_t c, std::u32string_view form, std::u32string_view syntaxForms)
{
    const bool letterOrDigit = readsAsLetterOrDigit(c);
    bool asSyntax = form.empty();
    bool asWord = false;
    for (const char32_t s : form) {
        const bool word = isLetterOrDigit(s);
        if (syntaxForms.find(s) != std::u32string_view::npos && !(word && letterOrDigit))
            asSyntax = true;
        else if (word)
            asWord = true;
    }
    const bool letter = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
    return asSyntax && !(letter && asWord);
}

bool isStackingMark(char32_t c)
{
    return c >= 0x80 && (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool isRightToLeft(char32_t c)
{
    switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
        return true;
    default:
        break;
    }
    // A character of a right-to-left script also counts where its own class does not: the text layout
    // may have older tables, where a mark added since (U+10EFD) is still unassigned and takes its
    // block's right-to-left default.
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) && uscript_isRightToLeft(script);
}

// What `isLookalike` answers, for a code point other than ASCII, from ICU.
bool readsAsPathOrCommand(char32_t c)
{
    const auto type = u_charType(static_cast<UChar32>(c));
    if (type == U_UNASSIGNED || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR)
        return false;
    const USpoofChecker* checker = spoofChecker();
    // Without the spoof checker's data nothing is known to read as itself: everything but ASCII is marked.
    if (!checker || u_getCombiningClass(static_cast<UChar32>(c)) == 1)
        return true;
    std::array<UChar, 2> units{};
    int32_t size = 0;
    U16_APPEND_UNSAFE(units.data(), size, static_cast<UChar32>(c));
    const std::u16string_view text(units.data(), std::size_t(size));
    if (readsAsSyntax(c, skeletonOf(checker, text), syntaxSkeletons(checker)))
        return true;
    // A compatibility form with a mark is that mark drawn alone, a spacing accent: none of these.
    const std::u32string form = compatibilityFormOf(text);
    const bool withMark = std::any_of(form.begin(), form.end(), [](char32_t f) {
        return (U_GET_GC_MASK(f) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
    });
    return !withMark && readsAsSyntax(c, form, syntax);
}

} // namespace

bool isLookalike(char32_t c)
{
    if (c < 0x80 || c > 0x10FFFF)
        return false;
    // A text repeats its characters: each thread keeps the last answers, by code point. The empty
    // entries' U+0000 is never asked for.
    struct Answer {
        char32_t c = 0;
        bool lookalike = false;
    };
    thread_local std::array<Answer, 512> answers{};
    Answer& answer = answers[c % answers.size()];
    if (answer.c != c)
        answer = {c, readsAsPathOrCommand(c)};
    return answer.lookalike;
}

bool isHidden(char32_t c, LineBreaks lineBreaks)
{
    if (c == U'\t' || c == U'\n')
        return lineBreaks == LineBreaks::marked;
    if (c < 0x7F)
        return c < 0x20;
    // What draws nothing or blank space: the controls, formats, spaces and separators, Unicode's
    // default ignorables, and four of no such class that draw nothing: the braille blank, the Khitan
    // filler, the musical null notehead and the object replacement character, whose place Qt's text
    // layout leaves empty.
    const auto blankClasses = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK;
    return (U_GET_GC_MASK(c) & blankClasses) != 0 || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
        || c == 0x2800 || c == 0x16FE4 || c == 0x1D159 || c == 0xFFFC;
}

Marked marked(std::string_view input, LineBreaks lineBreaks)
{
    std::string repairedText;
    if (!utf8::isValid(input)) {
        repairedText = utf8::repaired(input);
        input = repairedText;
    }
    Marked result;
    result.text.reserve(input.size());
    std::size_t marks = 0; // nonspacing and enclosing marks in a row so far
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(input, i);
        marks = isStackingMark(c) ? marks + 1 : 0;
        if (isHidden(c, lineBreaks)) {
            appendMarker(result.text, c);
            ++result.hidden;
        } else if (isMarkerLookalike(c) || isLookalike(c) || marks > stackedMarksShown) {
            appendMarker(result.text, c);
        } else {
            result.text.append(input.substr(start, i - start));
        }
    }
    return result;
}

std::string inRunOrder(std::string_view text)
{
    static constexpr std::string_view opening = "\u200E\u202D";
    static constexpr std::string_view closing = "\u202C";
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::string repairedLine = utf8::isValid(line) ? std::string() : utf8::repaired(line);
        const std::string_view valid = repairedLine.empty() ? line : std::string_view(repairedLine);
        bool reordered = false;
        for (std::size_t i = 0; i < valid.size() && !reordered;) {
            if (static_cast<unsigned char>(valid[i]) < 0x80)
                ++i;
            else
                reordered = isRightToLeft(nextCodePoint(valid, i));
        }
        if (reordered) {
            out += opening;
            out += valid;
            out += closing;
        } else {
            out += valid;
        }
        if (lineEnd == text.size())
            break;
        out += '\n';
        lineStart = lineEnd + 1;
    }
    return out;
}

std::string unmarked(std::string_view text)
{
    static constexpr std::string_view opening = "\u27E8U+";
    static constexpr std::string_view closing = "\u27E9";
    static constexpr std::string_view runOrder[] = {"\u200E", "\u202D", "\u202C"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto* added = std::find_if(std::begin(runOrder), std::end(runOrder),
                                             [&](std::string_view c) { return text.substr(i, c.size()) == c; });
            added != std::end(runOrder)) {
            i += added->size();
            continue;
        }
        if (text.substr(i, opening.size()) == opening) {
            std::size_t k = i + opening.size();
            char32_t value = 0;
            std::size_t digits = 0;
            while (k < text.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(text[k]))) {
                const char d = text[k];
                value = value * 16 + static_cast<char32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                ++digits;
                ++k;
            }
            if ((digits == 4 || digits == 6) && text.substr(k, closing.size()) == closing && value <= 0x10FFFF
                && !(value >= 0xD800 && value <= 0xDFFF)) {
                utf8::append(out, value);
                i = k + closing.size();
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string escaped(std::string_view input)
{
    std::string repairedText;
    if (!utf8::isValid(input)) {
        repairedText = utf8::repaired(input);
        input = repairedText;
    }
    std::string out;
    out.reserve(input.size());
    bool inEscape = false;
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(input, i);
        if (c == 0x1B) {
            inEscape = true;
            continue;
        }
        if (inEscape) {
            if (c >= 0x40 && c <= 0x7E && c != U'[')
                inEscape = false;
            continue;
        }
        if (isDropped(c))
            continue;
        out.append(input.substr(start, i - start));
    }
    return out;
}

} // namespace qm::ToolText

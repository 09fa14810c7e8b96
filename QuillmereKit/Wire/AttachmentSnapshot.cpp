/*
 * Holds the rules that decide which file names and texts may be attached, and the draft list that
 * applies them. Checks for one file build on the name and text helpers, and the list check adds
 * uniqueness and total size. Decoding skips all of this, so decoded snapshots need a validate call
 * before use. The draft validates on replacement and again when its files are taken for sending.
 */
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include "QuillmereKit/Support/LocalFilePolicy.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <unordered_set>

namespace qm {

namespace {

Result<void> validateName(const std::string& name)
{
    const AttachmentError invalid{AttachmentError::invalidLabel};
    if (name.empty() || name.size() > AttachmentSnapshot::maxNameBytes)
        return invalid;
    // Rejects absolute and home-relative forms. The tilde matters only in first place, so
    // "notes~.txt" passes this test.
    if (name.front() == '/' || name.front() == '~')
        return invalid;
    // Keeps out drive prefixes such as "C:" and backslash separators, which the split on "/" below
    // would not see.
    if (name.find(':') != std::string::npos || name.find('\\') != std::string::npos)
        return invalid;
    const auto codePoints = utf8::decode(name);
    if (!codePoints)
        return invalid;
    if (std::any_of(codePoints->begin(), codePoints->end(), utf8::isControlOrFormat))
        return invalid;
    // Walks the components between slashes. "src/../a.txt" yields "src", then "..", and is
    // refused. "a//b" and "a/" are refused too, because each produces an empty component; for "a/"
    // the last start equals the name's length, which substr allows.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        const std::string_view component = std::string_view(name).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return invalid;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The leading slash turns the relative name into a rooted path for the policy check.
    if (LocalFilePolicy::isProtectedPath("/" + name, false))
        return invalid;
    return {};
}

Result<void> validateText(const std::string& text)
{
    // The size test comes first, so oversized text is never decoded and is reported as too large
    // even if it is also not plain text.
    if (text.size() > AttachmentSnapshot::maxFileBytes)
        return AttachmentError{AttachmentError::tooLarge};
    if (!AttachmentSnapshot::isPlainText(text))
        return AttachmentError{AttachmentError::unsupported};
    return {};
}

// Gives the form used to compare names and texts. Invalid UTF-8 is returned unchanged, so it is
// compared byte by byte; this matters because names reach the duplicate check before they are
// validated.
std::string comparable(const std::string& text) { return utf8::isValid(text) ? utf8::nfc(text) : text; }

} // namespace

std::string AttachmentError::description() const
{
    switch (kind) {
    case unsupported:
        return "Choose a UTF-8 text file.";
    case tooLarge:
        return "Attachment limit: 64 KiB per file, 128 KiB total.";
    case tooMany:
        return "Choose at most 20 files.";
    case invalidLabel:
        return "Use a relative file name without traversal or control characters.";
    case changed:
        return "The file changed during extraction. Select it again.";
    case deadline:
        return "File reading reached its five-second limit.";
    }
    return "Choose a UTF-8 text file.";
}

Result<AttachmentSnapshot> AttachmentSnapshot::make(Uuid id, std::string relativeName, std::string text)
{
    AttachmentSnapshot snapshot{id, std::move(relativeName), std::move(text)};
    QM_CHECK(snapshot.validate());
    return snapshot;
}

bool AttachmentSnapshot::isPlainText(std::string_view text)
{
    const auto codePoints = utf8::decode(text);
    return codePoints && std::all_of(codePoints->begin(), codePoints->end(), [](char32_t codePoint) {
        return codePoint == U'\t' || codePoint == U'\n' || codePoint == U'\r' || !utf8::isControlOrFormat(codePoint);
    });
}

Result<void> AttachmentSnapshot::validate() const
{
    QM_CHECK(validateName(relativeName));
    return validateText(text);
}

Result<void> AttachmentSnapshot::validate(const std::vector<AttachmentSnapshot>& files)
{
    if (files.size() > maxFiles)
        return AttachmentError{AttachmentError::tooMany};
    // Ids and names are checked over the whole list before any single file, so a duplicate is
    // reported ahead of a bad text. Both kinds of duplicate give invalidLabel.
    std::unordered_set<Uuid> ids;
    for (const auto& file : files) {
        if (!ids.insert(file.id).second)
            return AttachmentError{AttachmentError::invalidLabel};
    }
    std::unordered_set<std::string> names;
    for (const auto& file : files) {
        // Names that differ only in composition count as duplicates: "é" as one code point clashes
        // with "e" plus a combining accent.
        if (!names.insert(comparable(file.relativeName)).second)
            return AttachmentError{AttachmentError::invalidLabel};
    }
    std::size_t total = 0;
    for (const auto& file : files) {
        // Each file passes its own size limit before being added, so the sum stays at or below 20
        // × 65,536 bytes and cannot overflow.
        QM_CHECK(file.validate());
        total += file.text.size();
    }
    // Two files of 65,536 bytes reach exactly 131,072 and pass; one more byte in a third file
    // fails.
    if (total > maxTotalBytes)
        return AttachmentError{AttachmentError::tooLarge};
    return {};
}

bool operator==(const AttachmentSnapshot& a, const AttachmentSnapshot& b)
{
    // Identical bytes settle the comparison at once; normalization runs only when they differ.
    return a.id == b.id && sameAttachmentName(a.relativeName, b.relativeName)
        && (a.text == b.text || comparable(a.text) == comparable(b.text));
}

bool sameAttachmentName(const std::string& a, const std::string& b)
{
    return a == b || comparable(a) == comparable(b);
}

Json AttachmentSnapshot::toJson() const
{
    Json value = Json::object();
    value["id"] = id.toString();
    value["relativeName"] = relativeName;
    value["text"] = text;
    return value;
}

Result<AttachmentSnapshot> AttachmentSnapshot::fromJson(const Json& value)
{
    QM_TRY(auto reader, JsonObjectReader::from(value, "attachment"));
    QM_TRY(auto idText, reader.string("id"));
    const auto id = Uuid::parse(idText);
    if (!id)
        return decodingError("attachment.id", "is not a UUID");
    QM_TRY(auto relativeName, reader.string("relativeName"));
    QM_TRY(auto text, reader.string("text"));
    return AttachmentSnapshot{*id, std::move(relativeName), std::move(text)};
}

Result<void> AttachmentDraft::replace(std::vector<AttachmentSnapshot> files)
{
    // Validation precedes the move, so a refused list leaves the current files untouched.
    QM_CHECK(AttachmentSnapshot::validate(files));
    m_files = std::move(files);
    return {};
}

void AttachmentDraft::remove(const Uuid& id)
{
    // No new validation is needed: dropping files from a valid list cannot break a count, size or
    // uniqueness rule.
    std::erase_if(m_files, [&](const AttachmentSnapshot& file) { return file.id == id; });
}

Result<std::vector<AttachmentSnapshot>> AttachmentDraft::snapshotsForSending() const
{
    QM_CHECK(AttachmentSnapshot::validate(m_files));
    return m_files;
}

} // namespace qm

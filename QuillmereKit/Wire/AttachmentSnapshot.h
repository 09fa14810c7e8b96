#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

// The failures of attachment handling, one fixed sentence each.
struct AttachmentError {
    enum Kind { unsupported, tooLarge, tooMany, invalidLabel, changed, deadline };
    Kind kind;

    std::string description() const;
    friend bool operator==(const AttachmentError&, const AttachmentError&) = default;
};

// The captured text of one small UTF-8 text file, attached to a turn or imported into a project.
// Once read, only this value travels; the file is never looked at again.
struct AttachmentSnapshot {
    static constexpr std::size_t maxFiles = 20;
    static constexpr std::size_t maxFileBytes = 65'536;
    static constexpr std::size_t maxTotalBytes = 131'072;
    static constexpr std::size_t maxNameBytes = 1'024;

    Uuid id;
    std::string relativeName; // shown to the user and the model; may hold "/" separators
    std::string text;         // the whole file, without a leading byte-order mark

    // A validated snapshot: fails with the first AttachmentError of validate().
    static Result<AttachmentSnapshot> make(Uuid id, std::string relativeName, std::string text);

    // The single-file rules: a safe relative name that is not protected, at most 64 KiB of strict
    // UTF-8 text without control or format characters other than tab, line feed and carriage return.
    Result<void> validate() const;
    // The text rule of validate() without its size limit: strict UTF-8 without control or format
    // characters other than tab, line feed and carriage return.
    static bool isPlainText(std::string_view text);
    // The list rules: at most 20 files, unique ids and names, each file valid, at most 128 KiB in all.
    static Result<void> validate(const std::vector<AttachmentSnapshot>& files);

    // Names and texts compare under canonical equivalence (NFC), ids exactly.
    friend bool operator==(const AttachmentSnapshot& a, const AttachmentSnapshot& b);

    // {"id": upper-case UUID, "relativeName": ..., "text": ...}. Decoding accepts either UUID case,
    // checks only the keys and types and does not validate: containers validate after decoding.
    Json toJson() const;
    static Result<AttachmentSnapshot> fromJson(const Json& value);
};

// Whether two names are the same name under canonical equivalence.
bool sameAttachmentName(const std::string& a, const std::string& b);

// The attachments pending for the next turn, in the order shown to the user. Every change keeps
// the list valid.
class AttachmentDraft {
public:
    AttachmentDraft() = default;

    const std::vector<AttachmentSnapshot>& files() const { return m_files; }

    // Takes `files` only when the list is valid; otherwise nothing changes.
    Result<void> replace(std::vector<AttachmentSnapshot> files);
    // Removes every file with this id; the rest keep their order.
    void remove(const Uuid& id);
    // The current list, validated again; the draft is unchanged either way.
    Result<std::vector<AttachmentSnapshot>> snapshotsForSending() const;

    friend bool operator==(const AttachmentDraft&, const AttachmentDraft&) = default;

private:
    std::vector<AttachmentSnapshot> m_files;
};

} // namespace qm

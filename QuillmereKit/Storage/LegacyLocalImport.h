#pragma once

#include "QuillmereKit/Support/Result.h"

#include <QUrl>

#include <filesystem>
#include <string>

namespace qm::LegacyLocalImport {

constexpr std::size_t maxFileBytes = 4'194'304;
constexpr std::size_t readChunkBytes = 8'192;

// Opens a plain file of an earlier version that the user chose, read-only, never through a
// symbolic link at any level, and returns the descriptor the caller closes.
//
// Such files lie in the application's own data folder (ApplicationDataFolder), which is under
// ~/.local, a protected name of the local file policy. Only for a path below `applicationData` is
// that folder itself opened as our own (its components must be real folders); the part below it
// still passes the protected-name test. Every other path goes through
// LocalFilePolicy::openAbsolute unchanged. Failures are WorkspaceError, as openAbsolute's.
Result<int> open(const QUrl& url);
Result<int> open(const QUrl& url, const std::filesystem::path& applicationData);

// The whole content of the file open on `fd`, which must be a regular file with one link and at
// most 4 MiB, also while it is read. Reads to the end in 8 KiB chunks; the caller keeps and closes
// the descriptor. Every refusal is LocalPrivacyError::invalidRecord.
Result<std::string> read(int fd);

} // namespace qm::LegacyLocalImport

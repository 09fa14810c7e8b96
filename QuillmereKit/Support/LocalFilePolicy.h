#pragma once

#include "QuillmereKit/Support/Result.h"

#include <QUrl>

#include <string_view>

namespace qm {

// How the system opens a file or folder the user named by an absolute path, and which names on
// the user's machine are never touched. Pure functions; safe on any thread.
namespace LocalFilePolicy {

// Whether any path component, lower-cased, is a credential or key name (".ssh", ".env", "id_rsa",
// ".env.*", "*.pem", ...). The root "/" never counts. The one-argument form also protects the
// application's own configuration folder ("quillmere"); the flag lifts only that name.
bool isProtected(const QUrl& url);
bool isProtected(const QUrl& url, bool allowingAppConfiguration);
// The same test on an absolute path written as UTF-8 ("/" separated).
bool isProtectedPath(std::string_view absolutePath, bool allowingAppConfiguration);

// The path in the form the stores and workspaces keep. Linux has no "/private" system links, so
// this is the URL unchanged; it exists so callers state where that normalisation belongs.
QUrl systemPath(const QUrl& url);

// Opens what an absolute file URL names and returns a read-only, close-on-exec descriptor the
// caller owns. Every component is opened relative to the one before with O_NOFOLLOW, so no
// symbolic link is ever followed at any level, with O_NONBLOCK and O_NOCTTY. With `directory`
// false the last component must be a regular file, checked (without following a link) before it
// is opened, so no device or FIFO is ever opened; the caller still checks the descriptor's type
// with fstat before reading, since the name may be swapped between the check and the open.
// Fails with WorkspaceError::invalidPath (not a local file URL, the root itself, a ".", ".." or
// NUL component, or a file that is not a regular one) or WorkspaceError::denied (protected, a
// link, or any open failed).
Result<int> openAbsolute(const QUrl& url, bool directory, bool allowingAppConfiguration);

} // namespace LocalFilePolicy

} // namespace qm

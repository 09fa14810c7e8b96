#pragma once

#include <filesystem>

namespace qm::ApplicationDataFolder {

// <XDG data home>/Quillmere (normally ~/.local/share/Quillmere): where an earlier version kept its
// plain files. Resolved on first use and kept for the life of the process.
const std::filesystem::path& location();

// <XDG data home>/Quillmere/Local: the default root of the account stores, one folder per account.
std::filesystem::path localDataRoot();

} // namespace qm::ApplicationDataFolder

// archive_key.h - the archive's encryption key in the system's credential store.
//
// Features:
//  [x] moving the key along with an archive that is not encrypted yet (nothing to move)
//  [ ] the credential store itself (libsecret, or the key file): arrives with
//      the archive; until then an encrypted archive's key cannot be moved
#ifndef SRC_BACKEND_ARCHIVE_KEY_H
#define SRC_BACKEND_ARCHIVE_KEY_H

#include <expected>
#include <filesystem>
#include <string>

namespace orvo::backend::archive_key {

/// Moves the archive's key from the entry of `from` to the entry of `to`.
/// The archive itself may already be at `to` (it moves first). Succeeds
/// without doing anything when the archive is at neither place or is still a
/// plain SQLite file, or when both lie in the same folder. Creates the
/// parent folder of `to`. The error is the failure with its causes, joined by ": ".
[[nodiscard]] std::expected<void, std::string> move_to_account(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

}  // namespace orvo::backend::archive_key

#endif  // SRC_BACKEND_ARCHIVE_KEY_H

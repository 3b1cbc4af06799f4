// legacy_migration.h - moves data of earlier layouts into the current one.
//
// Both moves run at every start and do nothing once nothing is left to move.
// They stop at the first failure; what was moved before stays moved, and the
// next start takes up the rest.
#ifndef SRC_PATHS_LEGACY_MIGRATION_H
#define SRC_PATHS_LEGACY_MIGRATION_H

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/paths/data_dirs.h"
#include "src/paths/io_error.h"

namespace orvo::paths {

/// Moves an archive's key in the credential store from the entry of the old
/// archive path to the entry of the new one. The error is the failure with
/// its causes, joined by ": ".
using ArchiveKeyMover = std::function<std::expected<void, std::string>(
    const std::filesystem::path& from, const std::filesystem::path& to)>;

/// Renames `source` (a folder) to `target` when the target does not exist.
/// A missing source, or one that is not a folder, is skipped.
[[nodiscard]] std::expected<void, IoError> move_folder_if_free(const std::filesystem::path& source,
                                                               const std::filesystem::path& target);
/// The same for any kind of source entry.
[[nodiscard]] std::expected<void, IoError> move_file_if_free(const std::filesystem::path& source,
                                                             const std::filesystem::path& target);

/// Moves the folders of the earlier product names "pellamy", then
/// "pellamychat", to the current folders where those do not exist yet.
[[nodiscard]] std::expected<void, IoError> move_earlier_product_folders(const DataDirs& current);

/// Moves a single-account layout (databases directly in the state folder)
/// into the folders of account "1", the archive's key first.
[[nodiscard]] std::expected<void, IoError> migrate_legacy_layout(const DataDirs& current,
                                                                 const ArchiveKeyMover& move_key);

}  // namespace orvo::paths

#endif  // SRC_PATHS_LEGACY_MIGRATION_H

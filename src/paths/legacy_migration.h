// legacy_migration.h - moves data of earlier layouts into the current one.
//
// Both moves run at every start and do nothing once nothing is left to move.
// They stop at the first failure. The database files of an account move
// together with the archive's key or not at all; the other folders and files
// moved before a failure stay moved, and the next start takes up the rest.
#ifndef SRC_PATHS_LEGACY_MIGRATION_H
#define SRC_PATHS_LEGACY_MIGRATION_H

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "ferrule/ferrobase/support/io_error.h"
#include "src/paths/data_dirs.h"

namespace orvo::paths {

/// Moves an archive's key in the credential store from the entry of the old
/// archive path to the entry of the new one. The error is the failure with
/// its causes, joined by ": ".
using ArchiveKeyMover = std::function<std::expected<void, std::string>(
    const std::filesystem::path& from, const std::filesystem::path& to)>;

/// Renames `source` (a folder) to `target` when the target does not exist.
/// A missing source, or one that is not a folder, is skipped.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> move_folder_if_free(const std::filesystem::path& source,
                                                               const std::filesystem::path& target);
/// The same for any kind of source entry.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> move_file_if_free(const std::filesystem::path& source,
                                                             const std::filesystem::path& target);

/// Moves the folders of the earlier product names "pellamy", then
/// "pellamychat", to the current folders where those do not exist yet.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> move_earlier_product_folders(const DataDirs& current);

/// The file-system calls of the account move that tests replace to make one
/// of them fail. An empty member is the real call.
struct MigrationFileSystem {
  /// Renames `from` to `to`; an empty code on success.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

/// Moves a single-account layout (databases directly in the state folder)
/// into the folders of account "1": the database files first, the archive's
/// key last. When a rename or the key move fails, the files already renamed
/// are renamed back, so a failed move leaves the old layout whole and the
/// next start tries again from the beginning.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> migrate_legacy_layout(const DataDirs& current,
                                                                 const ArchiveKeyMover& move_key,
                                                                 const MigrationFileSystem& file_system = {});

}  // namespace orvo::paths

#endif  // SRC_PATHS_LEGACY_MIGRATION_H

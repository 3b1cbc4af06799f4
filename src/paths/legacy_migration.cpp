#include "src/paths/legacy_migration.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/try.h"

namespace orvo::paths {

namespace fs = std::filesystem;
using ferrule::ferrobase::support::IoError;

namespace {

// Journal files before their database, so a database never arrives without them.
constexpr std::array<std::string_view, 8> kDatabaseFiles = {
    "session.db-wal", "session.db-shm", "session.db-journal", "session.db",
    "archive.db-wal", "archive.db-shm", "archive.db-journal", "archive.db"};
constexpr std::array<std::string_view, 2> kEarlierProducts = {"pellamy", "pellamychat"};
constexpr std::array<std::string_view, 4> kWallpaperKinds = {"jpg", "png", "webp", "gif"};

// Whether an entry of any kind exists at `path` (a dangling link counts).
[[nodiscard]] std::expected<bool, IoError> entry_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return std::unexpected(IoError::from(error));
  return true;
}

[[nodiscard]] std::expected<void, IoError> move_if_free(const fs::path& source, const fs::path& target) {
  ORVO_TRY(exists, entry_exists(target));
  if (exists) return {};
  std::error_code error;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(IoError::from(error));
  fs::rename(source, target, error);
  if (error) return std::unexpected(IoError::from(error));
  return {};
}

}  // namespace

std::expected<void, IoError> move_folder_if_free(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(source, error))) return {};
  return move_if_free(source, target);
}

std::expected<void, IoError> move_file_if_free(const fs::path& source, const fs::path& target) {
  // A source whose existence cannot be told counts as missing: skipped.
  const auto exists = entry_exists(source);
  if (!exists || !*exists) return {};
  return move_if_free(source, target);
}

std::expected<void, IoError> move_earlier_product_folders(const DataDirs& current) {
  const auto toolkit_target = toolkit_storage_dir("orvo");
  for (const auto name : kEarlierProducts) {
    if (const auto earlier = standard_data_dirs(name)) {
      ORVO_TRY_VOID(move_folder_if_free(earlier->config, current.config));
      ORVO_TRY_VOID(move_folder_if_free(earlier->state, current.state));
      ORVO_TRY_VOID(move_folder_if_free(earlier->cache, current.cache));
    }
    const auto toolkit_source = toolkit_storage_dir(name);
    if (toolkit_source && toolkit_target) ORVO_TRY_VOID(move_folder_if_free(*toolkit_source, *toolkit_target));
  }
  return {};
}

namespace {

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

// Renames the listed database files back into the state folder, newest
// first. Returns the text of the first failure, if any: such a file is left
// in the account folder and the user is told where.
std::string move_back(const std::function<std::error_code(const fs::path&, const fs::path&)>& rename,
                      const fs::path& state, const fs::path& account, const std::vector<std::string_view>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    if (const auto error = rename(account / *it, state / *it)) {
      return "; moving " + (account / *it).string() + " back failed too: " + error.message();
    }
  }
  return {};
}

}  // namespace

std::expected<void, IoError> migrate_legacy_layout(const DataDirs& current, const ArchiveKeyMover& move_key,
                                                   const MigrationFileSystem& file_system) {
  const auto rename = file_system.rename ? file_system.rename : real_rename;
  // The database files of the single-account layout, in their moving order.
  std::vector<std::string_view> listed;
  for (const auto name : kDatabaseFiles) {
    ORVO_TRY(exists, entry_exists(current.state / name));
    if (exists) listed.push_back(name);
  }
  const auto account = account_dir(current, "1");

  if (!listed.empty()) {
    // The account's folders.
    std::error_code error;
    fs::create_directories(account.data, error);
    if (!error) fs::create_directories(account.cache, error);
    if (error) return std::unexpected(IoError::from(error));

    // Nothing moves while any database target is taken.
    std::vector<fs::path> conflicts;
    for (const auto name : listed) {
      ORVO_TRY(exists, entry_exists(account.data / name));
      if (exists) conflicts.push_back(account.data / name);
    }
    if (fs::is_directory(fs::symlink_status(current.state / "stickers", error))) {
      ORVO_TRY(exists, entry_exists(account.data / "stickers"));
      if (exists) conflicts.push_back(account.data / "stickers");
    }
    if (!conflicts.empty()) {
      return std::unexpected(IoError{
          std::make_error_code(std::errc::file_exists),
          current.state.string() + " holds a single-account setup, but " + conflicts.front().string() +
              " already exists. Nothing was moved; move one of them away and start Orvo again"});
    }

    // The database files, journals before their database. A failed
    // rename moves the files renamed so far back, so that no half-moved
    // layout makes every later start report a conflict.
    std::vector<std::string_view> moved;
    for (const auto name : listed) {
      if (const auto failed = rename(current.state / name, account.data / name)) {
        const auto undo = move_back(rename, current.state, account.data, moved);
        return std::unexpected(IoError{failed, failed.message() + undo});
      }
      moved.push_back(name);
    }

    // The key moves last, after its archive: a key moved ahead of an
    // archive that then stayed behind would leave that archive unreadable.
    if (std::find(listed.begin(), listed.end(), "archive.db") != listed.end()) {
      if (auto key_moved = move_key(current.state / "archive.db", account.data / "archive.db"); !key_moved) {
        const auto undo = move_back(rename, current.state, account.data, moved);
        return std::unexpected(IoError{
            std::make_error_code(std::errc::io_error),
            "Could not move the archive's key to the new account folder, so the archive was left where it is: " +
                key_moved.error() + undo});
      }
    }
  }

  // The account's folders of the old layout, where their targets are free.
  const std::pair<fs::path, fs::path> folders[] = {
      {current.state / "stickers", account.data / "stickers"},
      {current.cache / "media", account.cache / "media"},
      {current.cache / "avatars", account.cache / "avatars"},
      {current.cache / "stickers", account.cache / "stickers"},
  };
  for (const auto& [source, target] : folders) ORVO_TRY_VOID(move_folder_if_free(source, target));
  // The chat wallpaper, whichever picture format it has.
  for (const auto kind : kWallpaperKinds) {
    const std::string name = "wallpaper." + std::string(kind);
    ORVO_TRY_VOID(move_file_if_free(current.state / name, account.data / name));
  }
  return {};
}

}  // namespace orvo::paths

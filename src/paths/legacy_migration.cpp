#include "src/paths/legacy_migration.h"

#include <array>
#include <string_view>
#include <vector>

namespace orvo::paths {

namespace fs = std::filesystem;

namespace {

// Journal files before their database, so a database never arrives without them.
constexpr std::array<std::string_view, 8> kDatabaseFiles = {
    "session.db-wal", "session.db-shm", "session.db-journal", "session.db",
    "archive.db-wal", "archive.db-shm", "archive.db-journal", "archive.db"};
constexpr std::array<std::string_view, 2> kEarlierProducts = {"pellamy", "pellamychat"};
constexpr std::array<std::string_view, 4> kWallpaperKinds = {"jpg", "png", "webp", "gif"};

// Whether an entry of any kind exists at `path` (a dangling link counts).
std::expected<bool, IoError> entry_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return std::unexpected(IoError::from(error));
  return true;
}

std::expected<void, IoError> move_if_free(const fs::path& source, const fs::path& target) {
  auto exists = entry_exists(target);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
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
  auto exists = entry_exists(source);
  if (!exists || !*exists) return {};
  return move_if_free(source, target);
}

std::expected<void, IoError> move_earlier_product_folders(const DataDirs& current) {
  const auto toolkit_target = toolkit_storage_dir("orvo");
  for (const auto name : kEarlierProducts) {
    if (const auto earlier = standard_data_dirs(name)) {
      if (auto moved = move_folder_if_free(earlier->config, current.config); !moved) return moved;
      if (auto moved = move_folder_if_free(earlier->state, current.state); !moved) return moved;
      if (auto moved = move_folder_if_free(earlier->cache, current.cache); !moved) return moved;
    }
    const auto toolkit_source = toolkit_storage_dir(name);
    if (toolkit_source && toolkit_target) {
      if (auto moved = move_folder_if_free(*toolkit_source, *toolkit_target); !moved) return moved;
    }
  }
  return {};
}

std::expected<void, IoError> migrate_legacy_layout(const DataDirs& current, const ArchiveKeyMover& move_key) {
  // 1.
  std::vector<std::string_view> listed;
  for (const auto name : kDatabaseFiles) {
    auto exists = entry_exists(current.state / name);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) listed.push_back(name);
  }
  // 2.
  const auto account = account_dir(current, "1");

  if (!listed.empty()) {
    // 4.
    std::error_code error;
    fs::create_directories(account.data, error);
    if (!error) fs::create_directories(account.cache, error);
    if (error) return std::unexpected(IoError::from(error));

    // 5. Nothing moves while any database target is taken.
    std::vector<fs::path> conflicts;
    for (const auto name : listed) {
      auto exists = entry_exists(account.data / name);
      if (!exists) return std::unexpected(exists.error());
      if (*exists) conflicts.push_back(account.data / name);
    }
    if (fs::is_directory(fs::symlink_status(current.state / "stickers", error))) {
      auto exists = entry_exists(account.data / "stickers");
      if (!exists) return std::unexpected(exists.error());
      if (*exists) conflicts.push_back(account.data / "stickers");
    }
    if (!conflicts.empty()) {
      return std::unexpected(IoError{
          std::make_error_code(std::errc::file_exists),
          current.state.string() + " holds a single-account setup, but " + conflicts.front().string() +
              " already exists. Nothing was moved; move one of them away and start Orvo again"});
    }

    // 6. The key moves first: an archive must never arrive without it.
    auto archive_exists = entry_exists(current.state / "archive.db");
    if (!archive_exists) return std::unexpected(archive_exists.error());
    if (*archive_exists) {
      if (auto moved = move_key(current.state / "archive.db", account.data / "archive.db"); !moved) {
        return std::unexpected(IoError{
            std::make_error_code(std::errc::io_error),
            "Could not move the archive's key to the new account folder, so the archive was left where it is: " +
                moved.error()});
      }
    }

    // 7.
    for (const auto name : listed) {
      fs::rename(current.state / name, account.data / name, error);
      if (error) return std::unexpected(IoError::from(error));
    }
  }

  // 8.
  const std::pair<fs::path, fs::path> folders[] = {
      {current.state / "stickers", account.data / "stickers"},
      {current.cache / "media", account.cache / "media"},
      {current.cache / "avatars", account.cache / "avatars"},
      {current.cache / "stickers", account.cache / "stickers"},
  };
  for (const auto& [source, target] : folders) {
    if (auto moved = move_folder_if_free(source, target); !moved) return moved;
  }
  // 9.
  for (const auto kind : kWallpaperKinds) {
    const std::string name = "wallpaper." + std::string(kind);
    if (auto moved = move_file_if_free(current.state / name, account.data / name); !moved) return moved;
  }
  return {};
}

}  // namespace orvo::paths

// data_dirs.h - the four per-user data folders and the account folders.
//
// Folders (Linux, XDG base directories; "brenmoor/orvo" is the project path):
//   config  $XDG_CONFIG_HOME/brenmoor/orvo   (~/.config/...)
//   state   $XDG_STATE_HOME/brenmoor/orvo    (~/.local/state/...)
//   cache   $XDG_CACHE_HOME/brenmoor/orvo    (~/.cache/...)
//   run     $XDG_RUNTIME_DIR/brenmoor/orvo, else the state folder + ".run"
// When no home folder is known: "orvo-config", "orvo-state", "orvo-cache"
// and "orvo-run" beside the current folder. Nothing here creates a folder.
#ifndef SRC_PATHS_DATA_DIRS_H
#define SRC_PATHS_DATA_DIRS_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::paths {

/// The four data folders, in this order.
struct DataDirs {
  std::filesystem::path config;  ///< settings
  std::filesystem::path state;   ///< accounts, archives, logs
  std::filesystem::path cache;   ///< caches that may be deleted
  std::filesystem::path run;     ///< the single-instance lock and key
};

/// The folders of one linked account.
struct AccountDirs {
  std::string id;
  std::filesystem::path data;   ///< state folder / "accounts" / id
  std::filesystem::path cache;  ///< cache folder / "accounts" / id
};

/// The normal folders of a product folder name under the vendor folder
/// "brenmoor"; nothing when the system's per-user folders are unknown.
[[nodiscard]] std::optional<DataDirs> standard_data_dirs(std::string_view product);

/// The window toolkit's own storage folder of a product name (the per-user
/// data folder, then the name); nothing when the data folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> toolkit_storage_dir(std::string_view product);

/// The folders of "orvo", or the fallback folders beside the current folder.
[[nodiscard]] DataDirs data_dirs();

[[nodiscard]] std::filesystem::path settings_path(const DataDirs& dirs);
[[nodiscard]] std::filesystem::path log_file_path(const DataDirs& dirs);
[[nodiscard]] std::filesystem::path panic_file_path(const DataDirs& dirs);

/// True when `id` is not empty, starts with "1".."9" and has only ASCII
/// digits after that.
[[nodiscard]] bool is_safe_account_id(std::string_view id) noexcept;

/// The account's folders. `id` must pass is_safe_account_id (callers check
/// ids where they read them); any other id is a program error that panics
/// with "account id is not a safe folder name".
[[nodiscard]] AccountDirs account_dir(const DataDirs& dirs, std::string_view id);

}  // namespace orvo::paths

#endif  // SRC_PATHS_DATA_DIRS_H

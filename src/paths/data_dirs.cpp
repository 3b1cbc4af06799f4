#include "src/paths/data_dirs.h"

#include <cstdlib>

#include "framework/log/panic.h"

namespace orvo::paths {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVendor = "brenmoor";

// An absolute path from the environment; relative values are ignored, as the
// XDG base directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> xdg_base(const char* variable, std::string_view under_home) {
  if (auto base = absolute_env(variable)) return base;
  if (auto home = absolute_env("HOME")) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<DataDirs> standard_data_dirs(std::string_view product) {
  const auto config_home = xdg_base("XDG_CONFIG_HOME", ".config");
  const auto cache_home = xdg_base("XDG_CACHE_HOME", ".cache");
  const auto data_home = xdg_base("XDG_DATA_HOME", ".local/share");
  const auto state_home = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!config_home || !cache_home || !data_home) return std::nullopt;
  const fs::path project = fs::path(kVendor) / product;

  DataDirs dirs;
  dirs.config = *config_home / project;
  dirs.cache = *cache_home / project;
  // The platform's state folder when it has one, else the local data folder.
  dirs.state = (state_home ? *state_home : *data_home) / project;
  if (const auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    dirs.run = *runtime / project;
  } else {
    auto last = dirs.state.filename().string();
    dirs.run = dirs.state.parent_path() / (last + ".run");
  }
  return dirs;
}

std::optional<fs::path> toolkit_storage_dir(std::string_view product) {
  const auto data_home = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!data_home) return std::nullopt;
  return *data_home / product;
}

DataDirs data_dirs() {
  if (auto dirs = standard_data_dirs("orvo")) return *dirs;
  std::error_code error;
  fs::path here = fs::current_path(error);
  if (error) here.clear();
  return DataDirs{here / "orvo-config", here / "orvo-state", here / "orvo-cache", here / "orvo-run"};
}

fs::path settings_path(const DataDirs& dirs) { return dirs.config / "settings.json"; }
fs::path log_file_path(const DataDirs& dirs) { return dirs.state / "orvo.log"; }
fs::path panic_file_path(const DataDirs& dirs) { return dirs.state / "panic.log"; }

bool is_safe_account_id(std::string_view id) noexcept {
  if (id.empty() || id.front() < '1' || id.front() > '9') return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

AccountDirs account_dir(const DataDirs& dirs, std::string_view id) {
  if (!is_safe_account_id(id)) framework::log::panic("account id is not a safe folder name");
  return AccountDirs{std::string(id), dirs.state / "accounts" / id, dirs.cache / "accounts" / id};
}

}  // namespace orvo::paths

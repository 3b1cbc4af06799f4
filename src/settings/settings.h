// settings.h - the application settings file ("settings.json" in the
// configuration folder) and the per-account settings files.
//
// Features:
//  [x] the window placement keys, background mode, font and interface language
//  [x] keys this version does not know are kept and written back unchanged
//  [x] an unreadable or malformed file yields the defaults (with a warning)
//  [x] written atomically: a crash never leaves a half-written file
//  [ ] the remaining fields of the settings page (added with them)
#ifndef SRC_SETTINGS_SETTINGS_H
#define SRC_SETTINGS_SETTINGS_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/io_error.h"

namespace orvo::settings {

/// The interface font: the system's or the built-in Inter font.
enum class FontChoice : std::uint8_t { System = 0, Inter = 1 };

/// The application settings.
struct Settings {
  std::optional<float> window_width;   ///< logical units
  std::optional<float> window_height;
  std::optional<float> window_x;
  std::optional<float> window_y;
  bool window_maximized = false;
  /// Keep running without a window when the window closes while the tray icon runs.
  bool keep_running_in_background = false;
  FontChoice font = FontChoice::System;
  /// 0 = English, 1..10 the translated languages; none follows the system.
  std::optional<std::uint8_t> interface_language;
  /// Keys this version does not know, with their JSON text, written back as read.
  std::map<std::string, std::string> other_keys;

  /// Reads the file at `path`; a file that cannot be read or parsed yields the
  /// defaults and the warning "settings file is unreadable, using defaults".
  /// A missing file yields the defaults quietly.
  [[nodiscard]] static Settings load(const std::filesystem::path& path);
  /// The settings as JSON text.
  [[nodiscard]] std::string to_json() const;
  /// Parses JSON text; none when it is not a JSON object.
  [[nodiscard]] static std::optional<Settings> from_json(std::string_view text);
  /// Writes the file atomically (write, flush, rename); the error is the
  /// failed step's.
  [[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> save(const std::filesystem::path& path) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

/// One account's settings file ("settings.json" in the account's folder).
/// The fields belong to the account settings page; until they are modelled,
/// the document is kept as read and written back whole.
struct AccountSettings {
  std::filesystem::path path;   ///< the account's settings file
  std::string document = "{}";  ///< JSON object text

  /// Reads the account's file; a missing or unreadable one gives "{}".
  [[nodiscard]] static AccountSettings load(const std::filesystem::path& path);
  /// Writes the file atomically; a failure is logged as
  /// "could not save account settings" and not reported further.
  void save() const;
};

}  // namespace orvo::settings

#endif  // SRC_SETTINGS_SETTINGS_H

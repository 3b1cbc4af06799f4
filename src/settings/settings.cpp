#include "src/settings/settings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

#include "framework/log/log.h"
#include "src/paths/files.h"

namespace orvo::settings {

namespace {

using nlohmann::json;

constexpr const char* kLogTarget = "orvo::settings";

// [SECTION] field table: the keys this version knows.
constexpr const char* kWindowWidth = "window_width";
constexpr const char* kWindowHeight = "window_height";
constexpr const char* kWindowX = "window_x";
constexpr const char* kWindowY = "window_y";
constexpr const char* kWindowMaximized = "window_maximized";
constexpr const char* kKeepRunning = "keep_running_in_background";
constexpr const char* kFont = "font";
constexpr const char* kInterfaceLanguage = "interface_language";

bool is_known_key(std::string_view key) {
  for (const char* known : {kWindowWidth, kWindowHeight, kWindowX, kWindowY, kWindowMaximized, kKeepRunning,
                            kFont, kInterfaceLanguage}) {
    if (key == known) return true;
  }
  return false;
}

// A number the file holds; anything else (null, text, out of range) is absent.
std::optional<float> read_float(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (std::isfinite(value) && std::fabs(value) > 3.4e38) return std::nullopt;
  return static_cast<float>(value);
}

bool read_bool(const json& object, const char* key, bool fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

void write_float(json& object, const char* key, const std::optional<float>& value) {
  // JSON has no infinity or NaN: such a value is written as absent.
  if (value && std::isfinite(*value)) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

// The file's text; none when it cannot be read, with `missing` set when it
// simply does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path, bool& missing) {
  std::error_code error;
  missing = !std::filesystem::exists(path, error) && !error;
  if (missing) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<Settings> Settings::from_json(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  Settings settings;
  settings.window_width = read_float(document, kWindowWidth);
  settings.window_height = read_float(document, kWindowHeight);
  settings.window_x = read_float(document, kWindowX);
  settings.window_y = read_float(document, kWindowY);
  settings.window_maximized = read_bool(document, kWindowMaximized, false);
  settings.keep_running_in_background = read_bool(document, kKeepRunning, false);
  if (const auto font = document.find(kFont); font != document.end()) {
    if (font->is_number_unsigned() && font->get<std::uint64_t>() == 1) settings.font = FontChoice::Inter;
    if (font->is_string() && font->get<std::string>() == "inter") settings.font = FontChoice::Inter;
  }
  if (const auto language = document.find(kInterfaceLanguage);
      language != document.end() && language->is_number_unsigned() && language->get<std::uint64_t>() <= 255) {
    settings.interface_language = static_cast<std::uint8_t>(language->get<std::uint64_t>());
  }
  for (const auto& [key, value] : document.items()) {
    if (!is_known_key(key)) settings.other_keys.emplace(key, value.dump());
  }
  return settings;
}

std::string Settings::to_json() const {
  json document = json::object();
  for (const auto& [key, value] : other_keys) {
    document[key] = json::parse(value, nullptr, /*allow_exceptions=*/false);
  }
  write_float(document, kWindowWidth, window_width);
  write_float(document, kWindowHeight, window_height);
  write_float(document, kWindowX, window_x);
  write_float(document, kWindowY, window_y);
  document[kWindowMaximized] = window_maximized;
  document[kKeepRunning] = keep_running_in_background;
  document[kFont] = font == FontChoice::Inter ? "inter" : "system";
  if (interface_language) {
    document[kInterfaceLanguage] = *interface_language;
  } else {
    document[kInterfaceLanguage] = nullptr;
  }
  return document.dump(2) + "\n";
}

Settings Settings::load(const std::filesystem::path& path) {
  bool missing = false;
  const auto text = read_file(path, missing);
  if (!text) {
    if (!missing) framework::log::warn(kLogTarget, "settings file is unreadable, using defaults");
    return Settings{};
  }
  auto settings = from_json(*text);
  if (!settings) {
    framework::log::warn(kLogTarget, "settings file is unreadable, using defaults");
    return Settings{};
  }
  return std::move(*settings);
}

std::expected<void, ferrule::ferrobase::support::IoError> Settings::save(const std::filesystem::path& path) const {
  return paths::write_atomically(path, std::string_view(to_json()));
}

AccountSettings AccountSettings::load(const std::filesystem::path& path) {
  AccountSettings settings{path, "{}"};
  bool missing = false;
  const auto text = read_file(path, missing);
  if (!text) return settings;
  const json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    framework::log::warn(kLogTarget, "account settings file is unreadable, using defaults");
    return settings;
  }
  settings.document = document.dump(2) + "\n";
  return settings;
}

void AccountSettings::save() const {
  auto written = paths::write_atomically(path, std::string_view(document));
  if (written) return;
  framework::log::error(kLogTarget, "could not save account settings");
  framework::log::debug(kLogTarget, "account settings write failed: {}", written.error().message());
}

}  // namespace orvo::settings

#include "ferrule/src/pair_code/companion_display.h"

#include <array>
#include <cctype>

namespace ferrule::pair_code {

namespace {

constexpr std::array<std::string_view, 9> kBrowsers = {"Chrome", "Edge",   "Firefox", "IE",    "Opera",
                                                       "Safari", "Chrome", "Chrome",  "Chrome"};
constexpr std::string_view kPlatformIds = "123456789def";
constexpr std::uint8_t kLastPlatformKind = 11;

/// The kind of each platform type from -1 to 30 (index: type + 1).
constexpr std::array<std::uint8_t, 32> kKindByPlatformType = {
    8,                          // -1
    8, 0, 2, 3, 4, 5, 1, 6, 8,  // 0..8
    0, 8, 8, 8, 8, 8, 8,        // 9..15
    0, 0, 8, 8, 8, 7,           // 16..21
    8, 8, 8, 8,                 // 22..25
    0, 0, 0, 0, 0,              // 26..30
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

/// The length of the white-space character that starts `text`; 0 when
/// there is none.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

/// The length of the white-space character that ends `text`; 0 when none.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    const auto tail = text.substr(text.size() - width);
    if (leading_space(tail) == width) return width;
  }
  return 0;
}

bool has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start && text.substr(start, i - start) == word) return true;
  }
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

std::string_view word_of(std::uint8_t kind) {
  return kind < kBrowsers.size() ? kBrowsers[kind] : "Android";
}

}  // namespace

std::string_view trim(std::string_view text) {
  for (std::size_t width = leading_space(text); width != 0; width = leading_space(text))
    text.remove_prefix(width);
  for (std::size_t width = trailing_space(text); width != 0; width = trailing_space(text))
    text.remove_suffix(width);
  return text;
}

std::string_view os_display_name(CompanionOs os) noexcept {
  switch (os) {
    case CompanionOs::Windows:
      return "Windows";
    case CompanionOs::MacOs:
      return "Mac OS";
    case CompanionOs::Linux:
      return "Linux";
    case CompanionOs::Android:
      return "Android";
    case CompanionOs::Ios:
      return "iOS";
  }
  return "Linux";
}

std::optional<CompanionOs> platform_from_os_name(std::string_view os) {
  const auto trimmed = trim(os);
  if (trimmed.empty()) return std::nullopt;
  const auto name = lower(trimmed);
  if (contains_any(name, {"windows"})) return CompanionOs::Windows;
  if (contains_any(name, {"mac", "osx", "darwin"})) return CompanionOs::MacOs;
  if (contains_any(name, {"ipad", "iphone"}) || has_word(name, "ios")) return CompanionOs::Ios;
  if (contains_any(name, {"android"})) return CompanionOs::Android;
  if (contains_any(name, {"linux", "ubuntu", "debian", "fedora", "chrome os", "chromeos", "chromium"}) ||
      has_word(name, "arch") || has_word(name, "cros")) {
    return CompanionOs::Linux;
  }
  return std::nullopt;
}

bool is_recognized_os(std::string_view os) {
  return platform_from_os_name(os).has_value();
}

CompanionDisplay companion_display(std::uint8_t platform_kind, const std::optional<std::string>& display_text,
                                   std::string_view os, std::optional<std::int32_t> platform_type) {
  CompanionDisplay out;
  if (platform_kind == kNoPlatformKind && platform_type)
    platform_kind = kind_for_platform_type(*platform_type);
  out.platform_kind = platform_kind > kLastPlatformKind ? 0 : platform_kind;
  out.platform_id = std::string(1, kPlatformIds[out.platform_kind]);
  std::string inner;
  if (display_text && !trim(*display_text).empty()) {
    inner = std::string(trim(*display_text));
  } else {
    const auto os_name = trim(os);
    out.os_coerced = !os_name.empty() && !is_recognized_os(os_name);
    inner = out.os_coerced || os_name.empty() ? std::string("Linux") : std::string(os_name);
  }
  out.display = std::string(word_of(out.platform_kind)) + " (" + inner + ")";
  return out;
}

std::uint8_t kind_for_platform_type(std::int32_t platform_type) noexcept {
  if (platform_type < -1 || platform_type > 30) return 8;
  return kKindByPlatformType[static_cast<std::size_t>(platform_type + 1)];
}

std::string fallback_display_name(std::uint8_t kind, std::string_view os) {
  const auto platform = platform_from_os_name(os).value_or(CompanionOs::Linux);
  return std::string(word_of(kind)) + " (" + std::string(os_display_name(platform)) + ")";
}

DeviceDisplayName device_display_name(std::uint8_t kind_override,
                                      const std::optional<std::string>& custom_name,
                                      std::int32_t platform_type, std::string_view os) {
  DeviceDisplayName out;
  out.kind = kind_override != kNoPlatformKind ? kind_override : kind_for_platform_type(platform_type);
  if (custom_name) {
    const auto name = trim(*custom_name);
    if (!name.empty()) {
      out.name = std::string(word_of(out.kind)) + " (" + std::string(name) + ")";
      return out;
    }
  }
  out.name = fallback_display_name(out.kind, os);
  return out;
}

}  // namespace ferrule::pair_code

// companion_platform.cpp - the platform kind of an OS name.
#include "ferrule/src/pair/companion_platform.h"

#include <array>
#include <string>

namespace ferrule::pair {

namespace {

/// The length of the Unicode white-space character that starts `text`
/// (UTF-8), or 0.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return 1;
  // U+0085 and U+00A0.
  if (text.size() >= 2 && byte == 0xC2) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next == 0x85 || next == 0xA0) return 2;
  }
  // U+1680.
  if (text.size() >= 3 && byte == 0xE1 && static_cast<unsigned char>(text[1]) == 0x9A &&
      static_cast<unsigned char>(text[2]) == 0x80) {
    return 3;
  }
  if (text.size() >= 3 && byte == 0xE2) {
    const auto second = static_cast<unsigned char>(text[1]);
    const auto third = static_cast<unsigned char>(text[2]);
    // U+2000..U+200A, U+2028, U+2029, U+202F.
    if (second == 0x80 && (third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF)) return 3;
    // U+205F.
    if (second == 0x81 && third == 0x9F) return 3;
  }
  // U+3000.
  if (text.size() >= 3 && byte == 0xE3 && static_cast<unsigned char>(text[1]) == 0x80 &&
      static_cast<unsigned char>(text[2]) == 0x80) {
    return 3;
  }
  return 0;
}

/// The length of the white-space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if (white_space_at(tail) == length) return length;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  while (const auto length = white_space_at(text)) text.remove_prefix(length);
  while (const auto length = white_space_before_end(text)) text.remove_suffix(length);
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool has_word(std::string_view text, std::initializer_list<std::string_view> words) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && is_word_char(text[end])) ++end;
    const auto piece = text.substr(start, end - start);
    for (const auto word : words) {
      if (piece == word) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<CompanionPlatform> platform_from_os_name(std::string_view name) {
  const auto trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::nullopt;
  std::string lower(trimmed);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (contains_any(lower, {"windows"})) return CompanionPlatform::Windows;
  if (contains_any(lower, {"mac", "osx", "darwin"})) return CompanionPlatform::MacOs;
  if (contains_any(lower, {"ipad", "iphone"})) return CompanionPlatform::Ios;
  if (has_word(lower, {"ios"})) return CompanionPlatform::Ios;
  if (contains_any(lower, {"android"})) return CompanionPlatform::Android;
  if (contains_any(lower, {"linux", "ubuntu", "debian", "fedora", "chrome os", "chromeos", "chromium"})) {
    return CompanionPlatform::Linux;
  }
  if (has_word(lower, {"arch", "cros"})) return CompanionPlatform::Linux;
  return std::nullopt;
}

}  // namespace ferrule::pair

#include "framework/desktop/desktop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace framework::desktop {

namespace {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    if (extra > 0 && i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (extra >= 2) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xE0 && n < 0xA0) || (c == 0xED && n >= 0xA0) || (c == 0xF0 && n < 0x90) || (c == 0xF4 && n >= 0x90)) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string app_id(std::string_view fallback) {
  const char* value = std::getenv("FLATPAK_ID");
  if (value != nullptr && *value != '\0' && is_valid_utf8(value)) return value;
  return std::string(fallback);
}

bool is_gnome() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (value == nullptr || !is_valid_utf8(value)) return false;
  std::string_view entries(value);
  while (true) {
    const auto colon = entries.find(':');
    const auto entry = trim(entries.substr(0, colon));
    if (entry.size() == 5 && std::equal(entry.begin(), entry.end(), "gnome", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    entries.remove_prefix(colon + 1);
  }
}

}  // namespace framework::desktop

#include "framework/desktop/desktop.h"
#include "ferrule/ferrobase/support/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace framework::desktop {

namespace {

using ferrule::ferrobase::support::is_valid_utf8;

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

#include "src/ui/i18n.h"

#include <atomic>
#include <cstdlib>

namespace orvo::ui::i18n {

namespace {

std::atomic<std::uint8_t> g_language{0};

}  // namespace

std::uint8_t language_from_locale(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  const auto language = locale.substr(0, locale.find_first_of("_-"));
  const auto region = locale.size() > language.size() ? locale.substr(language.size() + 1) : std::string_view{};
  if (language == "pt") return region == "BR" ? 1 : 0;
  if (language == "de") return 2;
  if (language == "es") return 3;
  if (language == "it") return 4;
  if (language == "fr") return 5;
  if (language == "ru") return 6;
  if (language == "zh") return (region == "TW" || region == "HK" || region == "MO" || region == "Hant") ? 8 : 7;
  if (language == "tr") return 9;
  if (language == "id") return 10;
  return 0;
}

std::uint8_t language_from_system() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    // LANGUAGE lists preferences separated by ":"; the first known one wins.
    std::string_view list(value);
    while (!list.empty()) {
      const auto colon = list.find(':');
      if (const auto language = language_from_locale(list.substr(0, colon)); language != 0) return language;
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    if (std::string_view(variable) != "LANGUAGE") return 0;
  }
  return 0;
}

void set_interface_language(std::uint8_t language) noexcept { g_language.store(language, std::memory_order_relaxed); }

std::uint8_t interface_language() noexcept {
  const auto language = g_language.load(std::memory_order_relaxed);
  return language > 10 ? 0 : language;
}

std::string translate(std::string_view english) { return std::string(english); }

}  // namespace orvo::ui::i18n

#include "ferrule/src/pair_code/companion_display.h"

#include <array>
#include <cctype>

namespace ferrule::pair_code {

namespace {

constexpr std::array<std::string_view, 9> kBrowsers = {"Chrome", "Edge",   "Firefox", "IE",    "Opera",
                                                       "Safari", "Chrome", "Chrome",  "Chrome"};
constexpr std::string_view kPlatformIds = "123456789def";
constexpr std::uint8_t kLastPlatformKind = 11;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool is_recognized_os(std::string_view os) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "windows", "win32", "win64", "mac os", "mac os x", "macos", "osx", "darwin", "linux", "android", "ios", "ipados"};
  const auto name = lower(trim(os));
  for (const auto known : kNames) {
    if (name == known) return true;
  }
  return false;
}

CompanionDisplay companion_display(std::uint8_t platform_kind, const std::optional<std::string>& display_text,
                                   std::string_view os) {
  CompanionDisplay out;
  out.platform_kind = platform_kind > kLastPlatformKind ? 0 : platform_kind;
  out.platform_id = std::string(1, kPlatformIds[out.platform_kind]);
  std::string inner;
  if (display_text && !trim(*display_text).empty()) {
    inner = *display_text;
  } else {
    const auto os_name = trim(os);
    out.os_coerced = !os_name.empty() && !is_recognized_os(os_name);
    inner = out.os_coerced || os_name.empty() ? std::string("Linux") : std::string(os_name);
  }
  const std::string_view product =
      out.platform_kind < kBrowsers.size() ? kBrowsers[out.platform_kind] : std::string_view("Android");
  out.display = std::string(product) + " (" + inner + ")";
  return out;
}

}  // namespace ferrule::pair_code

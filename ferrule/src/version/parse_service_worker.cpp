// parse_service_worker.cpp - the two readings of the script.
#include "ferrule/src/version/parse_service_worker.h"

#include <charconv>
#include <string>

namespace ferrule::version {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// The maximal run of digits at the start of `text`.
std::string_view digit_run(std::string_view text) noexcept {
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  return text.substr(0, end);
}

/// First reading: the first run of digits anywhere after the first marker,
/// when it fits 32 bits.
std::optional<std::uint32_t> revision_reading(std::string_view script) noexcept {
  const auto at = script.find(kRevisionMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = script.substr(at + kRevisionMarker.size());
  std::size_t start = 0;
  while (start < rest.size() && !is_digit(rest[start])) ++start;
  const auto run = digit_run(rest.substr(start));
  if (run.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, error] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (error != std::errc{} || ptr != run.data() + run.size()) return std::nullopt;
  return value;
}

/// Second reading: a manifest name that is followed by more text and is
/// not a canary build names revision 0.
bool manifest_reading(std::string_view script) {
  const auto at = script.find(kManifestMarker);
  if (at == std::string_view::npos) return false;
  const auto rest = script.substr(at + kManifestMarker.size());
  const auto run = digit_run(rest);
  if (run.size() == rest.size()) return false;
  std::string canary = "wa";
  canary.append(run);
  canary.append(".canary");
  return script.find(canary) == std::string_view::npos;
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> parse_service_worker(std::string_view script) noexcept {
  if (const auto revision = revision_reading(script)) {
    return std::array<std::uint32_t, 3>{kWebPrimary, kWebSecondary, *revision};
  }
  try {
    if (manifest_reading(script)) return std::array<std::uint32_t, 3>{kWebPrimary, kWebSecondary, 0};
  } catch (const std::bad_alloc&) {
    // Building the small canary text cannot fail in practice; no version.
  }
  return std::nullopt;
}

}  // namespace ferrule::version

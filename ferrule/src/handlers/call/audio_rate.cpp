#include "ferrule/src/handlers/call/audio_rate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>

#include <algorithm>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::handlers::call {
namespace {

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_opus(std::string_view codec) noexcept {
  constexpr std::string_view kOpus = "opus";
  return codec.size() == kOpus.size() &&
         std::equal(codec.begin(), codec.end(), kOpus.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

bool has_opus_rate(std::span<const AudioEntry> entries, std::uint32_t rate) noexcept {
  return std::any_of(entries.begin(), entries.end(),
                     [rate](const AudioEntry& entry) { return is_opus(entry.codec) && entry.rate == rate; });
}

std::vector<std::uint32_t> entry_rates(std::span<const AudioEntry> entries) {
  std::vector<std::uint32_t> rates;
  rates.reserve(entries.size());
  for (const auto& entry : entries) rates.push_back(entry.rate);
  return rates;
}

std::optional<std::vector<std::uint32_t>> check_selected_rate(std::span<const AudioEntry> entries,
                                                              std::uint32_t rate) {
  if (has_opus_rate(entries, rate)) return std::nullopt;
  auto rates = entry_rates(entries);
  ferrule::ferrobase::support::logger_for("ferrule::handlers::call")
      ->warn("call: peer selected audio rates {}, expected {}", fmt::format("{}", rates), rate);
  return rates;
}

}  // namespace ferrule::handlers::call

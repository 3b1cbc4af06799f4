#include "ferrule/ferrobase/support/duration_debug.h"

#include <cstdint>

namespace ferrule::ferrobase::support {

namespace {

/// `integer`, then "." and the digits of `fraction` (of which `divisor` is
/// the value of the first digit) while any are left.
std::string decimal(std::uint64_t integer, std::uint64_t fraction, std::uint64_t divisor) {
  std::string out = std::to_string(integer);
  if (fraction == 0) return out;
  out.push_back('.');
  while (fraction > 0 && divisor > 0) {
    out.push_back(static_cast<char>('0' + fraction / divisor));
    fraction %= divisor;
    divisor /= 10;
  }
  return out;
}

}  // namespace

std::string debug_duration(std::chrono::nanoseconds duration) {
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  const std::uint64_t nanos = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (nanos >= kPerSecond) return decimal(nanos / kPerSecond, nanos % kPerSecond, kPerSecond / 10) + "s";
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000) + "ms";
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100) + "\xC2\xB5s";
  return std::to_string(nanos) + "ns";
}

}  // namespace ferrule::ferrobase::support

#include "ferrule/src/pair_code/pair_code_clock.h"

#include <variant>

#include "ferrule/src/client/client.h"

namespace ferrule::pair_code {

std::uint64_t monotonic_ns(const ferrule::client::Client& client) {
  const auto since = client.clock()->now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::chrono::nanoseconds remaining_until(const PairCodeState& state, std::uint64_t now_ns) noexcept {
  std::uint64_t expires_at = 0;
  if (const auto* requesting = std::get_if<Requesting>(&state)) expires_at = requesting->expires_at;
  if (const auto* waiting = std::get_if<Waiting>(&state)) expires_at = waiting->expires_at;
  if (expires_at <= now_ns) return std::chrono::nanoseconds::zero();
  const auto left = expires_at - now_ns;
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(left > kMax ? kMax : left));
}

}  // namespace ferrule::pair_code

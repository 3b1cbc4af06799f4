#include "ferrule/src/pair_code/pair_code_state.h"

#include <atomic>
#include <limits>

namespace ferrule::pair_code {

bool is_outstanding(const PairCodeState& state, std::uint64_t now_ns) noexcept {
  if (const auto* requesting = std::get_if<Requesting>(&state)) return now_ns <= requesting->expires_at;
  if (const auto* waiting = std::get_if<Waiting>(&state)) {
    return waiting->attempt != 0 || now_ns <= waiting->expires_at;
  }
  return false;
}

std::uint64_t expiry_from(std::uint64_t now_ns) noexcept {
  constexpr auto kValidityNs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(kCodeValidity).count());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return now_ns > kMax - kValidityNs ? kMax : now_ns + kValidityNs;
}

std::uint64_t next_request_sequence() noexcept {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1);
}

ferrule::ferrobase::support::Task<bool> is_request_current(std::shared_ptr<PairCodeSlot> slot,
                                                           std::uint64_t sequence) {
  const auto hold = co_await slot->lock();
  const auto* requesting = std::get_if<Requesting>(&slot->state());
  co_return requesting != nullptr && requesting->sequence == sequence;
}

ferrule::ferrobase::support::Task<void> clear_request(std::shared_ptr<PairCodeSlot> slot, std::uint64_t sequence) {
  const auto hold = co_await slot->lock();
  const auto* requesting = std::get_if<Requesting>(&slot->state());
  if (requesting != nullptr && requesting->sequence == sequence) slot->state() = Idle{};
}

}  // namespace ferrule::pair_code

// pair_code_clock.h - the readings of the client's monotonic clock that the
// pair-code flow stores and compares (nanoseconds since the clock's epoch).
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_CODE_CLOCK_H
#define FERRULE_SRC_PAIR_CODE_PAIR_CODE_CLOCK_H

#include <chrono>
#include <cstdint>

#include "ferrule/src/pair_code/pair_code_state.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::pair_code {

/// The client's monotonic clock now, in nanoseconds.
[[nodiscard]] std::uint64_t monotonic_ns(const ferrule::client::Client& client);

/// Time left until the expiry of the request `state` holds; zero when it has
/// passed or there is none.
[[nodiscard]] std::chrono::nanoseconds remaining_until(const PairCodeState& state, std::uint64_t now_ns) noexcept;

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_CODE_CLOCK_H

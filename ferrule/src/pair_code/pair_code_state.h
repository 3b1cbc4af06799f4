// pair_code_state.h - the one outstanding pairing-code request of a client
// and the lock around it, shared by the request, the phone's hello, the
// write-off and the pair-success handling.
//
//   Idle -> Requesting (hello in flight) -> Waiting (code shown, phone awaited)
//        -> Completed (pair-success checked)
//
// Each attempt has an identity: a Requesting state its sequence number, a
// Waiting one its pairing ref and the count of the phone's hellos. Every
// clean-up names the attempt it cleans up and leaves any other alone, so
// an older attempt's guard, write-off or watch never touches a newer one.
//
// A request is outstanding while its 180 s have not run out, and a Waiting
// request whose phone has started answering (attempt > 0) stays outstanding
// whatever the clock says. The lock is an async mutex held only for short
// checks and replacements, never across a network round trip except where a
// caller says so.
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_CODE_STATE_H
#define FERRULE_SRC_PAIR_CODE_PAIR_CODE_STATE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::pair_code {

/// How long a code is good for.
inline constexpr std::chrono::seconds kCodeValidity{180};

struct Idle {};
struct Requesting {
  /// Monotonic nanoseconds (the client's clock) at which the request lapses.
  std::uint64_t expires_at = 0;
  std::uint64_t sequence = 0;
};
struct Waiting {
  std::vector<std::uint8_t> pairing_ref;
  /// The normalised digits.
  std::string phone;
  /// The code shown to the user: a secret, never logged.
  std::string code;
  /// The ephemeral key pair wrapped into the companion_hello.
  std::shared_ptr<const ferrule::ferrobase::libsignal::store::KeyPair> ephemeral;
  std::uint64_t expires_at = 0;
  /// Hellos of the phone accepted for this code so far.
  std::uint32_t attempt = 0;
};
/// A pair-success passed its identity check; the code is used up.
struct Completed {};
using PairCodeState = std::variant<Idle, Requesting, Waiting, Completed>;

/// How many of the phone's hellos one code accepts.
inline constexpr std::uint32_t kMaxPrimaryHelloAttempts = 3;

/// Whether `state` blocks a new request at monotonic time `now_ns`.
[[nodiscard]] bool is_outstanding(const PairCodeState& state, std::uint64_t now_ns) noexcept;
/// `now_ns` + 180 s, saturating.
[[nodiscard]] std::uint64_t expiry_from(std::uint64_t now_ns) noexcept;
/// The next process-wide request sequence number (0, 1, 2, ...).
[[nodiscard]] std::uint64_t next_request_sequence() noexcept;

/// The client's pair-code state behind its async lock. Shared by the tasks
/// of the flow; must outlive every hold.
class PairCodeSlot {
 public:
  /// Suspends until the caller holds the lock; read and change state() only
  /// while holding it.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> lock() {
    return lock_.lock();
  }
  [[nodiscard]] PairCodeState& state() noexcept { return state_; }

 private:
  ferrule::ferrobase::support::AsyncMutex lock_;
  PairCodeState state_ = Idle{};
};

/// Under the lock: whether the state is still Requesting with `sequence`.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> is_request_current(std::shared_ptr<PairCodeSlot> slot,
                                                                         std::uint64_t sequence);
/// Under the lock: Idle in place of a Requesting state with `sequence`;
/// anything else is left alone.
[[nodiscard]] ferrule::ferrobase::support::Task<void> clear_request(std::shared_ptr<PairCodeSlot> slot,
                                                                    std::uint64_t sequence);
/// The same two steps under the names the rest of the client uses: the
/// pending attempt is the Requesting state and its identity the sequence.
[[nodiscard]] inline ferrule::ferrobase::support::Task<bool> is_pending_attempt(std::shared_ptr<PairCodeSlot> slot,
                                                                                std::uint64_t attempt) {
  return is_request_current(std::move(slot), attempt);
}
[[nodiscard]] inline ferrule::ferrobase::support::Task<void> clear_attempt(std::shared_ptr<PairCodeSlot> slot,
                                                                           std::uint64_t attempt) {
  return clear_request(std::move(slot), attempt);
}

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_CODE_STATE_H

// write_off.h - giving up on a pairing code the phone accepted but that never
// completed: the outstanding request goes, the device gets a fresh ADV
// secret (so a pair-success made with the old one fails its check) and the
// QR rotation stops. Also the 60-second watch that writes a code off when
// no pair-success follows companion_finish.
#ifndef FERRULE_SRC_PAIR_CODE_WRITE_OFF_H
#define FERRULE_SRC_PAIR_CODE_WRITE_OFF_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::pair {
class QrRotationSlot;
}  // namespace ferrule::pair

namespace ferrule::pair_code {

class PairCodeSlot;

/// How long a code may wait for pair-success after companion_finish.
inline constexpr std::chrono::seconds kPairSuccessWait{60};

/// Under the pair-code lock: when the state is Waiting with `pairing_ref`
/// and `attempt`, removes it, stores 32 fresh random bytes as the ADV secret
/// and stops the QR rotation; true then. False (nothing changed) otherwise.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> write_off(std::shared_ptr<ferrule::client::Client> client,
                                                                std::shared_ptr<PairCodeSlot> slot,
                                                                std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot,
                                                                std::vector<std::uint8_t> pairing_ref,
                                                                std::uint32_t attempt);

/// Sleeps kPairSuccessWait on the client's runtime, then writes the code
/// off; when that removed it, warns "No pair-success within 60s of
/// companion_finish; the code will not complete" and publishes
/// PairCodeFailed. Quiet when the request completed or changed meanwhile.
[[nodiscard]] ferrule::ferrobase::support::Task<void> pair_success_timer(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot,
    std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot, std::vector<std::uint8_t> pairing_ref,
    std::uint32_t attempt);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_WRITE_OFF_H

// primary_hello.h - the companion's side after the user typed the code on
// the phone: the phone's wrapped ephemeral key is unwrapped with the code
// (on the blocking pool), the key bundle is built, the derived ADV secret is
// stored and companion_finish is sent. Pairing then completes with
// pair-success, checked against the stored secret.
//
// The pair-code lock is held from the first check until companion_finish
// has been handed to the IQ path, so a second hello, a code refresh, the
// write-off and pair-success cannot interleave with the bundle. Logs under
// "ferrule::pair_code"; never logs the code, the keys or the phone number.
#ifndef FERRULE_SRC_PAIR_CODE_PRIMARY_HELLO_H
#define FERRULE_SRC_PAIR_CODE_PRIMARY_HELLO_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::pair {
class QrRotationSlot;
}  // namespace ferrule::pair

namespace ferrule::pair_code {

class PairCodeSlot;

/// How long the server has to answer companion_finish.
inline constexpr std::chrono::seconds kFinishTimeout{30};

/// What the phone's hello hands the task (all owned by it).
struct PrimaryHelloInputs {
  std::vector<std::uint8_t> pairing_ref;
  std::string phone;
  std::string code;
  /// link_code_pairing_wrapped_primary_ephemeral_pub (80 bytes expected).
  std::vector<std::uint8_t> wrapped_primary_ephemeral;
  std::shared_ptr<const ferrule::ferrobase::libsignal::store::KeyPair> companion_ephemeral;
  std::array<std::uint8_t, 32> primary_identity{};
  std::uint32_t attempt = 0;
};

/// Runs the completion once. Ends silently when the request is gone or
/// another; logs and leaves the request when unwrapping or the bundle fails;
/// on a failed companion_finish (other than a time-out) writes the code off
/// and publishes PairCodeFailed when that removed it.
[[nodiscard]] ferrule::ferrobase::support::Task<void> process_primary_hello(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot,
    std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot, PrimaryHelloInputs inputs);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PRIMARY_HELLO_H

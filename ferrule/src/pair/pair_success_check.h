// pair_success_check.h - the companion's verdict on a pair-success IQ and
// the answer it sends back: the countersigned identity when the phone's
// container checks out against this device's ADV secret and identity key,
// otherwise an error answer with the failure's status and code. A refused
// container changes nothing; the caller stores the pairing only on success.
//
//   const auto check = check_pair_success(*request, device.adv_secret_key, device.identity_key);
//   if (!check) ...                      // no id: nothing to answer
//   co_await client->send_stanza(check->reply);
//   if (check->verified) ... store the pairing ...
#ifndef FERRULE_SRC_PAIR_PAIR_SUCCESS_CHECK_H
#define FERRULE_SRC_PAIR_PAIR_SUCCESS_CHECK_H

#include <array>
#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/pair_code/device_identity_verification.h"

namespace ferrule::pair {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::pair_code::PairCryptoError;
using ferrule::ferrobase::pair_code::VerifiedDeviceIdentity;

struct PairSuccessCheck {
  /// What to send: device_sign_node on success, error_response_node else.
  Node reply;
  /// Set when the identity checked out.
  std::optional<VerifiedDeviceIdentity> verified;
  /// Set when it did not.
  std::optional<PairCryptoError> error;
};

/// Checks the <device-identity> of `request` (<iq id><pair-success>..). None
/// when the request has no id (nothing can be answered). A pair-success
/// without a <device-identity> holding bytes is refused with 500
/// "internal-error".
[[nodiscard]] std::optional<PairSuccessCheck> check_pair_success(
    const Node& request, const std::array<std::uint8_t, 32>& adv_secret,
    const ferrule::ferrobase::libsignal::store::KeyPair& identity);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_PAIR_SUCCESS_CHECK_H

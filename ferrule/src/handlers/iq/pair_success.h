// pair_success.h - the end of linking this device to an account: the
// service's <iq><pair-success> after the phone scanned a QR code or
// accepted a pairing code.
//
// The phone's signed identity of this device is checked against the ADV
// secret and identity key; the account's identity and addresses are then
// SAVED to the store before anything confirms the pairing: only after the
// device record is durable does the client answer pair-device-sign (which
// makes the phone list the device) and publish PairSuccess. A save that
// fails is answered with the error 500 "internal-error" and published as
// PairError, and the record stays as it was, so the phone and this device
// never disagree about whether it is linked. A pair-success without a
// usable phone-number JID of this device is refused the same way before
// anything else happens. Logs under "ferrule::pair"; people and devices
// appear only redacted.
//
//   co_await handle_pair_success(client, iq, child_by_tag(*iq, "pair-success"));
#ifndef FERRULE_SRC_HANDLERS_IQ_PAIR_SUCCESS_H
#define FERRULE_SRC_HANDLERS_IQ_PAIR_SUCCESS_H

#include <cstdint>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::iq {

using ferrule::handlers::router::Node;
using ferrule::handlers::router::NodePtr;

/// Handles `iq`'s `pair_success` child (which lives in `iq`). Answers,
/// logs or publishes every outcome itself.
[[nodiscard]] ferrule::ferrobase::support::Task<void> handle_pair_success(std::shared_ptr<ferrule::client::Client> client,
                                                                          NodePtr iq, const Node* pair_success);

/// The device JID of pair-success when this device can be linked under it:
/// a phone-number JID with a user and a device number other than 0 (the
/// primary's). None otherwise.
[[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> usable_device_jid(const Node& pair_success);

/// The paired marker after a pairing on connection generation
/// `generation`: the generation becomes the larger of (marker >> 1) and
/// `generation`, plus one (saturating), shifted left with bit 0 set.
[[nodiscard]] std::uint64_t next_paired_marker(std::uint64_t marker, std::uint64_t generation) noexcept;

}  // namespace ferrule::handlers::iq

#endif  // FERRULE_SRC_HANDLERS_IQ_PAIR_SUCCESS_H

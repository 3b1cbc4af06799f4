// dm_envelope.h - the encrypted <message> stanza of a one-to-one send: the
// recipient's devices get the message, the account's other devices get it
// wrapped in device_sent_message with the chat it went to; each ciphertext
// in a <to> of <participants>, then <device-identity> when a pre-key
// message was made, the <reporting> token and the caller's extra children.
//
//   DmEnvelopeRequest request{.to = destination, .own_pn = pn, .id = id, .devices = set};
//   ORVO_CO_TRY(envelope, co_await encrypt_dm(std::move(request), message, runtime, resolver, stores));
//
// The caller holds the Signal-address locks of every device for the whole
// call. Devices that cannot be encrypted for are listed, never fatal, as
// long as one recipient device (or, for a send to the own account, one own
// device) got a ciphertext.
#ifndef FERRULE_SRC_SEND_DIRECT_DM_ENVELOPE_H
#define FERRULE_SRC_SEND_DIRECT_DM_ENVELOPE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/src/send/encrypt/encrypt_resolver.h"
#include "ferrule/src/send/encrypt/signal_stores.h"
#include "ferrule/src/send/resolved_devices.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::ferroschema {
class Message;
class ADVSignedDeviceIdentity;
}  // namespace ferrule::ferroschema

namespace ferrule::send::direct {

using ferrule::ferrobase::binary::Bytes;

inline constexpr std::string_view kNoCiphertextText = "no recipient device produced a ciphertext";

struct DmEnvelopeRequest {
  /// The stanza's "to" (phone-number or LID form).
  Jid to;
  Jid own_pn;
  std::optional<Jid> own_lid;
  std::string id;
  /// The recipient's devices first, then the own other devices.
  std::shared_ptr<const ferrule::send::ResolvedDevices> devices;
  /// The devices' session addresses, one per device (ignored otherwise).
  std::shared_ptr<const ferrule::send::SessionTargets> targets;
  std::optional<EditKind> edit;
  /// The account's signed identity; null before pairing.
  std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> account;
  std::vector<Node> extra_nodes;
  /// The message's encoding, when the caller made it (only used for a
  /// message without its own context info).
  std::optional<Bytes> encoded;
};

struct DmEnvelope {
  Node stanza;
  /// Recipient's devices first, then own devices.
  std::vector<Jid> devices_without_ciphertext;
  DeliverySummary delivery;
  std::optional<std::string> phash;
  /// Present exactly when a reporting token was made.
  std::optional<std::array<std::uint8_t, 32>> message_secret;
};

/// Builds the envelope (see the file comment). Errors: RecipientDeviceError
/// (unresolved, or encryption_failed with the number of recipient devices
/// tried), "encryption failed for all {n} own device(s)" for a send to the
/// own account whose devices all failed, and a session set-up failure of
/// either pass, unchanged.
[[nodiscard]] ferrule::ferrobase::support::Task<SendResult<DmEnvelope>> encrypt_dm(
    DmEnvelopeRequest request, const ferrule::ferroschema::Message& message,
    ferrule::ferrobase::runtime::AsyncRuntime& runtime, ferrule::send::encrypt::EncryptResolver& resolver,
    ferrule::send::encrypt::SignalStores stores);

}  // namespace ferrule::send::direct

#endif  // FERRULE_SRC_SEND_DIRECT_DM_ENVELOPE_H

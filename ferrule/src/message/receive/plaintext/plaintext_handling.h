// plaintext_handling.h - the one place where the plaintext of one decrypted
// <enc> child becomes a message: unpadding and decoding, the check and
// unwrapping of a message sent from another own device, the release of a
// revoked group message's ack waiter, the sender-key distribution it
// carries, the protocol messages only own devices may send, the suppression
// of resends whose content was already delivered, and the hand-over to the
// dispatch (with the answer to an own device's app-state key request).
//
//   DecryptedChild child{std::move(bytes), "pkmsg", info, position, state, session_type, enc_version};
//   auto outcome = co_await handle_decrypted_plaintext(client, std::move(child));
//   if (!outcome) log "[msg:{}] Failed processing plaintext from {}: {}" and treat as undecryptable
//   any_dispatched |= outcome->plaintext_dispatched; any_skdm |= outcome->skdm_only;
//
// Log target ferrule::message::receive.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_HANDLING_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_HANDLING_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/plaintext/plaintext_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::message::receive::plaintext {

using ferrule::ferrobase::support::Task;

/// One successfully decrypted <enc> child, as the decrypting pass hands it
/// over (every field owned: the handling suspends).
struct DecryptedChild {
  /// The decrypted content, still padded (unless enc_version is 3).
  std::vector<std::uint8_t> plaintext;
  /// "pkmsg", "msg", "msmsg" or "skmsg": used in logs and the raw-plaintext event.
  std::string enc_type;
  /// The parsed stanza.
  std::shared_ptr<const MessageInfo> info;
  /// The child's position in the stanza's <enc> list.
  std::uint64_t position = 0;
  /// The child's "state" attribute.
  std::optional<std::string> state;
  /// The child's "session_type" attribute.
  std::optional<std::string> session_type;
  /// The child's "v" attribute (2 when absent); 3 means the plaintext
  /// carries no padding.
  std::uint8_t enc_version = 2;
};

/// What the handling did with a plaintext. At most one flag is true; the
/// callers OR them into their own flags.
struct PlaintextOutcome {
  /// The message reached the end of the handling: it was dispatched, or its
  /// event was suppressed as a resend of content already delivered.
  bool plaintext_dispatched = false;
  /// The message carried only a sender-key distribution; no event raised.
  bool skdm_only = false;

  friend bool operator==(const PlaintextOutcome&, const PlaintextOutcome&) = default;
};

/// Handles one decrypted child of `child.info`'s stanza. Fails only when
/// the plaintext does not unpad or decode (the error of unpad_plaintext or
/// decode_plaintext); every later problem is logged and handled here.
/// Runs on the chat's processing task; calls for the children of one
/// message are made one after another, in stanza order.
[[nodiscard]] Task<std::expected<PlaintextOutcome, PlaintextError>> handle_decrypted_plaintext(
    std::shared_ptr<ferrule::client::Client> client, DecryptedChild child);

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_HANDLING_H

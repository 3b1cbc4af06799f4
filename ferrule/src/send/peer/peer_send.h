// peer_send.h - the message to one of the account's own devices (in
// practice the primary phone): app-state key requests and answers, and
// peer data operation requests (placeholder resends, history on demand,
// app-state snapshot recovery). It is encrypted pairwise for exactly that
// one device, carries no participant list and no participant hash, and is
// marked with the category "peer".
//
//   auto stanza = co_await send::peer::prepare_peer_message(client, primary, message, id);
//   if (!stanza) co_return std::unexpected(std::move(stanza).error());
//   // the send entry puts *stanza into a PreparedSend with nothing else set
//   // (no phash, no devices, no message secret, no token step) and writes it
//
// The stanza, attributes and children in this order:
//   <message to={target as given} id={id} type="text" category="peer"
//            push_priority="high"|"high_force" [privacy_sensitive="1"]>
//     <meta appdata="default"/>
//     <enc v="2" type="msg"|"pkmsg">{ciphertext}</enc>
//     [<device-identity>{the account's signed device identity}</device-identity>]   (pkmsg only)
//   </message>
//
// The Signal session is the one of the target's LID form when the client's
// LID/phone-number cache knows it (the stanza's `to` stays the target as
// given). The whole route runs under the per-address Signal lock of that
// address (the same lock the direct send, the retries and the decryption
// take), so a peer message never advances a session concurrently with
// another user of it. Log target "ferrule::send".
#ifndef FERRULE_SRC_SEND_PEER_PEER_SEND_H
#define FERRULE_SRC_SEND_PEER_PEER_SEND_H

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::peer {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// The refusal of a pre-key message when the account has no signed device
/// identity (the <device-identity> child cannot be built): nothing has been
/// encrypted and the session is exactly as it was.
inline constexpr std::string_view kPeerPkmsgRefused =
    "peer pkmsg requires <device-identity> (account is None); refusing before message_encrypt to avoid advancing "
    "the sender chain";
/// The cipher returned neither a whisper nor a pre-key message.
inline constexpr std::string_view kUnexpectedPeerKind = "Unexpected peer encryption message type";
/// The context of a failure to put the pre-flight's checked-out session back.
inline constexpr std::string_view kPreflightRestoreContext =
    "restoring checked-out session after pairwise retry pre-flight";

/// The push flags of a peer message, from its innermost message: a
/// protocol message carrying a peer data operation request of type
/// GENERATE_LINK_PREVIEW (2), HISTORY_SYNC_ON_DEMAND (3),
/// PLACEHOLDER_MESSAGE_RESEND (4) or COMPANION_CANONICAL_USER_NONCE_FETCH (9)
/// forces the priority; HISTORY_SYNC_ON_DEMAND is also privacy-sensitive.
/// Anything else: neither.
struct PushFlags {
  bool forced_priority = false;
  bool privacy_sensitive = false;
  friend bool operator==(const PushFlags&, const PushFlags&) = default;
};
[[nodiscard]] PushFlags push_flags(const ferrule::ferroschema::Message& message);

/// Builds the finished peer stanza for `target` (a device JID of the own
/// account) under `id`; see the file comment. Steps: the Signal address
/// (LID form when known); the address's Signal lock, held to the end; the
/// device record's signed identity (may be absent); the padded plaintext;
/// without an identity, a pre-flight that checks the session out and puts
/// it back unchanged and refuses (kPeerPkmsgRefused) when the next message
/// would be a pre-key message (no session, no current state, a pending
/// pre-key, or a failed query of it); then the encryption and the stanza.
/// Errors: the store's and the cipher's errors unchanged,
/// kPeerPkmsgRefused, kUnexpectedPeerKind, a put-back failure under
/// kPreflightRestoreContext, "pkmsg requires <device-identity> but no ADV
/// account is present", and "peer send needs the client's store and Signal
/// cache" for a client without them. Nothing is written to the connection.
/// `message` is borrowed: it must outlive the awaited call.
[[nodiscard]] Task<std::expected<Node, GeneralError>> prepare_peer_message(
    std::shared_ptr<ferrule::client::Client> client, Jid target, const ferrule::ferroschema::Message& message,
    std::string id);

}  // namespace ferrule::send::peer

#endif  // FERRULE_SRC_SEND_PEER_PEER_SEND_H

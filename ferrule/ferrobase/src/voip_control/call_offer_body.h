// call_offer_body.h - what the action element of an incoming call carries
// besides its identity: the encrypted call keys for the receiving devices,
// the relay description, the caller's capability and two A/B bucket values
// of the peer.
//
// The element comes from the network, so the reader trusts nothing in it:
// it keeps at most kMaxCallKeys keys (each later costs a decryption),
// refuses call keys larger than kMaxCallKeyBytes, skips children it does
// not know and walks nested elements without recursion.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_OFFER_BODY_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_OFFER_BODY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/stanza/enc_node.h"
#include "ferrule/ferrobase/src/voip_control/relay_description.h"

namespace ferrule::ferrobase::voip_control {

/// A call key and the device it is for, when the stanza names one.
struct CallKey {
  std::optional<binary::Jid> jid;
  stanza::EncNode key;

  friend bool operator==(const CallKey&, const CallKey&) = default;
};

/// The caller's capability element.
struct CallCapability {
  std::optional<std::uint32_t> capability_ver;  ///< "ver" as an unsigned 32-bit decimal
  binary::Bytes capability_bytes;               ///< the bytes content; empty when it has none
  binary::Jid peer_jid;                         ///< the stanza's sender device

  friend bool operator==(const CallCapability&, const CallCapability&) = default;
};

/// The parsed body of a call action element.
struct CallOfferBody {
  std::vector<CallKey> call_keys;  ///< at least one
  std::optional<RelayDescription> relay_description;
  std::optional<std::string> peer_abtest_bucket;
  std::optional<std::string> peer_abtest_bucket_id_list;
  std::optional<CallCapability> capability;

  friend bool operator==(const CallOfferBody&, const CallOfferBody&) = default;
};

/// The most call keys kept of one element; later "to" entries are ignored.
inline constexpr std::size_t kMaxCallKeys = 64;
/// The largest call key ciphertext accepted (a key message is a few hundred
/// bytes); a larger one is unusable.
inline constexpr std::size_t kMaxCallKeyBytes = 8192;

/// Reads an "enc" element (stanza::EncNode::parse): none when its content
/// is not bytes or is larger than kMaxCallKeyBytes.
[[nodiscard]] std::optional<stanza::EncNode> read_call_key(const binary::Node& enc);

/// Reads the body of `action`, the action element of the call `stanza`.
/// `participant` and `sender` are the stanza's "participant" and "from"
/// JIDs; the capability's peer is the participant when given, else the
/// sender. Keys: the first direct "enc" child (an unusable one makes the
/// result none), else one key per "to" child of the first "destination"
/// child that has a usable "enc" and a readable "jid". None when the element
/// has no children or yields no key. The relay is the first "relay" element
/// anywhere in the stanza.
[[nodiscard]] std::optional<CallOfferBody> parse_call_offer_body(const binary::Node& stanza,
                                                                 const binary::Node& action,
                                                                 const std::optional<binary::Jid>& participant,
                                                                 const binary::Jid& sender);

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_OFFER_BODY_H

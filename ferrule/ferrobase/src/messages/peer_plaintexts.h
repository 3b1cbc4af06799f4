// peer_plaintexts.h - the two plaintexts of a one-to-one send: the message
// for the recipient's devices, and the same message wrapped for the own
// account's other devices (with the chat it went to), each with the
// message's context info moved to the top level and each with its own
// random padding.
//
//   auto [recipient, own_devices] = messages::merge_context_info(message, &extra_context, chat);
//
// Layout: the encoded message (without its context info), then the context
// info as field 35 when there is one, then n bytes of value n (1 to 16).
// The own-device form wraps the encoded message in field 31
// (destination_jid, message) and keeps field 35 outside the wrapper.
#ifndef FERRULE_FERROBASE_SRC_MESSAGES_PEER_PLAINTEXTS_H
#define FERRULE_FERROBASE_SRC_MESSAGES_PEER_PLAINTEXTS_H

#include <cstdint>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferroschema {
class Message;
class MessageContextInfo;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::messages {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::Jid;

struct PeerPlaintexts {
  /// For the recipient's devices.
  Bytes recipient;
  /// For the own account's other devices.
  Bytes own_devices;
};

/// The plaintexts of `message` sent to `destination`. The context info that
/// goes out is the message's own, with `context` (when given) merged into
/// it by protobuf rules, or `context` alone when the message has none.
/// Never fails.
[[nodiscard]] PeerPlaintexts merge_context_info(const ferroschema::Message& message,
                                                const ferroschema::MessageContextInfo* context,
                                                const Jid& destination);

/// merge_context_info with the padding lengths given (1 to 16 each; tests).
[[nodiscard]] PeerPlaintexts merge_context_info(const ferroschema::Message& message,
                                                const ferroschema::MessageContextInfo* context,
                                                const Jid& destination, std::uint8_t recipient_pad,
                                                std::uint8_t own_pad);

/// The own-device wrapper: field 31 holding destination_jid (the JID's text
/// form) and the encoded message, nothing else.
[[nodiscard]] Bytes device_sent_wrapper(const Jid& destination, const Bytes& encoded_message);

}  // namespace ferrule::ferrobase::messages

#endif  // FERRULE_FERROBASE_SRC_MESSAGES_PEER_PLAINTEXTS_H

// message_codec.h - encode and decode entries of the top-level protocol messages.
#ifndef FERRULE_FERROSCHEMA_SRC_MESSAGE_CODEC_H
#define FERRULE_FERROSCHEMA_SRC_MESSAGE_CODEC_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::ferroschema {

class Message;
class SyncActionData;
class SyncActionValue;

/// The bytes of an end-to-end `Message` (before padding and encryption), in the
/// protocol's write order. Ends the process when the message would pass the
/// 2 GiB protobuf limit (no sender builds such a message).
[[nodiscard]] std::string encode_message(const Message& message);

/// Decodes a received `Message` (after decryption and unpadding) with the
/// protocol's checks; `out` is cleared first and holds nothing on an error.
[[nodiscard]] std::expected<void, DecodeError> decode_message(std::span<const std::uint8_t> bytes, Message& out,
                                                             DecodeLimits limits = {});

/// Decodes the body of one `SyncActionValue`; `limits.depth` is the nesting
/// budget the body starts with (an action field at budget 0 fails).
[[nodiscard]] std::expected<void, DecodeError> decode_sync_action_value(std::span<const std::uint8_t> bytes,
                                                                       SyncActionValue& out,
                                                                       DecodeLimits limits = {});

/// Decodes the plaintext of one app-state mutation: its index, its
/// `SyncActionValue` (field 2), its padding and its version.
[[nodiscard]] std::expected<void, DecodeError> decode_sync_action_data(std::span<const std::uint8_t> bytes,
                                                                      SyncActionData& out,
                                                                      DecodeLimits limits = {});

/// The bytes of an app-state mutation plaintext, in the protocol's write order.
[[nodiscard]] std::string encode_sync_action_data(const SyncActionData& data);

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_MESSAGE_CODEC_H

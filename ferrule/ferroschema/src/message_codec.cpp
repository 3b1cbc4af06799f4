#include "ferrule/ferroschema/src/message_codec.h"

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferroschema {

std::string encode_message(const Message& message) {
  // One size pass, checked against the 2 GiB limit before anything is
  // written; past it the encoder stops the process.
  return encode_ordered(message);
}

std::expected<void, DecodeError> decode_message(std::span<const std::uint8_t> bytes, Message& out,
                                                DecodeLimits limits) {
  return decode_checked(bytes, out, limits);
}

std::expected<void, DecodeError> decode_sync_action_value(std::span<const std::uint8_t> bytes,
                                                          SyncActionValue& out, DecodeLimits limits) {
  return decode_checked(bytes, out, limits);
}

std::expected<void, DecodeError> decode_sync_action_data(std::span<const std::uint8_t> bytes, SyncActionData& out,
                                                         DecodeLimits limits) {
  return decode_checked(bytes, out, limits);
}

std::string encode_sync_action_data(const SyncActionData& data) {
  return encode_ordered(data);
}

}  // namespace ferrule::ferroschema

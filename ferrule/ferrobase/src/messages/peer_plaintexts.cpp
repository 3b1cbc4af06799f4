// peer_plaintexts.cpp - the recipient and own-device plaintexts of a
// one-to-one send.
#include "ferrule/ferrobase/src/messages/peer_plaintexts.h"

#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/noise/src/padding.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"

namespace ferrule::ferrobase::messages {
namespace {

namespace padding = ferrule::ferrobase::noise::padding;

void append_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

/// The message without its context info (encoded) and the context info
/// that goes out.
struct SplitMessage {
  Bytes body;
  std::optional<ferroschema::MessageContextInfo> context;
};

SplitMessage split_context(const ferroschema::Message& message, const ferroschema::MessageContextInfo* context) {
  SplitMessage out;
  if (!message.has_message_context_info()) {
    const std::string encoded = ferroschema::encode_message(message);
    out.body.assign(encoded.begin(), encoded.end());
    if (context != nullptr) out.context = *context;
    return out;
  }
  ferroschema::Message copy = message;
  if (context != nullptr) {
    // Merged from its encoding: set fields overwrite, embedded records
    // merge and repeated fields append, as a reader of both would see them.
    const std::string extra = context->SerializeAsString();
    (void)copy.mutable_message_context_info()->MergeFromString(extra);
  }
  std::unique_ptr<ferroschema::MessageContextInfo> taken(copy.release_message_context_info());
  out.context = std::move(*taken);
  const std::string encoded = ferroschema::encode_message(copy);
  out.body.assign(encoded.begin(), encoded.end());
  return out;
}

}  // namespace

Bytes device_sent_wrapper(const Jid& destination, const Bytes& encoded_message) {
  std::string jid_text;
  destination.append_to(jid_text);
  const std::size_t inner = 1 + varint_size(jid_text.size()) + jid_text.size() + 1 +
                            varint_size(encoded_message.size()) + encoded_message.size();
  Bytes out;
  out.reserve(2 + varint_size(inner) + inner);
  out.push_back(0xFA);  // field 31, length-delimited
  out.push_back(0x01);
  append_varint(out, inner);
  out.push_back(0x0A);  // destination_jid
  append_varint(out, jid_text.size());
  out.insert(out.end(), jid_text.begin(), jid_text.end());
  out.push_back(0x12);  // message
  append_varint(out, encoded_message.size());
  out.insert(out.end(), encoded_message.begin(), encoded_message.end());
  return out;
}

PeerPlaintexts merge_context_info(const ferroschema::Message& message, const ferroschema::MessageContextInfo* context,
                                  const Jid& destination, std::uint8_t recipient_pad, std::uint8_t own_pad) {
  const SplitMessage split = split_context(message, context);
  const auto* context_info = split.context ? &*split.context : nullptr;
  PeerPlaintexts out;
  out.recipient = padding::pad_raw_with_context(split.body, context_info, recipient_pad);
  const Bytes wrapper = device_sent_wrapper(destination, split.body);
  out.own_devices = padding::pad_raw_with_context(wrapper, context_info, own_pad);
  return out;
}

PeerPlaintexts merge_context_info(const ferroschema::Message& message, const ferroschema::MessageContextInfo* context,
                                  const Jid& destination) {
  // Each plaintext draws its own length from the secure generator.
  const std::uint8_t recipient_pad = padding::random_pad_len();
  const std::uint8_t own_pad = padding::random_pad_len();
  return merge_context_info(message, context, destination, recipient_pad, own_pad);
}

}  // namespace ferrule::ferrobase::messages

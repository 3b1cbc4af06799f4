#include "ferrule/ferrobase/noise/src/padding.h"

#include <cassert>

#include <google/protobuf/message_lite.h>
#include <sodium.h>

namespace ferrule::ferrobase::noise::padding {
namespace {

/// Key bytes of field 35, wire type 2 (35 * 8 + 2 = 282 as a varint).
constexpr std::uint8_t kContextInfoKey[] = {0x9A, 0x02};

std::size_t varint_length(std::uint64_t value) {
  std::size_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

void append_varint(std::uint64_t value, Bytes& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

/// Appends the encoding of `record` (sizes already computed) to `out`.
void append_record(const google::protobuf::MessageLite& record, std::size_t size, Bytes& out) {
  const auto start = out.size();
  out.resize(start + size);
  record.SerializeWithCachedSizesToArray(out.data() + start);
}

/// Shared body: `write_message` appends the message, whose size is known.
template <class WriteMessage>
Bytes build(std::size_t message_size, WriteMessage write_message,
            const google::protobuf::MessageLite* context_info, std::uint8_t pad_len) {
  assert(pad_len >= 1 && pad_len <= 16 && "padding length out of range");
  std::size_t context_size = 0;
  std::size_t total = message_size + pad_len;
  if (context_info != nullptr) {
    context_size = context_info->ByteSizeLong();
    total += sizeof kContextInfoKey + varint_length(context_size) + context_size;
  }
  Bytes out;
  out.reserve(total);
  write_message(out);
  if (context_info != nullptr) {
    out.insert(out.end(), std::begin(kContextInfoKey), std::end(kContextInfoKey));
    append_varint(context_size, out);
    append_record(*context_info, context_size, out);
  }
  out.insert(out.end(), pad_len, pad_len);
  return out;
}

}  // namespace

std::uint8_t random_pad_len() {
  ensure_sodium_ready();
  return pad_len_from(randombytes_random());
}

Bytes& pad_bytes(Bytes& bytes) {
  const auto pad_len = random_pad_len();
  bytes.insert(bytes.end(), pad_len, pad_len);
  return bytes;
}

Bytes encode_padded(const google::protobuf::MessageLite& message) {
  return encode_padded_with_context(message, nullptr, random_pad_len());
}

Bytes encode_padded_with_context(const google::protobuf::MessageLite& message,
                                 const google::protobuf::MessageLite* context_info) {
  return encode_padded_with_context(message, context_info, random_pad_len());
}

Bytes pad_raw_with_context(ByteView encoded_message, const google::protobuf::MessageLite* context_info) {
  return pad_raw_with_context(encoded_message, context_info, random_pad_len());
}

Bytes encode_padded_with_context(const google::protobuf::MessageLite& message,
                                 const google::protobuf::MessageLite* context_info, std::uint8_t pad_len) {
  const auto message_size = message.ByteSizeLong();
  return build(
      message_size, [&](Bytes& out) { append_record(message, message_size, out); }, context_info, pad_len);
}

Bytes pad_raw_with_context(ByteView encoded_message, const google::protobuf::MessageLite* context_info,
                           std::uint8_t pad_len) {
  return build(
      encoded_message.size(),
      [&](Bytes& out) { out.insert(out.end(), encoded_message.begin(), encoded_message.end()); },
      context_info, pad_len);
}

}  // namespace ferrule::ferrobase::noise::padding

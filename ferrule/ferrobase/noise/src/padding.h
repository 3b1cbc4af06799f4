// padding.h - random padding of end-to-end message plaintexts.
//
// Before a send path encrypts a message for a device or a group, it encodes
// the protobuf message and appends n bytes of value n (1 <= n <= 16); a
// context record may be placed between them as field 35:
//
//   Bytes plaintext = padding::encode_padded_with_context(message, &context_info);
//
// The functions take any generated protobuf record; the size of the output
// is computed first so it is allocated once.
#ifndef FERRULE_FERROBASE_NOISE_SRC_PADDING_H
#define FERRULE_FERROBASE_NOISE_SRC_PADDING_H

#include <cstdint>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace ferrule::ferrobase::noise::padding {

/// The padding length for the random value `random`: its low 4 bits plus 1.
[[nodiscard]] constexpr std::uint8_t pad_len_from(std::uint32_t random) noexcept {
  return static_cast<std::uint8_t>((random & 0x0F) + 1);
}

/// A padding length from the calling thread's secure random generator.
[[nodiscard]] std::uint8_t random_pad_len();

/// Appends random padding to `bytes` in place and returns it.
Bytes& pad_bytes(Bytes& bytes);

/// The encoding of `message`, then random padding.
[[nodiscard]] Bytes encode_padded(const google::protobuf::MessageLite& message);

/// The encoding of `message`, then `context_info` as field 35 when given,
/// then random padding.
[[nodiscard]] Bytes encode_padded_with_context(const google::protobuf::MessageLite& message,
                                               const google::protobuf::MessageLite* context_info);

/// A copy of the already encoded message, then `context_info` as field 35
/// when given, then random padding.
[[nodiscard]] Bytes pad_raw_with_context(ByteView encoded_message,
                                         const google::protobuf::MessageLite* context_info);

/// encode_padded_with_context with a padding length chosen by the caller
/// (1 to 16).
[[nodiscard]] Bytes encode_padded_with_context(const google::protobuf::MessageLite& message,
                                               const google::protobuf::MessageLite* context_info,
                                               std::uint8_t pad_len);

/// pad_raw_with_context with a padding length chosen by the caller (1 to 16).
[[nodiscard]] Bytes pad_raw_with_context(ByteView encoded_message,
                                         const google::protobuf::MessageLite* context_info,
                                         std::uint8_t pad_len);

}  // namespace ferrule::ferrobase::noise::padding

#endif  // FERRULE_FERROBASE_NOISE_SRC_PADDING_H

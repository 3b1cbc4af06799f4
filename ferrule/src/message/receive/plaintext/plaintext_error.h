// plaintext_error.h - why a decrypted plaintext could not be turned into a
// message: its padding, its protobuf encoding or its inline history payload.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_ERROR_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::message::receive::plaintext {

enum class PlaintextErrorKind : std::uint8_t {
  /// A padded plaintext of length 0.
  EmptyPlaintext,
  /// The padding count (the last byte) is 0 or larger than the plaintext.
  InvalidPaddingLength,
  /// One of the padding bytes differs from the count.
  InvalidPaddingBytes,
  /// The field scan before decoding met a malformed encoding.
  MalformedEncoding,
  /// The message decoder refused the (rewritten) encoding.
  MessageDecode,
  /// An inline history-sync payload was cut out but no notification decoded.
  InlinePayloadWithoutNotification,
};

/// A failed unpad or decode. Never thrown; travels in std::expected.
struct PlaintextError {
  PlaintextErrorKind kind = PlaintextErrorKind::EmptyPlaintext;
  /// InvalidPaddingLength: the padding count read.
  std::uint8_t padding = 0;
  /// MalformedEncoding and MessageDecode: the protobuf reader's error.
  ferrule::ferroschema::DecodeError decode{};

  /// "plaintext is empty, cannot unpad", "invalid padding length: {n}",
  /// "invalid padding bytes", the reader's own text (MalformedEncoding),
  /// "Failed to decode decrypted plaintext: {reader text}",
  /// "inline history-sync payload had no decoded notification".
  [[nodiscard]] std::string message() const;
  /// The kind's name ("InvalidPaddingLength", ...).
  [[nodiscard]] std::string_view kind_name() const noexcept;

  friend bool operator==(const PlaintextError&, const PlaintextError&) = default;
};

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_ERROR_H

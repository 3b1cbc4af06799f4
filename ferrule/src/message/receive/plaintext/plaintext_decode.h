// plaintext_decode.h - turning the plaintext of one decrypted <enc> child
// into a message: removal of the sender's padding, decoding of the
// top-level Message with an inline history-sync payload cut out first (so
// the decoder never copies it), the unwrapping of a copy sent from another
// own device, and the test for a message that carries nothing but a
// sender-key distribution.
//
//   auto unpadded = unpad_plaintext(std::move(bytes), enc_version);     // no copy
//   auto decoded = decode_plaintext(*unpadded);
//   Message message = unwrap_device_sent_message(std::move(decoded->message));
//
// Everything here is synchronous and has no side effects. The field scans
// read only what the encoding holds: every length is checked against the
// bytes that remain before it is used, groups are skipped at most 100
// deep, and a path is followed only as deep as it is long.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_DECODE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_DECODE_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/decode_error.h"
#include "ferrule/src/message/receive/plaintext/plaintext_error.h"

namespace ferrule::message::receive::plaintext {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::ByteView;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferroschema::DecodeError;

/// The <enc> version whose plaintext carries no padding.
inline constexpr std::uint8_t kUnpaddedEncVersion = 3;

/// Field paths (outermost first) used by decode_plaintext.
inline constexpr std::array<std::uint32_t, 2> kDeviceSentInnerPath{31, 2};
inline constexpr std::array<std::uint32_t, 3> kInlinePayloadPath{12, 6, 11};
inline constexpr std::array<std::uint32_t, 5> kDeviceSentInlinePayloadPath{31, 2, 12, 6, 11};

/// Removes the padding (n bytes of value n, n from 1 to 255, n <= length)
/// and returns the message bytes as a view of the same buffer. Enc version
/// 3: the plaintext unchanged. Errors: EmptyPlaintext,
/// InvalidPaddingLength (n = 0 or n > length), InvalidPaddingBytes.
[[nodiscard]] std::expected<SharedBytes, PlaintextError> unpad_plaintext(Bytes plaintext, std::uint8_t enc_version);

/// Whether `encoding` holds a length-delimited field along `path` (at least
/// one element). A malformed encoding met on the way is the reader's error.
[[nodiscard]] std::expected<bool, DecodeError> has_field_path(ByteView encoding, std::span<const std::uint32_t> path);

/// What split_out_field found.
struct FieldCut {
  bool found = false;
  /// The value range of the last removed occurrence, counted from the start
  /// of the whole plaintext (the base offset added).
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  /// The encoding with every occurrence removed and the lengths of the
  /// enclosing fields rewritten; none when nothing was removed.
  std::optional<Bytes> rewritten;
};

/// Removes every occurrence of the field at `path` from `encoding` (which
/// sits at offset `base` of the plaintext). Fields elsewhere are copied
/// byte for byte.
[[nodiscard]] std::expected<FieldCut, DecodeError> split_out_field(ByteView encoding, std::uint64_t base,
                                                                   std::span<const std::uint32_t> path);

/// A decoded plaintext.
struct DecodedPlaintext {
  /// The message, with the lifted history-sync notification taken out.
  ferrule::ferroschema::Message message;
  /// The notification lifted out of the message (of the inner message when
  /// a device-sent wrapper holds one). Its inline payload field is empty:
  /// the payload travels in `inline_payload`.
  std::optional<ferrule::ferroschema::HistorySyncNotification> notification;
  /// The notification's inline payload, a view of the plaintext's buffer.
  std::optional<SharedBytes> inline_payload;
};

/// Decodes an unpadded plaintext (see the file comment). Errors:
/// MalformedEncoding (the scan), MessageDecode, InlinePayloadWithoutNotification.
[[nodiscard]] std::expected<DecodedPlaintext, PlaintextError> decode_plaintext(const SharedBytes& plaintext);

/// Fills the fields `inner` lacks from `outer` (a field set in `inner`
/// keeps its value; a repeated field counts as set when it has elements).
void fill_context_from_outer(ferrule::ferroschema::MessageContextInfo& inner,
                             const ferrule::ferroschema::MessageContextInfo& outer);

/// A message sent from another own device: the wrapped inner message, with
/// its context info completed from the outer one; the outer fields
/// (destination, phash, ...) are dropped. Anything else: unchanged.
[[nodiscard]] ferrule::ferroschema::Message unwrap_device_sent_message(ferrule::ferroschema::Message message);

/// True when the message holds a sender-key distribution (field 2 or 15)
/// and nothing else besides its context info (field 35). A present
/// conversation, even an empty one, or any unknown field gives false.
[[nodiscard]] bool is_sender_key_distribution_only(const ferrule::ferroschema::Message& message);

/// The first 16 bytes of the SHA-256 of the message's encoding.
[[nodiscard]] std::array<std::uint8_t, 16> content_digest(const ferrule::ferroschema::Message& message);

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_DECODE_H

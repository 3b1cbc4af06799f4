// plaintext_decode.cpp - padding removal, the field scans that cut an inline
// history-sync payload out before decoding, and the message helpers.
#include "ferrule/src/message/receive/plaintext/plaintext_decode.h"

#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"

namespace ferrule::message::receive::plaintext {

namespace {

using ferrule::ferroschema::DecodeErrorKind;

constexpr std::uint32_t kWireVarint = 0;
constexpr std::uint32_t kWireFixed64 = 1;
constexpr std::uint32_t kWireLengthDelimited = 2;
constexpr std::uint32_t kWireStartGroup = 3;
constexpr std::uint32_t kWireEndGroup = 4;
constexpr std::uint32_t kWireFixed32 = 5;
/// How deep groups may nest while a field is skipped.
constexpr std::size_t kMaxGroupDepth = 100;

DecodeError decode_error(DecodeErrorKind kind, std::uint32_t found = 0, std::uint32_t field = 0) {
  DecodeError error;
  error.kind = kind;
  error.found = found;
  error.field_number = field;
  return error;
}

/// A forward reader over one encoding; every read checks the bytes left.
class FieldReader {
 public:
  explicit FieldReader(ByteView bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] bool at_end() const noexcept { return pos_ >= bytes_.size(); }
  [[nodiscard]] std::size_t pos() const noexcept { return pos_; }

  std::expected<std::uint64_t, DecodeError> varint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 10; ++i) {
      if (pos_ >= bytes_.size()) return std::unexpected(decode_error(DecodeErrorKind::unexpected_end));
      const std::uint8_t byte = bytes_[pos_++];
      if (i == 9 && byte > 1) return std::unexpected(decode_error(DecodeErrorKind::varint_too_long));
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(decode_error(DecodeErrorKind::varint_too_long));
  }

  struct Key {
    std::uint32_t field = 0;
    std::uint32_t wire = 0;
  };

  std::expected<Key, DecodeError> key() {
    auto raw = varint();
    if (!raw) return std::unexpected(raw.error());
    if (*raw > 0xFFFF'FFFFull) return std::unexpected(decode_error(DecodeErrorKind::invalid_field_number));
    const auto wire = static_cast<std::uint32_t>(*raw & 7);
    if (wire > kWireFixed32) return std::unexpected(decode_error(DecodeErrorKind::invalid_wire_type, wire));
    const auto field = static_cast<std::uint32_t>(*raw >> 3);
    if (field == 0) return std::unexpected(decode_error(DecodeErrorKind::invalid_field_number));
    return Key{field, wire};
  }

  /// The length of a length-delimited value, checked against what remains.
  std::expected<std::size_t, DecodeError> length() {
    auto len = varint();
    if (!len) return std::unexpected(len.error());
    if (*len > bytes_.size() - pos_) return std::unexpected(decode_error(DecodeErrorKind::unexpected_end));
    return static_cast<std::size_t>(*len);
  }

  std::expected<void, DecodeError> advance(std::size_t count) {
    if (count > bytes_.size() - pos_) return std::unexpected(decode_error(DecodeErrorKind::unexpected_end));
    pos_ += count;
    return {};
  }

  /// Skips the value of a field whose key was just read. Groups are
  /// followed iteratively, at most kMaxGroupDepth deep.
  std::expected<void, DecodeError> skip(Key key) {
    std::vector<std::uint32_t> open_groups;
    for (;;) {
      switch (key.wire) {
        case kWireVarint: {
          auto value = varint();
          if (!value) return std::unexpected(value.error());
          break;
        }
        case kWireFixed64: {
          auto moved = advance(8);
          if (!moved) return moved;
          break;
        }
        case kWireLengthDelimited: {
          auto len = length();
          if (!len) return std::unexpected(len.error());
          pos_ += *len;
          break;
        }
        case kWireStartGroup:
          if (open_groups.size() >= kMaxGroupDepth)
            return std::unexpected(decode_error(DecodeErrorKind::depth_exceeded));
          open_groups.push_back(key.field);
          break;
        case kWireEndGroup:
          if (open_groups.empty())
            return std::unexpected(decode_error(DecodeErrorKind::invalid_wire_type, kWireEndGroup));
          if (open_groups.back() != key.field)
            return std::unexpected(decode_error(DecodeErrorKind::invalid_end_group, 0, key.field));
          open_groups.pop_back();
          break;
        case kWireFixed32: {
          auto moved = advance(4);
          if (!moved) return moved;
          break;
        }
        default:
          return std::unexpected(decode_error(DecodeErrorKind::invalid_wire_type, key.wire));
      }
      if (open_groups.empty()) return {};
      auto next = this->key();
      if (!next) return std::unexpected(next.error());
      key = *next;
    }
  }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

PlaintextError malformed(DecodeError error) {
  return PlaintextError{.kind = PlaintextErrorKind::MalformedEncoding, .decode = error};
}

}  // namespace

std::expected<SharedBytes, PlaintextError> unpad_plaintext(Bytes plaintext, std::uint8_t enc_version) {
  if (enc_version == kUnpaddedEncVersion) return SharedBytes(std::move(plaintext));
  if (plaintext.empty()) return std::unexpected(PlaintextError{.kind = PlaintextErrorKind::EmptyPlaintext});
  const std::uint8_t count = plaintext.back();
  if (count == 0 || count > plaintext.size()) {
    return std::unexpected(PlaintextError{.kind = PlaintextErrorKind::InvalidPaddingLength, .padding = count});
  }
  const std::size_t keep = plaintext.size() - count;
  const bool uniform =
      std::all_of(plaintext.begin() + static_cast<std::ptrdiff_t>(keep), plaintext.end(),
                  [count](std::uint8_t byte) { return byte == count; });
  if (!uniform) return std::unexpected(PlaintextError{.kind = PlaintextErrorKind::InvalidPaddingBytes});
  return SharedBytes(std::move(plaintext)).slice(0, keep);
}

std::expected<bool, DecodeError> has_field_path(ByteView encoding, std::span<const std::uint32_t> path) {
  if (path.empty()) return false;
  FieldReader reader(encoding);
  while (!reader.at_end()) {
    auto key = reader.key();
    if (!key) return std::unexpected(key.error());
    if (key->wire != kWireLengthDelimited || key->field != path.front()) {
      auto skipped = reader.skip(*key);
      if (!skipped) return std::unexpected(skipped.error());
      continue;
    }
    auto len = reader.length();
    if (!len) return std::unexpected(len.error());
    if (path.size() == 1) return true;
    const auto value = encoding.subspan(reader.pos(), *len);
    auto inner = has_field_path(value, path.subspan(1));
    if (!inner) return std::unexpected(inner.error());
    if (*inner) return true;
    (void)reader.advance(*len);
  }
  return false;
}

std::expected<FieldCut, DecodeError> split_out_field(ByteView encoding, std::uint64_t base,
                                                     std::span<const std::uint32_t> path) {
  FieldCut cut;
  if (path.empty()) return cut;
  std::optional<Bytes> out;
  std::size_t copy_pos = 0;
  FieldReader reader(encoding);
  while (!reader.at_end()) {
    const std::size_t key_start = reader.pos();
    auto key = reader.key();
    if (!key) return std::unexpected(key.error());
    if (key->wire != kWireLengthDelimited || key->field != path.front()) {
      auto skipped = reader.skip(*key);
      if (!skipped) return std::unexpected(skipped.error());
      continue;
    }
    const std::size_t key_end = reader.pos();
    auto len = reader.length();
    if (!len) return std::unexpected(len.error());
    const std::size_t value_start = reader.pos();
    const std::size_t value_end = value_start + *len;
    if (path.size() == 1) {
      if (!out) out.emplace();
      append(*out, encoding.subspan(copy_pos, key_start - copy_pos));
      copy_pos = value_end;
      cut.found = true;
      cut.start = base + value_start;
      cut.end = base + value_end;
    } else {
      auto inner = split_out_field(encoding.subspan(value_start, *len), base + value_start, path.subspan(1));
      if (!inner) return std::unexpected(inner.error());
      if (inner->found) {
        cut.found = true;
        cut.start = inner->start;
        cut.end = inner->end;
      }
      if (inner->rewritten) {
        if (!out) out.emplace();
        append(*out, encoding.subspan(copy_pos, key_end - copy_pos));
        append_varint(*out, inner->rewritten->size());
        append(*out, *inner->rewritten);
        copy_pos = value_end;
      }
    }
    (void)reader.advance(*len);
  }
  if (out) {
    append(*out, encoding.subspan(copy_pos));
    cut.rewritten = std::move(out);
  }
  return cut;
}

std::expected<DecodedPlaintext, PlaintextError> decode_plaintext(const SharedBytes& plaintext) {
  const ByteView bytes = plaintext.span();
  auto wrapped = has_field_path(bytes, kDeviceSentInnerPath);
  if (!wrapped) return std::unexpected(malformed(wrapped.error()));
  const std::span<const std::uint32_t> payload_path =
      *wrapped ? std::span<const std::uint32_t>(kDeviceSentInlinePayloadPath)
               : std::span<const std::uint32_t>(kInlinePayloadPath);
  auto cut = split_out_field(bytes, 0, payload_path);
  if (!cut) return std::unexpected(malformed(cut.error()));

  DecodedPlaintext decoded;
  const ByteView to_decode = cut->rewritten ? ByteView(*cut->rewritten) : bytes;
  if (auto done = ferrule::ferroschema::decode_message(to_decode, decoded.message); !done) {
    return std::unexpected(PlaintextError{.kind = PlaintextErrorKind::MessageDecode, .decode = done.error()});
  }
  cut->rewritten.reset();

  ferrule::ferroschema::Message* carrier = &decoded.message;
  if (decoded.message.has_device_sent_message() && decoded.message.device_sent_message().has_message()) {
    carrier = decoded.message.mutable_device_sent_message()->mutable_message();
  }
  if (carrier->has_protocol_message() && carrier->protocol_message().has_history_sync_notification()) {
    auto* protocol = carrier->mutable_protocol_message();
    decoded.notification.emplace(std::move(*protocol->mutable_history_sync_notification()));
    protocol->clear_history_sync_notification();
  }
  if (cut->found) {
    if (!decoded.notification) {
      return std::unexpected(PlaintextError{.kind = PlaintextErrorKind::InlinePayloadWithoutNotification});
    }
    decoded.inline_payload = plaintext.slice(static_cast<std::size_t>(cut->start),
                                             static_cast<std::size_t>(cut->end - cut->start));
  }
  return decoded;
}

void fill_context_from_outer(ferrule::ferroschema::MessageContextInfo& inner,
                             const ferrule::ferroschema::MessageContextInfo& outer) {
  ferrule::ferroschema::MessageContextInfo missing = outer;
  const auto* reflection = inner.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> set_in_inner;
  reflection->ListFields(inner, &set_in_inner);
  for (const auto* field : set_in_inner) reflection->ClearField(&missing, field);
  inner.MergeFrom(missing);
}

ferrule::ferroschema::Message unwrap_device_sent_message(ferrule::ferroschema::Message message) {
  if (!message.has_device_sent_message() || !message.device_sent_message().has_message()) return message;
  ferrule::ferroschema::Message inner = std::move(*message.mutable_device_sent_message()->mutable_message());
  if (message.has_message_context_info()) {
    fill_context_from_outer(*inner.mutable_message_context_info(), message.message_context_info());
  }
  return inner;
}

bool is_sender_key_distribution_only(const ferrule::ferroschema::Message& message) {
  if (!message.has_sender_key_distribution_message() &&
      !message.has_fast_ratchet_key_sender_key_distribution_message()) {
    return false;
  }
  const auto* reflection = message.GetReflection();
  if (!reflection->GetUnknownFields(message).empty()) return false;
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  return std::all_of(fields.begin(), fields.end(), [](const google::protobuf::FieldDescriptor* field) {
    const int number = field->number();
    return number == 2 || number == 15 || number == 35;
  });
}

std::array<std::uint8_t, 16> content_digest(const ferrule::ferroschema::Message& message) {
  const std::string encoded = ferrule::ferroschema::encode_message(message);
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> full{};
  SHA256(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), full.data());
  std::array<std::uint8_t, 16> digest{};
  std::copy_n(full.begin(), digest.size(), digest.begin());
  return digest;
}

std::string PlaintextError::message() const {
  switch (kind) {
    case PlaintextErrorKind::EmptyPlaintext:
      return "plaintext is empty, cannot unpad";
    case PlaintextErrorKind::InvalidPaddingLength:
      return "invalid padding length: " + std::to_string(padding);
    case PlaintextErrorKind::InvalidPaddingBytes:
      return "invalid padding bytes";
    case PlaintextErrorKind::MalformedEncoding:
      return decode.message();
    case PlaintextErrorKind::MessageDecode:
      return "Failed to decode decrypted plaintext: " + decode.message();
    case PlaintextErrorKind::InlinePayloadWithoutNotification:
      return "inline history-sync payload had no decoded notification";
  }
  return "unknown plaintext error";
}

std::string_view PlaintextError::kind_name() const noexcept {
  switch (kind) {
    case PlaintextErrorKind::EmptyPlaintext:
      return "EmptyPlaintext";
    case PlaintextErrorKind::InvalidPaddingLength:
      return "InvalidPaddingLength";
    case PlaintextErrorKind::InvalidPaddingBytes:
      return "InvalidPaddingBytes";
    case PlaintextErrorKind::MalformedEncoding:
      return "MalformedEncoding";
    case PlaintextErrorKind::MessageDecode:
      return "MessageDecode";
    case PlaintextErrorKind::InlinePayloadWithoutNotification:
      return "InlinePayloadWithoutNotification";
  }
  return "Unknown";
}

}  // namespace ferrule::message::receive::plaintext

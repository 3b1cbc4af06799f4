#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

/// The logger target of this file.
constexpr std::string_view kSignalMessageLogTarget = "ferrobase_libsignal::protocol::protocol";

using detail::put_varint;
using detail::RawField;
using detail::varint_size;

/// A body field table entry: field number and its wire type.
struct FieldRule {
  std::uint32_t number;
  std::uint8_t wire;
};

/// Decoded view of a body: per known field, the last occurrence.
struct BodyView {
  std::optional<std::uint64_t> ints[9];
  std::optional<ByteView> bytes[9];
};

bool decode_body(ByteView body, std::span<const FieldRule> table, BodyView& out) {
  return detail::scan_fields(body, [&](const RawField& f) {
    for (const auto& rule : table) {
      if (rule.number != f.number) continue;
      if (rule.wire != f.wire) return false;
      if (f.wire == 0)
        out.ints[f.number] = f.value & 0xFFFFFFFFu;
      else
        out.bytes[f.number] = f.content;
      return true;
    }
    return true;
  });
}

/// The message versions the parsers accept.
bool is_parsed_version(std::uint8_t version) { return version == 3 || version == 4; }

constexpr FieldRule kSignalFields[] = {{1, 2}, {2, 0}, {3, 0}, {4, 2}};
constexpr FieldRule kPreKeyFields[] = {{1, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 0}, {6, 0}, {7, 0}, {8, 2}};

void put_key(Bytes& out, std::uint8_t tag, const PublicKey32& key) {
  out.push_back(tag);
  out.push_back(33);
  out.push_back(kKeyTypeDjb);
  out.insert(out.end(), key.begin(), key.end());
}

}  // namespace

std::expected<PublicKey32, SignalError> decode_public_key(ByteView field) {
  if (field.empty()) return std::unexpected(SignalError::no_key_type());
  if (field[0] != kKeyTypeDjb) return std::unexpected(SignalError::bad_key_type(field[0]));
  if (field.size() < 33) return std::unexpected(SignalError::bad_key_length(field.size()));
  PublicKey32 key{};
  std::memcpy(key.data(), field.data() + 1, 32);
  return key;
}

// [SignalMessage]
std::expected<std::array<std::uint8_t, kMacLength>, SignalError> SignalMessage::compute_mac(
    const PublicKey32& sender_identity, const PublicKey32& receiver_identity, ByteView mac_key, ByteView message) {
  if (mac_key.size() != 32) return std::unexpected(SignalError::invalid_mac_key_length(mac_key.size()));
  crypto::Mac mac(crypto::HashAlgorithm::Sha256, mac_key);
  mac.update(kKeyTypeDjb);
  mac.update(sender_identity);
  mac.update(kKeyTypeDjb);
  mac.update(receiver_identity);
  mac.update(message);
  std::uint8_t full[32];
  mac.finalize_into(full);
  std::array<std::uint8_t, kMacLength> out{};
  std::memcpy(out.data(), full, kMacLength);
  return out;
}

std::expected<SignalMessage, SignalError> SignalMessage::create(std::uint8_t message_version, ByteView mac_key,
                                                                const PublicKey32& sender_ratchet_key,
                                                                std::uint32_t counter, std::uint32_t previous_counter,
                                                                ByteView ciphertext,
                                                                const PublicKey32& sender_identity,
                                                                const PublicKey32& receiver_identity) {
  if (mac_key.size() != 32) return std::unexpected(SignalError::invalid_mac_key_length(mac_key.size()));
  const std::size_t total = 1 + 35 + (1 + varint_size(counter)) + (1 + varint_size(previous_counter)) +
                            (1 + varint_size(ciphertext.size())) + ciphertext.size() + kMacLength;
  auto buf = std::make_shared<Bytes>();
  buf->reserve(total);
  buf->push_back(static_cast<std::uint8_t>((message_version << 4) | 3));
  put_key(*buf, 0x0A, sender_ratchet_key);
  buf->push_back(0x10);
  put_varint(*buf, counter);
  buf->push_back(0x18);
  put_varint(*buf, previous_counter);
  buf->push_back(0x22);
  put_varint(*buf, ciphertext.size());
  const std::size_t ct_begin = buf->size();
  buf->insert(buf->end(), ciphertext.begin(), ciphertext.end());
  const std::size_t ct_end = buf->size();
  ORVO_TRY(mac, compute_mac(sender_identity, receiver_identity, mac_key, *buf));
  buf->insert(buf->end(), mac.begin(), mac.end());
  SignalMessage m;
  m.length_ = buf->size();
  m.buffer_ = std::move(buf);
  m.version_ = message_version;
  m.ratchet_key_ = sender_ratchet_key;
  m.counter_ = counter;
  m.previous_counter_ = previous_counter;
  m.ct_begin_ = ct_begin;
  m.ct_end_ = ct_end;
  return m;
}

std::expected<SignalMessage, SignalError> SignalMessage::parse_view(SharedBytes buffer, std::size_t offset,
                                                                    std::size_t length) {
  const ByteView bytes = ByteView(*buffer).subspan(offset, length);
  if (bytes.size() <= kMacLength) return std::unexpected(SignalError::too_short(bytes.size()));
  const auto version = static_cast<std::uint8_t>(bytes[0] >> 4);
  if (!is_parsed_version(version)) return std::unexpected(SignalError::unrecognized_ciphertext_version(version));
  const ByteView body = bytes.subspan(1, bytes.size() - 1 - kMacLength);
  BodyView view;
  if (!decode_body(body, kSignalFields, view)) return std::unexpected(SignalError::invalid_protobuf());
  if (!view.bytes[1]) return std::unexpected(SignalError::invalid_protobuf());
  ORVO_TRY(key, decode_public_key(*view.bytes[1]));
  if (!view.ints[2]) return std::unexpected(SignalError::invalid_protobuf());
  if (!view.bytes[4]) return std::unexpected(SignalError::invalid_protobuf());
  SignalMessage m;
  m.buffer_ = std::move(buffer);
  m.offset_ = offset;
  m.length_ = length;
  m.version_ = version;
  m.ratchet_key_ = key;
  m.counter_ = static_cast<std::uint32_t>(*view.ints[2]);
  m.previous_counter_ = static_cast<std::uint32_t>(view.ints[3].value_or(0));
  m.ct_begin_ = static_cast<std::size_t>(view.bytes[4]->data() - bytes.data());
  m.ct_end_ = m.ct_begin_ + view.bytes[4]->size();
  return m;
}

std::expected<SignalMessage, SignalError> SignalMessage::from_bytes(ByteView bytes) {
  auto owned = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  return parse_view(std::move(owned), 0, bytes.size());
}

std::expected<SignalMessage, SignalError> SignalMessage::from_owned_bytes(SharedBytes bytes) {
  const std::size_t n = bytes->size();
  return parse_view(std::move(bytes), 0, n);
}

std::expected<bool, SignalError> SignalMessage::verify_mac(const PublicKey32& sender_identity,
                                                           const PublicKey32& receiver_identity,
                                                           ByteView mac_key) const {
  const ByteView all = serialized();
  const ByteView signed_part = all.first(all.size() - kMacLength);
  const ByteView received = all.last(kMacLength);
  ORVO_TRY(expected, compute_mac(sender_identity, receiver_identity, mac_key, signed_part));
  const bool ok = core::constant_time_equal(received, expected);
  if (!ok) {
    if (const auto log = ferrule::ferrobase::support::logger_for(kSignalMessageLogTarget); log->should_log(spdlog::level::warn)) {
      log->warn("Bad Mac! Their Mac: {}\n Our Mac: {}", core::to_hex(received.data(), received.size()),
                   core::to_hex(expected.data(), expected.size()));
    }
  }
  return ok;
}

// [PreKeySignalMessage]
SignalMessage SignalMessage::moved_to(SharedBytes buffer, std::size_t offset) const {
  SignalMessage m = *this;
  m.buffer_ = std::move(buffer);
  m.offset_ = offset;
  return m;
}

std::expected<PreKeySignalMessage, SignalError> PreKeySignalMessage::create(
    std::uint8_t message_version, std::uint32_t registration_id, std::optional<std::uint32_t> pre_key_id,
    std::uint32_t signed_pre_key_id, const PublicKey32& base_key, const PublicKey32& identity_key,
    const SignalMessage& message) {
  if (!is_parsed_version(message_version)) return std::unexpected(SignalError::unrecognized_ciphertext_version(message_version));
  if (!is_parsed_version(message.message_version()))
    return std::unexpected(SignalError::unrecognized_ciphertext_version(message.message_version()));
  const ByteView inner = message.serialized();
  auto buf = std::make_shared<Bytes>();
  buf->reserve(1 + (pre_key_id ? 6 : 0) + 70 + 1 + varint_size(inner.size()) + inner.size() + 12);
  buf->push_back(static_cast<std::uint8_t>((message_version << 4) | 3));
  if (pre_key_id) {
    buf->push_back(0x08);
    put_varint(*buf, *pre_key_id);
  }
  put_key(*buf, 0x12, base_key);
  put_key(*buf, 0x1A, identity_key);
  buf->push_back(0x22);
  put_varint(*buf, inner.size());
  const std::size_t inner_offset = buf->size();
  buf->insert(buf->end(), inner.begin(), inner.end());
  buf->push_back(0x28);
  put_varint(*buf, registration_id);
  buf->push_back(0x30);
  put_varint(*buf, signed_pre_key_id);
  PreKeySignalMessage m;
  m.version_ = message_version;
  m.registration_id_ = registration_id;
  m.pre_key_id_ = pre_key_id;
  m.signed_pre_key_id_ = signed_pre_key_id;
  m.base_key_ = base_key;
  m.identity_key_ = identity_key;
  // The embedded message is a view of field 4 inside the new bytes.
  m.message_ = message.moved_to(buf, inner_offset);
  m.buffer_ = std::move(buf);
  return m;
}

std::expected<PreKeySignalMessage, SignalError> PreKeySignalMessage::from_owned_bytes(SharedBytes bytes) {
  const ByteView all = *bytes;
  if (all.empty()) return std::unexpected(SignalError::too_short(0));
  const auto version = static_cast<std::uint8_t>(all[0] >> 4);
  if (!is_parsed_version(version)) return std::unexpected(SignalError::unrecognized_ciphertext_version(version));
  BodyView view;
  if (!decode_body(all.subspan(1), kPreKeyFields, view)) return std::unexpected(SignalError::invalid_protobuf());
  if (!view.bytes[2] || !view.bytes[3] || !view.bytes[4] || !view.ints[6])
    return std::unexpected(SignalError::invalid_protobuf());
  ORVO_TRY(base, decode_public_key(*view.bytes[2]));
  ORVO_TRY(identity, decode_public_key(*view.bytes[3]));
  const std::size_t inner_offset = static_cast<std::size_t>(view.bytes[4]->data() - all.data());
  ORVO_TRY(inner, SignalMessage::parse_view(bytes, inner_offset, view.bytes[4]->size()));
  PreKeySignalMessage m;
  m.version_ = version;
  m.registration_id_ = static_cast<std::uint32_t>(view.ints[5].value_or(0));
  if (view.ints[1]) m.pre_key_id_ = static_cast<std::uint32_t>(*view.ints[1]);
  m.signed_pre_key_id_ = static_cast<std::uint32_t>(*view.ints[6]);
  m.base_key_ = base;
  m.identity_key_ = identity;
  m.message_ = std::move(inner);
  m.buffer_ = std::move(bytes);
  return m;
}

std::expected<PreKeySignalMessage, SignalError> PreKeySignalMessage::from_bytes(ByteView bytes) {
  return from_owned_bytes(std::make_shared<Bytes>(bytes.begin(), bytes.end()));
}

}  // namespace ferrule::ferrobase::libsignal::protocol

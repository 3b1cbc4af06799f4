#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"

#include <cstring>

#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

using detail::put_varint;
using detail::RawField;

struct Body {
  std::optional<std::uint32_t> ints[5];
  std::optional<ByteView> bytes[5];
};

/// Fields 1 and 2 varints, 3 and 4 bytes (4 only for the distribution body).
bool decode(ByteView body, Body& out, std::uint32_t last_field) {
  return detail::scan_fields(body, [&](const RawField& f) {
    if (f.number == 1 || f.number == 2) {
      if (f.wire != 0) return false;
      out.ints[f.number] = static_cast<std::uint32_t>(f.value);
    } else if (f.number == 3 || (f.number == 4 && last_field == 4)) {
      if (f.wire != 2) return false;
      out.bytes[f.number] = f.content;
    }
    return true;
  });
}

}  // namespace

SenderKeyMessage SenderKeyMessage::create(std::uint32_t chain_id, std::uint32_t iteration, ByteView ciphertext,
                                          core::RandomSource& random, const crypto::CurvePrivateKey& signing_key) {
  auto buf = std::make_shared<Bytes>();
  buf->reserve(1 + 12 + 1 + detail::varint_size(ciphertext.size()) + ciphertext.size() + 64);
  buf->push_back(0x33);
  buf->push_back(0x08);
  put_varint(*buf, chain_id);
  buf->push_back(0x10);
  put_varint(*buf, iteration);
  buf->push_back(0x1A);
  put_varint(*buf, ciphertext.size());
  SenderKeyMessage m;
  m.ct_begin_ = buf->size();
  buf->insert(buf->end(), ciphertext.begin(), ciphertext.end());
  m.ct_end_ = buf->size();
  const ByteView pieces[] = {ByteView(*buf)};
  const auto sig = crypto::xeddsa_sign(signing_key, pieces, random);
  buf->insert(buf->end(), sig.begin(), sig.end());
  m.buffer_ = std::move(buf);
  m.chain_id_ = chain_id;
  m.iteration_ = iteration;
  return m;
}

std::expected<SenderKeyMessage, SignalError> SenderKeyMessage::from_owned_bytes(SharedBytes bytes) {
  const ByteView all = *bytes;
  if (all.size() < 65) return std::unexpected(SignalError::too_short(all.size()));
  if (all[0] < 0x30) return std::unexpected(SignalError::legacy_version(all[0] >> 4));
  if (all[0] > 0x3F) return std::unexpected(SignalError::unrecognized_ciphertext_version(all[0] >> 4));
  Body body;
  if (!decode(all.subspan(1, all.size() - 65), body, 3)) return std::unexpected(SignalError::invalid_protobuf());
  if (!body.ints[1] || !body.ints[2] || !body.bytes[3]) return std::unexpected(SignalError::invalid_protobuf());
  SenderKeyMessage m;
  m.chain_id_ = *body.ints[1];
  m.iteration_ = *body.ints[2];
  m.ct_begin_ = static_cast<std::size_t>(body.bytes[3]->data() - all.data());
  m.ct_end_ = m.ct_begin_ + body.bytes[3]->size();
  m.buffer_ = std::move(bytes);
  return m;
}

bool SenderKeyMessage::verify_signature(const crypto::CurvePublicKey& signing_key) const {
  const ByteView all = *buffer_;
  crypto::Signature sig{};
  std::memcpy(sig.data(), all.data() + all.size() - 64, 64);
  const ByteView pieces[] = {all.first(all.size() - 64)};
  return signing_key.verify(pieces, sig);
}

SenderKeyDistributionMessage SenderKeyDistributionMessage::create(std::uint8_t message_version,
                                                                  std::uint32_t chain_id, std::uint32_t iteration,
                                                                  const std::array<std::uint8_t, 32>& chain_key,
                                                                  const PublicKey32& signing_key) {
  SenderKeyDistributionMessage m;
  m.version_ = message_version;
  m.chain_id_ = chain_id;
  m.iteration_ = iteration;
  m.chain_key_ = chain_key;
  m.signing_key_ = signing_key;
  Bytes& out = m.serialized_;
  out.reserve(1 + 12 + 34 + 35);
  out.push_back(static_cast<std::uint8_t>((message_version << 4) | 3));
  out.push_back(0x08);
  put_varint(out, chain_id);
  out.push_back(0x10);
  put_varint(out, iteration);
  out.push_back(0x1A);
  out.push_back(0x20);
  out.insert(out.end(), chain_key.begin(), chain_key.end());
  out.push_back(0x22);
  out.push_back(0x21);
  out.push_back(kKeyTypeDjb);
  out.insert(out.end(), signing_key.begin(), signing_key.end());
  out.shrink_to_fit();
  return m;
}

std::expected<SenderKeyDistributionMessage, SignalError> SenderKeyDistributionMessage::from_bytes(ByteView all) {
  if (all.size() <= 64) return std::unexpected(SignalError::too_short(all.size()));
  if (all[0] < 0x30) return std::unexpected(SignalError::legacy_version(all[0] >> 4));
  if (all[0] >= 0x40) return std::unexpected(SignalError::unrecognized_ciphertext_version(all[0] >> 4));
  Body body;
  if (!decode(all.subspan(1), body, 4)) return std::unexpected(SignalError::invalid_protobuf());
  if (!body.ints[1] || !body.ints[2] || !body.bytes[3] || !body.bytes[4])
    return std::unexpected(SignalError::invalid_protobuf());
  if (body.bytes[3]->size() != 32 || body.bytes[4]->size() != 33) return std::unexpected(SignalError::invalid_protobuf());
  if ((*body.bytes[4])[0] != kKeyTypeDjb) return std::unexpected(SignalError::bad_key_type((*body.bytes[4])[0]));
  SenderKeyDistributionMessage m;
  m.version_ = static_cast<std::uint8_t>(all[0] >> 4);
  m.chain_id_ = *body.ints[1];
  m.iteration_ = *body.ints[2];
  std::memcpy(m.chain_key_.data(), body.bytes[3]->data(), 32);
  std::memcpy(m.signing_key_.data(), body.bytes[4]->data() + 1, 32);
  m.serialized_.assign(all.begin(), all.end());
  return m;
}

}  // namespace ferrule::ferrobase::libsignal::protocol

#include "ferrule/ferrobase/libsignal/store/record_helpers.h"

#include <sodium.h>

#include <cstring>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"
#include "ferrule/ferroschema/proto/signal_keys.pb.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::store {
namespace {

std::optional<Bytes> opt_bytes(bool has, const std::string& s) {
  if (!has) return std::nullopt;
  return Bytes(s.begin(), s.end());
}

std::expected<Key32, SignalError> check_private_key(const std::optional<Bytes>& key) {
  if (!key) return std::unexpected(SignalError::invalid_protobuf());
  if (key->size() != 32) return std::unexpected(SignalError::bad_key_length(key->size()));
  Key32 k;
  std::memcpy(k.data(), key->data(), 32);
  return k;
}

}  // namespace

KeyPair KeyPair::generate(core::RandomSource& random) {
  KeyPair pair;
  random.fill(pair.private_key.data(), 32);
  core::clamp_private_key(pair.private_key.data());
  crypto_scalarmult_curve25519_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

std::expected<PublicKey32, SignalError> check_public_key(const std::optional<Bytes>& key) {
  if (!key) return std::unexpected(SignalError::invalid_protobuf());
  PublicKey32 out{};
  if (key->size() == 32) {
    std::memcpy(out.data(), key->data(), 32);
    return out;
  }
  if (key->size() == 33) {
    if ((*key)[0] != 0x05) return std::unexpected(SignalError::bad_key_type((*key)[0]));
    std::memcpy(out.data(), key->data() + 1, 32);
    return out;
  }
  return std::unexpected(SignalError::bad_key_length(key->size()));
}

std::optional<Bytes> normalize_public_key(const std::optional<Bytes>& key) {
  if (key && key->size() == 33 && (*key)[0] == 0x05) return Bytes(key->begin() + 1, key->end());
  return key;
}

std::expected<KeyPair, SignalError> KeyPair::from_record(const std::optional<Bytes>& public_key,
                                                         const std::optional<Bytes>& private_key) {
  ORVO_TRY(pub, check_public_key(public_key));
  ORVO_TRY(priv, check_private_key(private_key));
  KeyPair pair;
  pair.public_key = pub;
  pair.private_key = priv;
  core::clamp_private_key(pair.private_key.data());
  return pair;
}

std::expected<KeyPair, SignalError> KeyPair::from_parts(ByteView public_key, ByteView private_key) {
  return from_record(Bytes(public_key.begin(), public_key.end()), Bytes(private_key.begin(), private_key.end()));
}

// [PreKeyRecord]
PreKeyRecord PreKeyRecord::create(std::uint32_t id, const KeyPair& pair) {
  PreKeyRecord r;
  r.id = id;
  r.public_key = Bytes(pair.public_key.begin(), pair.public_key.end());
  r.private_key = Bytes(pair.private_key.bytes.begin(), pair.private_key.bytes.end());
  return r;
}

std::expected<PreKeyRecord, SignalError> PreKeyRecord::decode(ByteView bytes) {
  ferrule::ferroschema::PreKeyRecord p;
  if (!protocol::detail::strict_parse(p, ferrule::ferroschema::PreKeyRecord::descriptor(), bytes))
    return std::unexpected(SignalError::invalid_protobuf());
  PreKeyRecord r;
  if (p.has_id()) r.id = p.id();
  r.public_key = opt_bytes(p.has_public_key(), p.public_key());
  r.private_key = opt_bytes(p.has_private_key(), p.private_key());
  return r;
}

std::size_t PreKeyRecord::encode(std::uint32_t id, const KeyPair& pair, Bytes& out) {
  out.reserve(out.size() + 69 + protocol::detail::varint_size(id));
  out.push_back(0x08);
  protocol::detail::put_varint(out, id);
  out.push_back(0x12);
  out.push_back(0x20);
  out.insert(out.end(), pair.public_key.begin(), pair.public_key.end());
  out.push_back(0x1A);
  out.push_back(0x20);
  out.insert(out.end(), pair.private_key.bytes.begin(), pair.private_key.bytes.end());
  return out.size();
}

std::expected<PreKeyRecord, SignalError> PreKeyRecord::check_loaded(PreKeyRecord record) {
  ORVO_TRY_VOID(check_public_key(record.public_key));
  ORVO_TRY_VOID(check_private_key(record.private_key));
  if (!record.id) record.id = 0;
  record.public_key = normalize_public_key(record.public_key);
  return record;
}

std::expected<PreKeyRecord, SignalError> PreKeyRecord::for_storage() const {
  ORVO_TRY(pair, KeyPair::from_record(public_key, private_key));
  if (!id) return std::unexpected(SignalError::invalid_protobuf());
  return create(*id, pair);
}

// [SignedPreKeyRecord]
std::expected<SignedPreKeyRecord, SignalError> SignedPreKeyRecord::decode(ByteView bytes) {
  ferrule::ferroschema::SignedPreKeyRecordStructure p;
  if (!protocol::detail::strict_parse(p, ferrule::ferroschema::SignedPreKeyRecordStructure::descriptor(), bytes))
    return std::unexpected(SignalError::invalid_protobuf());
  SignedPreKeyRecord r;
  if (p.has_id()) r.id = p.id();
  r.public_key = opt_bytes(p.has_public_key(), p.public_key());
  r.private_key = opt_bytes(p.has_private_key(), p.private_key());
  r.signature = opt_bytes(p.has_signature(), p.signature());
  if (p.has_timestamp()) r.timestamp = p.timestamp();
  return r;
}

Bytes SignedPreKeyRecord::encode() const {
  ferrule::ferroschema::SignedPreKeyRecordStructure p;
  if (id) p.set_id(*id);
  if (public_key) p.set_public_key(std::string(public_key->begin(), public_key->end()));
  if (private_key) p.set_private_key(std::string(private_key->begin(), private_key->end()));
  if (signature) p.set_signature(std::string(signature->begin(), signature->end()));
  if (timestamp) p.set_timestamp(*timestamp);
  std::string s = p.SerializeAsString();
  Bytes out(s.begin(), s.end());
  core::secure_wipe(s.data(), s.size());
  return out;
}

std::expected<SignedPreKeyRecord, SignalError> SignedPreKeyRecord::check_loaded(SignedPreKeyRecord record) {
  ORVO_TRY_VOID(check_public_key(record.public_key));
  ORVO_TRY_VOID(check_private_key(record.private_key));
  if (!record.signature) return std::unexpected(SignalError::invalid_protobuf());
  if (!record.id) record.id = 0;
  if (!record.timestamp) record.timestamp = 0;
  record.public_key = normalize_public_key(record.public_key);
  return record;
}

SignedPreKeyRecord signed_pre_key_record(std::uint32_t id, const KeyPair& pair,
                                         const std::array<std::uint8_t, 64>& signature,
                                         std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (seconds < 0) core::detail::fatal("Timestamp conversion failed");
  SignedPreKeyRecord r;
  r.id = id;
  r.public_key = Bytes(pair.public_key.begin(), pair.public_key.end());
  r.private_key = Bytes(pair.private_key.bytes.begin(), pair.private_key.bytes.end());
  r.signature = Bytes(signature.begin(), signature.end());
  r.timestamp = static_cast<std::uint64_t>(seconds);
  return r;
}

}  // namespace ferrule::ferrobase::libsignal::store

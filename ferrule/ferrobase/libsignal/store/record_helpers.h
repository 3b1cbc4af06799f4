// record_helpers.h - one-time pre-key and signed pre-key records, their
// stored forms and loading checks, and X25519 key pairs built from stored
// bytes (always with a clamped private key).
#ifndef FERRULE_FERROBASE_LIBSIGNAL_STORE_RECORD_HELPERS_H
#define FERRULE_FERROBASE_LIBSIGNAL_STORE_RECORD_HELPERS_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::ferrobase::libsignal::store {

using core::Bytes;
using core::ByteView;
using core::Key32;
using core::PublicKey32;
using core::SignalError;

/// An X25519 key pair: 32-byte public key and 32-byte private key.
struct KeyPair {
  PublicKey32 public_key{};
  Key32 private_key;

  /// A new pair from 32 random bytes (clamped).
  [[nodiscard]] static KeyPair generate(core::RandomSource& random);
  /// From stored optional fields: public key check, private key check, clamp.
  [[nodiscard]] static std::expected<KeyPair, SignalError> from_record(const std::optional<Bytes>& public_key,
                                                         const std::optional<Bytes>& private_key);
  [[nodiscard]] static std::expected<KeyPair, SignalError> from_parts(ByteView public_key, ByteView private_key);
};

/// The device's own identity key pair.
struct IdentityKeyPair {
  PublicKey32 public_key{};
  Key32 private_key;
};

/// A stored public key: 32 raw bytes, or 33 with type byte 5.
[[nodiscard]] std::expected<PublicKey32, SignalError> check_public_key(const std::optional<Bytes>& key);
/// The same value with a 33-byte key starting with 5 cut to its last 32 bytes.
[[nodiscard]] std::optional<Bytes> normalize_public_key(const std::optional<Bytes>& key);

/// A one-time pre-key as stored: every field optional.
struct PreKeyRecord {
  std::optional<std::uint32_t> id;
  std::optional<Bytes> public_key;
  std::optional<Bytes> private_key;

  [[nodiscard]] static PreKeyRecord create(std::uint32_t id, const KeyPair& pair);
  /// Decodes the stored form (protobuf); InvalidProtobufEncoding when malformed.
  [[nodiscard]] static std::expected<PreKeyRecord, SignalError> decode(ByteView bytes);
  /// Appends the stored form (08 id 12 20 pub 1A 20 priv); returns the new length.
  static std::size_t encode(std::uint32_t id, const KeyPair& pair, Bytes& out);
  /// Loading check: keys checked, missing id = 0, public key normalised.
  [[nodiscard]] static std::expected<PreKeyRecord, SignalError> check_loaded(PreKeyRecord record);
  /// Rebuilt from its key pair (32 raw bytes each, clamped private key) and id.
  [[nodiscard]] std::expected<PreKeyRecord, SignalError> for_storage() const;
  [[nodiscard]] std::expected<KeyPair, SignalError> key_pair() const { return KeyPair::from_record(public_key, private_key); }
};

/// A signed pre-key as stored.
struct SignedPreKeyRecord {
  std::optional<std::uint32_t> id;
  std::optional<Bytes> public_key;
  std::optional<Bytes> private_key;
  std::optional<Bytes> signature;
  std::optional<std::uint64_t> timestamp;  // seconds since the Unix epoch

  [[nodiscard]] static std::expected<SignedPreKeyRecord, SignalError> decode(ByteView bytes);
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::expected<SignedPreKeyRecord, SignalError> check_loaded(SignedPreKeyRecord record);
  [[nodiscard]] std::expected<KeyPair, SignalError> key_pair() const { return KeyPair::from_record(public_key, private_key); }
};

/// A signed pre-key record with all five fields present.
[[nodiscard]] SignedPreKeyRecord signed_pre_key_record(std::uint32_t id, const KeyPair& pair,
                                                       const std::array<std::uint8_t, 64>& signature,
                                                       std::chrono::system_clock::time_point when);

}  // namespace ferrule::ferrobase::libsignal::store

#endif  // FERRULE_FERROBASE_LIBSIGNAL_STORE_RECORD_HELPERS_H

// bundle_digest.h - the local side of the server's key-bundle digest: the
// public key read out of a stored one-time pre-key record, and the SHA-1
// over the keys the server reports holding.
//
//   std::vector<std::span<const std::uint8_t>> publics;
//   for (const auto& record : records) publics.push_back(*record_public_key(record));
//   const auto local = bundle_digest(identity, signed_public, signature, publics);
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_DIGEST_H
#define FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_DIGEST_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::prekeys {

/// A little-endian base-128 varint of at most 10 bytes at the start of
/// `bytes`: its value and length. None when the input ends first, or when
/// the tenth byte is above 1 (the value would pass 64 bits).
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(
    std::span<const std::uint8_t> bytes) noexcept;

/// The public key inside serialized pre-key record bytes: the last
/// length-delimited field 2, as a view into `record`. None when field 2
/// never occurs or anything in the record is malformed (a truncated field,
/// a wire type other than 0, 1, 2 and 5), even after field 2.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> record_public_key(
    std::span<const std::uint8_t> record) noexcept;

/// SHA-1 over the identity key, the signed pre-key's public key, its
/// signature and each one-time pre-key public key in the given order; no
/// separators, no lengths.
[[nodiscard]] std::array<std::uint8_t, 20> bundle_digest(
    std::span<const std::uint8_t> identity, std::span<const std::uint8_t> signed_prekey,
    std::span<const std::uint8_t> signature, std::span<const std::span<const std::uint8_t>> prekeys);

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_DIGEST_H

// participant_hash.h - the hash of a group's device list.
//
// Group sends remember the participant hash of the device list they
// encrypted for; a later send compares it to see whether the list changed:
//
//   if (!messages::participant_hash_matches(devices, stored_hash)) redistribute();
#ifndef FERRULE_FERROBASE_NOISE_SRC_PARTICIPANT_HASH_H
#define FERRULE_FERROBASE_NOISE_SRC_PARTICIPANT_HASH_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::noise::messages {

/// The rendered device JIDs together reach the hashing limit.
struct ParticipantHashError {
  std::uint64_t rendered_bytes = 0;

  /// "participant list is too large to hash: <n> bytes of rendered JIDs".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const ParticipantHashError&, const ParticipantHashError&) = default;
};

/// Rendered JIDs of 4 GiB or more are refused.
inline constexpr std::uint64_t kParticipantHashLimit = std::uint64_t{1} << 32;

/// "2:" and the standard base64 of the first 6 bytes of SHA-256 over the
/// sorted, concatenated text forms of `devices` (10 characters).
[[nodiscard]] std::expected<std::string, ParticipantHashError> participant_hash(
    std::span<const ferrule::ferrobase::binary::Jid> devices, std::uint64_t limit = kParticipantHashLimit);

/// Whether the participant hash of `devices` equals `hash` byte for byte;
/// false also when it cannot be computed.
[[nodiscard]] bool participant_hash_matches(std::span<const ferrule::ferrobase::binary::Jid> devices,
                                            std::string_view hash,
                                            std::uint64_t limit = kParticipantHashLimit);

}  // namespace ferrule::ferrobase::noise::messages

#endif  // FERRULE_FERROBASE_NOISE_SRC_PARTICIPANT_HASH_H

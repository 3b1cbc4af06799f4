// participant_hash.h - the participant hash of a group send: the hash of
// the device list a message was encrypted for, which the server compares
// with its own list of the group's devices.
//
//   ORVO_TRY(phash, send::participant_hash(devices));   // "2:" + 8 base64 characters
#ifndef FERRULE_SRC_SEND_PARTICIPANT_HASH_H
#define FERRULE_SRC_SEND_PARTICIPANT_HASH_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::send {

/// The devices' texts together reach the hashing limit.
struct ParticipantHashError {
  std::uint64_t rendered_bytes = 0;

  /// "participant list is too large to hash: {rendered_bytes} bytes of
  /// rendered JIDs".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const ParticipantHashError&, const ParticipantHashError&) = default;
};

/// Texts of 2^32 bytes or more are refused: their positions are 32-bit.
inline constexpr std::uint64_t kParticipantHashLimit = std::uint64_t{1} << 32;

/// "2:" and the standard base64 (no padding) of the first 6 bytes of
/// SHA-256 over the devices' address texts ("user.0:device@server", or the
/// server alone for an empty user; see write_device_address), sorted
/// byte-wise and joined without separators. Duplicates are hashed as often
/// as they occur; the order of `devices` does not matter. `limit` lowers
/// the size limit (tests).
[[nodiscard]] std::expected<std::string, ParticipantHashError> participant_hash(
    std::span<const ferrule::ferrobase::binary::Jid> devices, std::uint64_t limit = kParticipantHashLimit);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_PARTICIPANT_HASH_H

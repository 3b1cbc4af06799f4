// ephemeral_wrap.h - each side of a code pairing sends its ephemeral
// public key wrapped under a key derived from the code, so that only a
// party that knows the code can read it.
//
// The wrapped form is 80 bytes: a random salt (32), a random initial
// counter block (16), and the key encrypted with AES-256 in counter mode
// under PBKDF2-HMAC-SHA256(code, salt, 131,072 iterations). There is no
// integrity check: a wrong code unwraps to a wrong key without an error.
//
// The key derivation is slow on purpose (the primary phone derives the same
// key): run wrap and unwrap on the runtime's blocking pool, never on an
// async task.
//
//   const auto wrapped = wrap_ephemeral_pub(ephemeral.public_key, code);   // blocking pool
//   ORVO_TRY(primary, unwrap_ephemeral_pub(primary_wrapped, code));       // blocking pool
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_EPHEMERAL_WRAP_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_EPHEMERAL_WRAP_H

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"

namespace ferrule::ferrobase::pair_code {

using Bytes32 = std::array<std::uint8_t, 32>;
using WrappedKey = std::array<std::uint8_t, 80>;

/// PBKDF2 iterations of the code key: part of the protocol, never lower it.
inline constexpr unsigned kCodeKeyIterations = 131'072;
/// Length of a wrapped ephemeral key.
inline constexpr std::size_t kWrappedKeyLength = 80;

/// PBKDF2 with HMAC-SHA256: password = the code's bytes, `salt`, 131,072
/// iterations, one 32-byte block. Slow: blocking pool only.
[[nodiscard]] Bytes32 derive_code_key(std::string_view code, const Bytes32& salt);

/// Wraps `public_key` under `code` with a fresh salt and counter block drawn
/// from `random`. Slow: blocking pool only.
[[nodiscard]] WrappedKey wrap_ephemeral_pub(const Bytes32& public_key, std::string_view code,
                                            libsignal::core::RandomSource& random);
/// The same with a newly seeded generator.
[[nodiscard]] WrappedKey wrap_ephemeral_pub(const Bytes32& public_key, std::string_view code);

/// The key inside `wrapped` (exactly 80 bytes, else InvalidWrappedData with
/// 80 expected and the length found). Slow: blocking pool only.
[[nodiscard]] std::expected<Bytes32, PairCodeError> unwrap_ephemeral_pub(std::span<const std::uint8_t> wrapped,
                                                                      std::string_view code);

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_EPHEMERAL_WRAP_H

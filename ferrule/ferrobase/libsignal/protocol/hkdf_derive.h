// hkdf_derive.h - HKDF-SHA256 (RFC 5869) with the output length checked
// instead of assumed: at most 255 * 32 bytes can be derived; asking for more
// is the InvalidHkdfLength error, never a crash.
//
//   ORVO_TRY(ssrc_bytes, hkdf_derive(secret, std::nullopt, info, 4));
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_HKDF_DERIVE_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_HKDF_DERIVE_H

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/bytes.h"

namespace ferrule::ferrobase::libsignal::protocol {

/// The longest HKDF-SHA256 output: 255 blocks of 32 bytes.
inline constexpr std::size_t kMaxHkdfOutput = 255 * 32;

/// More output was asked of HKDF than it can produce. No fields, no cause.
struct InvalidHkdfLength {
  [[nodiscard]] std::string message() const { return "invalid HKDF output length"; }
  [[nodiscard]] std::string debug() const { return "InvalidHkdfLength"; }
  friend bool operator==(const InvalidHkdfLength&, const InvalidHkdfLength&) = default;
};

/// `length` bytes of HKDF-SHA256 of `ikm` under `salt` (32 zero bytes when
/// none) and `info`; InvalidHkdfLength above kMaxHkdfOutput.
[[nodiscard]] std::expected<core::Bytes, InvalidHkdfLength> hkdf_derive(core::ByteView ikm,
                                                                        const std::optional<core::ByteView>& salt,
                                                                        core::ByteView info, std::size_t length);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_HKDF_DERIVE_H

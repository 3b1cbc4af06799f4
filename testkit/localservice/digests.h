// digests.h - the hash-based primitives the service's crypto shares:
// SHA-256, HMAC-SHA256 and HKDF-SHA256 (RFC 5869), on OpenSSL.
#ifndef TESTKIT_LOCALSERVICE_DIGESTS_H
#define TESTKIT_LOCALSERVICE_DIGESTS_H

#include <cstddef>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// SHA-256 of `data`.
[[nodiscard]] Key32 sha256(ByteView data);

/// HMAC-SHA256 of `data` under `key`.
[[nodiscard]] Key32 hmac_sha256(ByteView key, ByteView data);

/// HKDF-SHA256 of `input` with `salt` (32 zero bytes when empty) and
/// `info`, `length` bytes (at most 255 * 32).
[[nodiscard]] Bytes hkdf_sha256(ByteView input, ByteView salt, ByteView info, std::size_t length);

/// The bytes of a text.
[[nodiscard]] ByteView bytes_of(std::string_view text) noexcept;

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_DIGESTS_H

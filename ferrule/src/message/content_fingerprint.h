// content_fingerprint.h - a short, stable fingerprint of a message's
// content: the first 16 bytes of SHA-256 over the client's own encoding of
// the decoded message, so two messages with the same content match even
// when they arrived in different byte encodings.
//
//   const auto print = content_fingerprint(message);   // uses this thread's buffer
//
// The encoding goes through one scratch buffer per thread; after a message
// that grew it beyond kFingerprintBufferCap bytes it is emptied and shrunk
// back to that size, so one large message keeps no large buffer alive.
#ifndef FERRULE_SRC_MESSAGE_CONTENT_FINGERPRINT_H
#define FERRULE_SRC_MESSAGE_CONTENT_FINGERPRINT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

inline constexpr std::size_t kFingerprintBufferCap = 65'536;

using ContentFingerprint = std::array<std::uint8_t, 16>;

/// The fingerprint, encoded in `buffer` (its contents are replaced; it is
/// shrunk to kFingerprintBufferCap when the encoding grew it beyond).
[[nodiscard]] ContentFingerprint content_fingerprint_into(const ferrule::ferroschema::Message& message,
                                                          std::string& buffer);
/// The fingerprint, encoded in this thread's scratch buffer.
[[nodiscard]] ContentFingerprint content_fingerprint(const ferrule::ferroschema::Message& message);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_CONTENT_FINGERPRINT_H

// media_decrypt.h - checking and decrypting media already held in memory.
//
//   ORVO_TRY_VOID(verify_and_decrypt(blob, media_key, 0, enc_sha256, sha256));   // blob is now the photo
//
// An encrypted media file is the AES-256-CBC ciphertext of the PKCS#7-padded
// plaintext followed by the first 10 bytes of HMAC-SHA256(MAC key, IV ||
// ciphertext); the IV and keys come from the media key (media_keys.h). The
// MAC is checked, in constant time, before anything is decrypted.
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_DECRYPT_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_DECRYPT_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/download/media_crypto_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

/// Length of the truncated MAC at the end of an encrypted media file.
inline constexpr std::size_t kMediaMacLength = 10;

/// Checks and decrypts `blob` in place; on success it holds the plaintext.
/// Checks in order: 10 bytes or fewer (PayloadTooShort), a kind without
/// keys (Other, "HKDF expand failed: ..."), the MAC (InvalidMac), a
/// ciphertext that is no whole number of blocks (Decryption, "invalid
/// ciphertext length"), the decryption and its padding (Decryption,
/// "failed to decrypt"). On failure the blob's contents are unspecified.
[[nodiscard]] std::expected<void, MediaCryptoError> decrypt_media_in_place(
    std::vector<std::uint8_t>& blob, std::span<const std::uint8_t> media_key, std::uint8_t media_type);

/// decrypt_media_in_place, with the SHA-256 of the whole blob (MAC
/// included) checked against `file_enc_sha256` and that of the plaintext
/// against `file_sha256` when they are given. A decryption error comes
/// first; an expected digest that is not 32 bytes long never matches.
[[nodiscard]] std::expected<void, MediaCryptoError> verify_and_decrypt(
    std::vector<std::uint8_t>& blob, std::span<const std::uint8_t> media_key, std::uint8_t media_type,
    std::optional<std::span<const std::uint8_t>> file_enc_sha256,
    std::optional<std::span<const std::uint8_t>> file_sha256);

/// Checks that SHA-256(`data`) is the 32-byte `file_sha256`; otherwise
/// "SHA-256 mismatch for plaintext media: expected {}, got {}" (lower-case
/// hexadecimal, the expected digest at whatever length it has).
[[nodiscard]] std::expected<void, support::GeneralError> verify_plaintext_sha256(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> file_sha256);

/// SHA-256 of `data`.
[[nodiscard]] std::array<std::uint8_t, 32> media_sha256(std::span<const std::uint8_t> data);

/// Whether `expected` is a 32-byte digest equal to `actual`.
[[nodiscard]] bool digest_matches(std::span<const std::uint8_t> expected,
                                  const std::array<std::uint8_t, 32>& actual);

/// Lower-case hexadecimal of `bytes`.
[[nodiscard]] std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_DECRYPT_H

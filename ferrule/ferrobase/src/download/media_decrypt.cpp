#include "ferrule/ferrobase/src/download/media_decrypt.h"

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/src/download/media_keys.h"
#include "ferrule/ferrobase/support/try.h"

#include <openssl/sha.h>

#include <algorithm>

namespace ferrule::ferrobase::download {
namespace {

using libsignal::core::CbcError;

constexpr std::size_t kBlockSize = 16;

}  // namespace

std::array<std::uint8_t, 32> media_sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

bool digest_matches(std::span<const std::uint8_t> expected, const std::array<std::uint8_t, 32>& actual) {
  return expected.size() == actual.size() && std::equal(expected.begin(), expected.end(), actual.begin());
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::expected<void, MediaCryptoError> decrypt_media_in_place(std::vector<std::uint8_t>& blob,
                                                             std::span<const std::uint8_t> media_key,
                                                             std::uint8_t media_type) {
  if (blob.size() <= kMediaMacLength)
    return std::unexpected(MediaCryptoError::of(MediaCryptoError::Kind::PayloadTooShort));
  ORVO_TRY_MAP(keys, expand_media_key(media_key, media_type), MediaCryptoError::other);
  const std::size_t ciphertext_length = blob.size() - kMediaMacLength;
  const std::span<const std::uint8_t> ciphertext(blob.data(), ciphertext_length);
  const std::span<const std::uint8_t> mac(blob.data() + ciphertext_length, kMediaMacLength);
  const auto& provider = libsignal::crypto::crypto_provider();
  const auto iv = keys.iv();
  const auto tag = provider.hmac_sha256_concat(keys.mac_key(), iv, ciphertext);
  if (!libsignal::core::constant_time_equal(std::span<const std::uint8_t>(tag.data(), kMediaMacLength), mac))
    return std::unexpected(MediaCryptoError::of(MediaCryptoError::Kind::InvalidMac));
  // The length is checked after the MAC: a file that fails both is reported
  // as tampered with, not as malformed.
  if (ciphertext_length % kBlockSize != 0)
    return std::unexpected(
        MediaCryptoError::decryption(CbcError{CbcError::Kind::BadCiphertext, "invalid ciphertext length"}));
  blob.resize(ciphertext_length);
  if (!provider.aes256_cbc_decrypt_in_place(keys.cipher_key(), iv, blob))
    return std::unexpected(
        MediaCryptoError::decryption(CbcError{CbcError::Kind::BadCiphertext, "failed to decrypt"}));
  return {};
}

std::expected<void, MediaCryptoError> verify_and_decrypt(
    std::vector<std::uint8_t>& blob, std::span<const std::uint8_t> media_key, std::uint8_t media_type,
    std::optional<std::span<const std::uint8_t>> file_enc_sha256,
    std::optional<std::span<const std::uint8_t>> file_sha256) {
  std::optional<std::array<std::uint8_t, 32>> encrypted_digest;
  if (file_enc_sha256) encrypted_digest = media_sha256(blob);
  ORVO_TRY_VOID(decrypt_media_in_place(blob, media_key, media_type));
  if (encrypted_digest && !digest_matches(*file_enc_sha256, *encrypted_digest))
    return std::unexpected(MediaCryptoError::of(MediaCryptoError::Kind::EncryptedSha256Mismatch));
  if (file_sha256 && !digest_matches(*file_sha256, media_sha256(blob)))
    return std::unexpected(MediaCryptoError::of(MediaCryptoError::Kind::PlaintextSha256Mismatch));
  return {};
}

std::expected<void, support::GeneralError> verify_plaintext_sha256(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> file_sha256) {
  const auto digest = media_sha256(data);
  if (digest_matches(file_sha256, digest)) return {};
  return std::unexpected(support::GeneralError::msg("SHA-256 mismatch for plaintext media: expected " +
                                                    lower_hex(file_sha256) + ", got " + lower_hex(digest)));
}

}  // namespace ferrule::ferrobase::download

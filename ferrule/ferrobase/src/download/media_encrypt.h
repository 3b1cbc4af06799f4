// media_encrypt.h - encrypts media the way the service's media hosts keep
// it: AES-256-CBC of the PKCS#7-padded file under the keys expanded from
// the media key, followed by the first 10 bytes of HMAC-SHA256(MAC key,
// IV || ciphertext); optionally a streaming sidecar over the result.
//
//   ORVO_TRY(encryptor, MediaEncryptor::create(std::nullopt, 0, false));  // a fresh key, an image
//   ORVO_TRY_VOID(encryptor.update(chunk, out));                          // any number of times
//   ORVO_TRY(upload, std::move(encryptor).finish(out));
//
//   ORVO_TRY(encrypted, encrypt_in_memory(photo, 0));                     // the whole file at once
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_ENCRYPT_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_ENCRYPT_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

/// What a finished encryption tells the message that names the file.
/// The media key is secret: no text form.
struct UploadMetadata {
  std::array<std::uint8_t, 32> media_key{};
  std::array<std::uint8_t, 32> file_sha256{};      ///< of the plaintext
  std::array<std::uint8_t, 32> file_enc_sha256{};  ///< of the ciphertext with its MAC
  std::uint64_t file_length = 0;                   ///< plaintext bytes
  std::optional<std::vector<std::uint8_t>> sidecar;
};

/// The whole encrypted file (MAC appended) and its metadata.
struct EncryptedUpload {
  std::vector<std::uint8_t> ciphertext;
  UploadMetadata metadata;
};

/// The default of the sidecar flag: on for video (1) and audio (2).
[[nodiscard]] bool default_sidecar(std::uint8_t media_type) noexcept;

/// Streams a plaintext into the encrypted file format.
class MediaEncryptor {
 public:
  /// An encryptor for `media_type` with `media_key` (a fresh random key
  /// when none). Fails for a kind without keys ("HKDF expand failed: ...")
  /// or when the crypto library refuses the cipher or MAC.
  [[nodiscard]] static std::expected<MediaEncryptor, support::GeneralError> create(
      std::optional<std::array<std::uint8_t, 32>> media_key, std::uint8_t media_type, bool sidecar);
  MediaEncryptor(MediaEncryptor&&) noexcept;
  MediaEncryptor& operator=(MediaEncryptor&&) noexcept;
  ~MediaEncryptor();

  /// Encrypts `plaintext` and appends the whole blocks ready so far to `out`.
  [[nodiscard]] std::expected<void, support::GeneralError> update(std::span<const std::uint8_t> plaintext,
                                                                  std::vector<std::uint8_t>& out);
  /// Appends the last padded block and the 10-byte MAC to `out`; the digests
  /// and sidecar cover everything this encryptor appended.
  [[nodiscard]] std::expected<UploadMetadata, support::GeneralError> finish(
      std::vector<std::uint8_t>& out) &&;

 private:
  struct State;
  explicit MediaEncryptor(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

/// Encrypts a whole file held in memory. The output is allocated once
/// with room for (length rounded down to 16) + 26 bytes. `sidecar` defaults
/// by kind (default_sidecar).
[[nodiscard]] std::expected<EncryptedUpload, support::GeneralError> encrypt_in_memory(
    std::span<const std::uint8_t> plaintext, std::uint8_t media_type,
    std::optional<std::array<std::uint8_t, 32>> media_key = std::nullopt,
    std::optional<bool> sidecar = std::nullopt);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_ENCRYPT_H

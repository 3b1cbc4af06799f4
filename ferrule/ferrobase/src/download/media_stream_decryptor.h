// media_stream_decryptor.h - checks and decrypts an encrypted media file
// while it arrives, in steps of at most 8,192 bytes, so that the encrypted
// file is never held whole.
//
//   ORVO_TRY(decryptor, MediaStreamDecryptor::create(media_key, 0, enc_sha256, sha256));
//   for (;;) {
//     auto space = decryptor.free_space();
//     const std::size_t n = read_some(space);
//     if (n == 0) break;
//     ORVO_TRY_VOID(decryptor.commit(n, sink));
//   }
//   ORVO_TRY_VOID(decryptor.finish(sink));
//
// Every step feeds the HMAC and the digests and decrypts in place (the CBC
// state carries over), holding back the last 26 bytes seen: the final
// cipher block and the 10-byte MAC. finish() checks the MAC (in constant
// time), the digest of the encrypted file, the padding and the digest of
// the plaintext, in that order. Plaintext reaches the sink before the MAC
// is known: on a failure the caller must discard what the sink holds.
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_STREAM_DECRYPTOR_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_STREAM_DECRYPTOR_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/src/download/media_sink.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

class MediaStreamDecryptor {
 public:
  /// Size of the one buffer the body passes through.
  static constexpr std::size_t kStepBytes = 8192;
  /// Bytes always held back until the end: the final block and the MAC.
  static constexpr std::size_t kHeldBackBytes = 26;

  /// A decryptor for `media_key` of kind `media_type`; the expected digests
  /// are checked when given. Fails with "HKDF expand failed: {}".
  [[nodiscard]] static std::expected<MediaStreamDecryptor, support::GeneralError> create(
      std::span<const std::uint8_t> media_key, std::uint8_t media_type,
      std::optional<std::vector<std::uint8_t>> file_enc_sha256,
      std::optional<std::vector<std::uint8_t>> file_sha256);

  MediaStreamDecryptor(MediaStreamDecryptor&&) noexcept;
  MediaStreamDecryptor& operator=(MediaStreamDecryptor&&) noexcept;
  ~MediaStreamDecryptor();

  /// Where the next read goes: the free part of the buffer (never empty).
  [[nodiscard]] std::span<std::uint8_t> free_space();
  /// Takes `count` bytes just read into free_space(). Fails only when the
  /// sink does ("writing the downloaded media").
  [[nodiscard]] std::expected<void, support::GeneralError> commit(std::size_t count, MediaSink& sink);
  /// The end of the body. Fails with "Invalid final media size", "MAC
  /// mismatch", MediaCryptoError EncryptedSha256Mismatch, "Invalid PKCS7
  /// padding", "Bad PKCS7 padding bytes" or MediaCryptoError
  /// PlaintextSha256Mismatch, checked in that order.
  [[nodiscard]] std::expected<void, support::GeneralError> finish(MediaSink& sink);

 private:
  struct State;
  explicit MediaStreamDecryptor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_STREAM_DECRYPTOR_H

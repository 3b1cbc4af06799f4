#include "ferrule/ferrobase/src/download/media_stream_decryptor.h"

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/src/download/media_crypto_error.h"
#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/media_keys.h"
#include "ferrule/ferrobase/support/try.h"

#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

namespace ferrule::ferrobase::download {
namespace {

using libsignal::crypto::Digest;
using libsignal::crypto::HashAlgorithm;
using libsignal::crypto::Mac;

constexpr std::size_t kCipherBlockSize = 16;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::array<std::uint8_t, 32> finish_digest(Digest& digest) {
  const auto bytes = digest.finalize();
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
  return out;
}

support::GeneralError sink_failed(support::IoError error) {
  return support::GeneralError::context("writing the downloaded media", std::move(error));
}

}  // namespace

struct MediaStreamDecryptor::State {
  State(const MediaKeys& keys, std::optional<std::vector<std::uint8_t>> enc_sha256,
        std::optional<std::vector<std::uint8_t>> sha256)
      : mac(HashAlgorithm::Sha256, keys.mac_key()),
        expected_enc_sha256(std::move(enc_sha256)),
        expected_sha256(std::move(sha256)) {
    if (expected_enc_sha256) raw_digest.emplace(HashAlgorithm::Sha256);
    if (expected_sha256) plain_digest.emplace(HashAlgorithm::Sha256);
  }

  CipherContext cipher;
  Mac mac;
  std::optional<Digest> raw_digest;
  std::optional<Digest> plain_digest;
  std::optional<std::vector<std::uint8_t>> expected_enc_sha256;
  std::optional<std::vector<std::uint8_t>> expected_sha256;
  std::array<std::uint8_t, kStepBytes> buffer{};
  std::size_t held = 0;

  /// Decrypts `length` bytes (a whole number of blocks) in place at the
  /// start of the buffer; the CBC chain carries over.
  [[nodiscard]] bool decrypt_front(std::size_t length) {
    int written = 0;
    return EVP_DecryptUpdate(cipher.get(), buffer.data(), &written, buffer.data(),
                             static_cast<int>(length)) == 1 &&
           static_cast<std::size_t>(written) == length;
  }

  [[nodiscard]] std::expected<void, support::GeneralError> emit_plaintext(std::size_t length,
                                                                          MediaSink& sink) {
    const std::span<const std::uint8_t> plaintext(buffer.data(), length);
    if (plain_digest) plain_digest->update(plaintext);
    ORVO_TRY_VOID_MAP(sink.append(plaintext), sink_failed);
    return {};
  }
};

MediaStreamDecryptor::MediaStreamDecryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaStreamDecryptor::MediaStreamDecryptor(MediaStreamDecryptor&&) noexcept = default;
MediaStreamDecryptor& MediaStreamDecryptor::operator=(MediaStreamDecryptor&&) noexcept = default;
MediaStreamDecryptor::~MediaStreamDecryptor() = default;

std::expected<MediaStreamDecryptor, support::GeneralError> MediaStreamDecryptor::create(
    std::span<const std::uint8_t> media_key, std::uint8_t media_type,
    std::optional<std::vector<std::uint8_t>> file_enc_sha256,
    std::optional<std::vector<std::uint8_t>> file_sha256) {
  ORVO_TRY(keys, expand_media_key(media_key, media_type));
  auto state = std::make_unique<State>(keys, std::move(file_enc_sha256), std::move(file_sha256));
  const auto iv = keys.iv();
  const auto cipher_key = keys.cipher_key();
  state->mac.update(iv);
  state->cipher.reset(EVP_CIPHER_CTX_new());
  if (!state->cipher ||
      EVP_DecryptInit_ex(state->cipher.get(), EVP_aes_256_cbc(), nullptr, cipher_key.data(), iv.data()) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(state->cipher.get(), 0) != 1)
    return std::unexpected(support::GeneralError::msg("could not set up AES-256-CBC decryption"));
  return MediaStreamDecryptor(std::move(state));
}

std::span<std::uint8_t> MediaStreamDecryptor::free_space() {
  return std::span<std::uint8_t>(state_->buffer).subspan(state_->held);
}

std::expected<void, support::GeneralError> MediaStreamDecryptor::commit(std::size_t count, MediaSink& sink) {
  auto& state = *state_;
  assert(count <= kStepBytes - state.held && "commit takes at most what free_space() offered");
  if (count == 0) return {};
  if (state.raw_digest)
    state.raw_digest->update(std::span<const std::uint8_t>(state.buffer.data() + state.held, count));
  const std::size_t seen = state.held + count;
  if (seen <= kHeldBackBytes) {
    state.held = seen;
    return {};
  }
  const std::size_t ready = (seen - kHeldBackBytes) / kCipherBlockSize * kCipherBlockSize;
  if (ready > 0) {
    state.mac.update(std::span<const std::uint8_t>(state.buffer.data(), ready));
    if (!state.decrypt_front(ready))
      return std::unexpected(support::GeneralError::msg("AES-256-CBC decryption failed"));
    ORVO_TRY_VOID(state.emit_plaintext(ready, sink));
    std::memmove(state.buffer.data(), state.buffer.data() + ready, seen - ready);
  }
  state.held = seen - ready;
  return {};
}

std::expected<void, support::GeneralError> MediaStreamDecryptor::finish(MediaSink& sink) {
  auto& state = *state_;
  const std::size_t held = state.held;
  if (held < kHeldBackBytes || (held - kMediaMacLength) % kCipherBlockSize != 0)
    return std::unexpected(support::GeneralError::msg("Invalid final media size"));
  const std::size_t last = held - kMediaMacLength;

  state.mac.update(std::span<const std::uint8_t>(state.buffer.data(), last));
  std::array<std::uint8_t, 32> tag{};
  state.mac.finalize_into(tag.data());
  if (!libsignal::core::constant_time_equal(
          std::span<const std::uint8_t>(tag.data(), kMediaMacLength),
          std::span<const std::uint8_t>(state.buffer.data() + last, kMediaMacLength)))
    return std::unexpected(support::GeneralError::msg("MAC mismatch"));

  if (state.raw_digest && !digest_matches(*state.expected_enc_sha256, finish_digest(*state.raw_digest)))
    return std::unexpected(
        support::GeneralError::from(MediaCryptoError::of(MediaCryptoError::Kind::EncryptedSha256Mismatch)));

  if (!state.decrypt_front(last))
    return std::unexpected(support::GeneralError::msg("AES-256-CBC decryption failed"));
  const std::uint8_t pad = state.buffer[last - 1];
  if (pad == 0 || pad > kCipherBlockSize || pad > last)
    return std::unexpected(support::GeneralError::msg("Invalid PKCS7 padding"));
  for (std::size_t i = last - pad; i < last; ++i) {
    if (state.buffer[i] != pad) return std::unexpected(support::GeneralError::msg("Bad PKCS7 padding bytes"));
  }
  ORVO_TRY_VOID(state.emit_plaintext(last - pad, sink));
  state.held = 0;

  if (state.plain_digest && !digest_matches(*state.expected_sha256, finish_digest(*state.plain_digest)))
    return std::unexpected(
        support::GeneralError::from(MediaCryptoError::of(MediaCryptoError::Kind::PlaintextSha256Mismatch)));
  return {};
}

}  // namespace ferrule::ferrobase::download

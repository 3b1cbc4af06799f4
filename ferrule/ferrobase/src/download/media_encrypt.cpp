#include "ferrule/ferrobase/src/download/media_encrypt.h"

#include <utility>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "ferrule/ferrobase/src/crypto/streaming_sidecar.h"
#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/media_keys.h"

namespace ferrule::ferrobase::download {

using support::GeneralError;

struct MediaEncryptor::State {
  std::array<std::uint8_t, 32> media_key{};
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  EVP_MD_CTX* plain_digest = nullptr;
  EVP_MD_CTX* enc_digest = nullptr;
  std::optional<crypto::StreamingSidecar> sidecar;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> scratch;

  ~State() {
    EVP_CIPHER_CTX_free(cipher);
    EVP_MAC_CTX_free(mac);
    EVP_MD_CTX_free(plain_digest);
    EVP_MD_CTX_free(enc_digest);
    OPENSSL_cleanse(media_key.data(), media_key.size());
    if (!scratch.empty()) OPENSSL_cleanse(scratch.data(), scratch.size());
  }

  /// Everything written to the output passes here: MAC (ciphertext only),
  /// encrypted digest and sidecar.
  bool emit(std::span<const std::uint8_t> bytes, bool is_ciphertext) {
    if (bytes.empty()) return true;
    if (is_ciphertext && EVP_MAC_update(mac, bytes.data(), bytes.size()) != 1) return false;
    if (EVP_DigestUpdate(enc_digest, bytes.data(), bytes.size()) != 1) return false;
    if (sidecar) sidecar->update(bytes);
    return true;
  }
};

bool default_sidecar(std::uint8_t media_type) noexcept {
  return media_type == 1 || media_type == 2;
}

MediaEncryptor::MediaEncryptor(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
MediaEncryptor::MediaEncryptor(MediaEncryptor&&) noexcept = default;
MediaEncryptor& MediaEncryptor::operator=(MediaEncryptor&&) noexcept = default;
MediaEncryptor::~MediaEncryptor() = default;

std::expected<MediaEncryptor, GeneralError> MediaEncryptor::create(
    std::optional<std::array<std::uint8_t, 32>> media_key, std::uint8_t media_type, bool sidecar) {
  auto state = std::make_unique<State>();
  if (media_key) {
    state->media_key = *media_key;
  } else if (RAND_bytes(state->media_key.data(), static_cast<int>(state->media_key.size())) != 1) {
    return std::unexpected(GeneralError::msg("no random bytes for a media key"));
  }
  auto keys = expand_media_key(state->media_key, media_type);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto iv = keys->iv();
  auto cipher_key = keys->cipher_key();
  auto mac_key = keys->mac_key();

  state->cipher = EVP_CIPHER_CTX_new();
  if (state->cipher == nullptr ||
      EVP_EncryptInit_ex(state->cipher, EVP_aes_256_cbc(), nullptr, cipher_key.data(), iv.data()) != 1) {
    return std::unexpected(GeneralError::msg("AES-CBC set-up failed"));
  }
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return std::unexpected(GeneralError::msg("HMAC initialization failed"));
  state->mac = EVP_MAC_CTX_new(hmac);
  EVP_MAC_free(hmac);
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  if (state->mac == nullptr || EVP_MAC_init(state->mac, mac_key.data(), mac_key.size(), params) != 1 ||
      EVP_MAC_update(state->mac, iv.data(), iv.size()) != 1) {
    return std::unexpected(GeneralError::msg("HMAC initialization failed"));
  }
  state->plain_digest = EVP_MD_CTX_new();
  state->enc_digest = EVP_MD_CTX_new();
  if (state->plain_digest == nullptr || state->enc_digest == nullptr ||
      EVP_DigestInit_ex(state->plain_digest, EVP_sha256(), nullptr) != 1 ||
      EVP_DigestInit_ex(state->enc_digest, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(GeneralError::msg("SHA-256 set-up failed"));
  }
  if (sidecar) {
    auto made = crypto::StreamingSidecar::create(mac_key);
    if (!made) return std::unexpected(GeneralError::msg("sidecar set-up failed: " + made.error().message()));
    state->sidecar.emplace(std::move(*made));
  }
  OPENSSL_cleanse(cipher_key.data(), cipher_key.size());
  OPENSSL_cleanse(mac_key.data(), mac_key.size());
  return MediaEncryptor(std::move(state));
}

std::expected<void, GeneralError> MediaEncryptor::update(std::span<const std::uint8_t> plaintext,
                                                         std::vector<std::uint8_t>& out) {
  if (plaintext.empty()) return {};
  auto& s = *state_;
  if (EVP_DigestUpdate(s.plain_digest, plaintext.data(), plaintext.size()) != 1) {
    return std::unexpected(GeneralError::msg("SHA-256 update failed"));
  }
  s.length += plaintext.size();
  // Each step encrypts into the scratch buffer and appends exactly what
  // came out, so `out` only ever grows by whole ciphertext blocks.
  constexpr std::size_t kStep = 1 << 16;
  s.scratch.resize(kStep + 16);
  while (!plaintext.empty()) {
    const auto piece = plaintext.first(std::min(kStep, plaintext.size()));
    plaintext = plaintext.subspan(piece.size());
    int written = 0;
    if (EVP_EncryptUpdate(s.cipher, s.scratch.data(), &written, piece.data(),
                          static_cast<int>(piece.size())) != 1) {
      return std::unexpected(GeneralError::msg("AES-CBC encryption failed"));
    }
    const auto produced = std::span<const std::uint8_t>(s.scratch).first(static_cast<std::size_t>(written));
    out.insert(out.end(), produced.begin(), produced.end());
    if (!s.emit(produced, true)) return std::unexpected(GeneralError::msg("HMAC update failed"));
  }
  return {};
}

std::expected<UploadMetadata, GeneralError> MediaEncryptor::finish(std::vector<std::uint8_t>& out) && {
  auto& s = *state_;
  std::array<std::uint8_t, 16> last{};
  int written = 0;
  if (EVP_EncryptFinal_ex(s.cipher, last.data(), &written) != 1) {
    return std::unexpected(GeneralError::msg("AES-CBC encryption failed"));
  }
  const auto final_block = std::span<const std::uint8_t>(last).first(static_cast<std::size_t>(written));
  out.insert(out.end(), final_block.begin(), final_block.end());
  if (!s.emit(final_block, true)) {
    return std::unexpected(GeneralError::msg("HMAC update failed"));
  }
  std::array<std::uint8_t, 32> full_mac{};
  std::size_t mac_length = 0;
  if (EVP_MAC_final(s.mac, full_mac.data(), &mac_length, full_mac.size()) != 1 || mac_length != 32) {
    return std::unexpected(GeneralError::msg("HMAC finish failed"));
  }
  const std::size_t mac_at = out.size();
  out.insert(out.end(), full_mac.begin(), full_mac.begin() + kMediaMacLength);
  if (!s.emit(std::span<const std::uint8_t>(out).subspan(mac_at), false)) {
    return std::unexpected(GeneralError::msg("SHA-256 update failed"));
  }
  UploadMetadata metadata;
  metadata.media_key = s.media_key;
  metadata.file_length = s.length;
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(s.plain_digest, metadata.file_sha256.data(), &digest_length) != 1 ||
      EVP_DigestFinal_ex(s.enc_digest, metadata.file_enc_sha256.data(), &digest_length) != 1) {
    return std::unexpected(GeneralError::msg("SHA-256 finish failed"));
  }
  if (s.sidecar) {
    auto sidecar = std::move(*s.sidecar).finish();
    if (!sidecar) return std::unexpected(GeneralError::msg("sidecar failed: " + sidecar.error().message()));
    metadata.sidecar = std::move(*sidecar);
  }
  return metadata;
}

std::expected<EncryptedUpload, GeneralError> encrypt_in_memory(
    std::span<const std::uint8_t> plaintext, std::uint8_t media_type,
    std::optional<std::array<std::uint8_t, 32>> media_key, std::optional<bool> sidecar) {
  auto encryptor =
      MediaEncryptor::create(media_key, media_type, sidecar.value_or(default_sidecar(media_type)));
  if (!encryptor) return std::unexpected(std::move(encryptor.error()));
  EncryptedUpload upload;
  // Room for every byte: the whole blocks, the last padded block and the
  // MAC; the output is never reallocated.
  upload.ciphertext.reserve((plaintext.size() / 16) * 16 + 16 + kMediaMacLength);
  auto fed = encryptor->update(plaintext, upload.ciphertext);
  if (!fed) return std::unexpected(std::move(fed.error()));
  auto finished = std::move(*encryptor).finish(upload.ciphertext);
  if (!finished) return std::unexpected(std::move(finished.error()));
  upload.metadata = std::move(*finished);
  return upload;
}

}  // namespace ferrule::ferrobase::download

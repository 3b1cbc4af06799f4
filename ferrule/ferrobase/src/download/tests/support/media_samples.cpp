#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include <openssl/evp.h>

#include "testkit/localservice/digests.h"
#include "testkit/localservice/service_keys.h"

namespace ferrule::ferrobase::download::samples {

Key32 sample_media_key(std::string_view seed) {
  return testkit::localservice::KeySource::from_seed("download-tests").secret(seed);
}

Bytes sample_plaintext(std::size_t length, std::uint8_t salt) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<std::uint8_t>((i * 131 + i / 251 + salt) & 0xFF);
  return out;
}

EncryptedMedia sample_media(const Bytes& plaintext, MediaKind kind, const Key32& media_key) {
  return testkit::localservice::encrypt_media(plaintext, kind, media_key);
}

Bytes seal_unpadded(const Bytes& blocks, MediaKind kind, const Key32& media_key) {
  assert(blocks.size() % 16 == 0 && "whole blocks only");
  const auto keys = testkit::localservice::expand_media_key(media_key, kind);
  Bytes out(blocks.size());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, keys.data() + 16, keys.data());
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_EncryptUpdate(context, out.data(), &written, blocks.data(), static_cast<int>(blocks.size()));
  EVP_CIPHER_CTX_free(context);
  return append_valid_mac(std::move(out), kind, media_key);
}

Bytes append_valid_mac(Bytes ciphertext, MediaKind kind, const Key32& media_key) {
  const auto keys = testkit::localservice::expand_media_key(media_key, kind);
  Bytes mac_input(keys.begin(), keys.begin() + 16);
  mac_input.insert(mac_input.end(), ciphertext.begin(), ciphertext.end());
  const auto tag =
      testkit::localservice::hmac_sha256(std::span<const std::uint8_t>(keys.data() + 48, 32), mac_input);
  ciphertext.insert(ciphertext.end(), tag.begin(), tag.begin() + 10);
  return ciphertext;
}

Bytes bytes_of(const Key32& key) {
  return Bytes(key.begin(), key.end());
}

}  // namespace ferrule::ferrobase::download::samples

#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ferrule::ferrobase::pair_code {

namespace {

constexpr std::size_t kSaltLength = 32;
constexpr std::size_t kCounterLength = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

/// AES-256-CTR of 32 bytes; the counter block is one 128-bit big-endian
/// number, as OpenSSL counts it. Encryption and decryption are the same.
/// Returns false only when the cipher library fails.
bool aes_ctr_32(const Bytes32& key, std::span<const std::uint8_t> counter, std::span<const std::uint8_t> input,
                std::uint8_t* out) {
  const CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  int tail = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter.data()) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &written, input.data(), static_cast<int>(input.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + written, &tail) == 1 &&
         static_cast<std::size_t>(written + tail) == input.size();
}

}  // namespace

Bytes32 derive_code_key(std::string_view code, const Bytes32& salt) {
  Bytes32 key{};
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(kCodeKeyIterations), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    // Only an allocation failure inside OpenSSL gets here; a zero key then
    // makes the exchange fail at the phone instead of leaking anything.
    OPENSSL_cleanse(key.data(), key.size());
  }
  return key;
}

WrappedKey wrap_ephemeral_pub(const Bytes32& public_key, std::string_view code,
                              libsignal::core::RandomSource& random) {
  WrappedKey out{};
  random.fill(out.data(), kSaltLength);
  random.fill(out.data() + kSaltLength, kCounterLength);
  Bytes32 salt{};
  std::copy_n(out.begin(), kSaltLength, salt.begin());
  auto key = derive_code_key(code, salt);
  const std::span<const std::uint8_t> counter(out.data() + kSaltLength, kCounterLength);
  if (!aes_ctr_32(key, counter, public_key, out.data() + kSaltLength + kCounterLength)) {
    // Never send the key in the clear: a failed cipher leaves zeros.
    std::fill(out.begin() + kSaltLength + kCounterLength, out.end(), 0);
  }
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

WrappedKey wrap_ephemeral_pub(const Bytes32& public_key, std::string_view code) {
  auto random = libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  return wrap_ephemeral_pub(public_key, code, random);
}

std::expected<Bytes32, PairCodeError> unwrap_ephemeral_pub(std::span<const std::uint8_t> wrapped,
                                                         std::string_view code) {
  if (wrapped.size() != kWrappedKeyLength) {
    return std::unexpected(PairCodeError::invalid_wrapped_data(kWrappedKeyLength, wrapped.size()));
  }
  Bytes32 salt{};
  std::copy_n(wrapped.begin(), kSaltLength, salt.begin());
  auto key = derive_code_key(code, salt);
  Bytes32 out{};
  const bool ok =
      aes_ctr_32(key, wrapped.subspan(kSaltLength, kCounterLength), wrapped.subspan(kSaltLength + kCounterLength), out.data());
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return std::unexpected(PairCodeError::invalid_wrapped_data(kWrappedKeyLength, wrapped.size()));
  return out;
}

}  // namespace ferrule::ferrobase::pair_code

#include "ferrule/ferrobase/libsignal/crypto/provider.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::crypto {
namespace {

struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {
    if (ctx == nullptr) std::abort();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* ctx;
};

ProviderResult<void> cbc_decrypt_raw(KeyRef key, IvRef iv, std::uint8_t* data, std::size_t size) {
  if (size == 0 || size % 16 != 0) return std::unexpected(CryptoProviderError::BadInput);
  CipherCtx c;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  EVP_CIPHER_CTX_set_padding(c.ctx, 0);
  int len = 0;
  if (EVP_DecryptUpdate(c.ctx, data, &len, data, static_cast<int>(size)) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  return {};
}

/// PKCS#7 check: last byte n in 1..16 and the n-1 bytes before it equal n.
ProviderResult<std::size_t> unpad(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t n = data[size - 1];
  if (n == 0 || n > 16) return std::unexpected(CryptoProviderError::BadInput);
  for (std::size_t i = 1; i < n; ++i)
    if (data[size - 1 - i] != n) return std::unexpected(CryptoProviderError::BadInput);
  return size - n;
}

ProviderResult<void> gcm_seal(KeyRef key, NonceRef nonce, ByteView aad, const std::uint8_t* in, std::size_t size,
                              std::uint8_t* out, std::uint8_t* tag) {
  CipherCtx c;
  int len = 0;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  if (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  if (size != 0 && EVP_EncryptUpdate(c.ctx, out, &len, in, static_cast<int>(size)) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  if (EVP_EncryptFinal_ex(c.ctx, out + size, &len) != 1) return std::unexpected(CryptoProviderError::BadInput);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  return {};
}

ProviderResult<void> gcm_open(KeyRef key, NonceRef nonce, ByteView aad, const std::uint8_t* in, std::size_t size,
                              const std::uint8_t* tag, std::uint8_t* out) {
  CipherCtx c;
  int len = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  if (size != 0 && EVP_DecryptUpdate(c.ctx, out, &len, in, static_cast<int>(size)) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  std::uint8_t tag_copy[16];
  std::memcpy(tag_copy, tag, 16);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag_copy) != 1)
    return std::unexpected(CryptoProviderError::BadInput);
  // OpenSSL compares the whole tag in constant time (CRYPTO_memcmp).
  if (EVP_DecryptFinal_ex(c.ctx, out + size, &len) != 1) return std::unexpected(CryptoProviderError::AuthFailed);
  return {};
}

class BuiltinAeadCipher final : public AeadCipher {
 public:
  explicit BuiltinAeadCipher(KeyRef key) : key_(key) {}
  ~BuiltinAeadCipher() override { core::secure_wipe(key_.data(), key_.size()); }
  [[nodiscard]] ProviderResult<void> encrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) override;
  [[nodiscard]] ProviderResult<void> decrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) override;

 private:
  std::array<std::uint8_t, 32> key_;
};

ProviderResult<void> gcm_encrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad, AeadBuffer& buffer) {
  const std::size_t n = buffer.size();
  buffer.resize(n + 16, 0);
  std::uint8_t* d = buffer.mutable_data();
  return gcm_seal(key, nonce, aad, d, n, d, d + n);
}

ProviderResult<void> gcm_decrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad, AeadBuffer& buffer) {
  if (buffer.size() < 16) return std::unexpected(CryptoProviderError::BadInput);
  const std::size_t n = buffer.size() - 16;
  std::uint8_t* d = buffer.mutable_data();
  ORVO_TRY_VOID(gcm_open(key, nonce, aad, d, n, d + n, d));
  buffer.truncate(n);
  return {};
}

ProviderResult<void> BuiltinAeadCipher::encrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) {
  return gcm_encrypt_in_place(key_, nonce, aad, buffer);
}
ProviderResult<void> BuiltinAeadCipher::decrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) {
  return gcm_decrypt_in_place(key_, nonce, aad, buffer);
}

class BuiltinProvider final : public SignalCryptoProvider {
 public:
  ProviderResult<void> aes256_cbc_encrypt(KeyRef key, IvRef iv, ByteView plaintext, Bytes& out) const override {
    const std::size_t start = out.size();
    const std::size_t ct_len = (plaintext.size() / 16 + 1) * 16;
    out.resize(start + ct_len);
    CipherCtx c;
    int len = 0;
    int fin = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, out.data() + start, &len, plaintext.data(), static_cast<int>(plaintext.size())) !=
            1 ||
        EVP_EncryptFinal_ex(c.ctx, out.data() + start + len, &fin) != 1) {
      out.resize(start);
      return std::unexpected(CryptoProviderError::BadInput);
    }
    return {};
  }

  ProviderResult<void> aes256_cbc_decrypt(KeyRef key, IvRef iv, ByteView ciphertext, Bytes& out) const override {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::unexpected(CryptoProviderError::BadInput);
    out.assign(ciphertext.begin(), ciphertext.end());
    return aes256_cbc_decrypt_in_place(key, iv, out);
  }

  ProviderResult<void> aes256_cbc_decrypt_in_place(KeyRef key, IvRef iv, Bytes& buffer) const override {
    ORVO_TRY_VOID(cbc_decrypt_raw(key, iv, buffer.data(), buffer.size()));
    ORVO_TRY(unpadded, unpad(buffer.data(), buffer.size()));
    buffer.resize(unpadded);
    return {};
  }

  ProviderResult<void> aes256_gcm_encrypt(KeyRef key, NonceRef nonce, ByteView aad, ByteView plaintext,
                                          Bytes& out) const override {
    const std::size_t start = out.size();
    out.resize(start + plaintext.size() + 16);
    auto r = gcm_seal(key, nonce, aad, plaintext.data(), plaintext.size(), out.data() + start,
                      out.data() + start + plaintext.size());
    if (!r) out.resize(start);
    return r;
  }

  ProviderResult<void> aes256_gcm_decrypt(KeyRef key, NonceRef nonce, ByteView aad, ByteView in,
                                          Bytes& out) const override {
    if (in.size() < 16) return std::unexpected(CryptoProviderError::BadInput);
    const std::size_t start = out.size();
    const std::size_t n = in.size() - 16;
    out.resize(start + n);
    auto r = gcm_open(key, nonce, aad, in.data(), n, in.data() + n, out.data() + start);
    if (!r) {
      core::secure_wipe(out.data() + start, n);
      out.resize(start);
    }
    return r;
  }

  std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data) const override {
    Mac mac(HashAlgorithm::Sha256, key);
    mac.update(data);
    std::array<std::uint8_t, 32> out{};
    mac.finalize_into(out.data());
    return out;
  }

  std::array<std::uint8_t, 32> hmac_sha256_concat(ByteView key, ByteView data1, ByteView data2) const override {
    Mac mac(HashAlgorithm::Sha256, key);
    mac.update(data1);
    mac.update(data2);
    std::array<std::uint8_t, 32> out{};
    mac.finalize_into(out.data());
    return out;
  }

  ProviderResult<std::array<std::uint8_t, 32>> calculate_agreement(KeyRef our_private,
                                                                   KeyRef their_public) const override {
    std::array<std::uint8_t, 32> scalar = our_private;
    scalar[0] &= 0xF8;
    scalar[31] &= 0x3F;
    scalar[31] |= 0x40;
    std::array<std::uint8_t, 32> out{};
    // libsodium reports an all-zero result as -1; the agreement itself is
    // still the X25519 value (zeros), which is what this provider returns.
    const int rc = crypto_scalarmult_curve25519(out.data(), scalar.data(), their_public.data());
    (void)rc;
    core::secure_wipe(scalar.data(), scalar.size());
    return out;
  }

  ProviderResult<void> aes256_gcm_encrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad,
                                                   AeadBuffer& buffer) const override {
    return gcm_encrypt_in_place(key, nonce, aad, buffer);
  }

  ProviderResult<void> aes256_gcm_decrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad,
                                                   AeadBuffer& buffer) const override {
    return gcm_decrypt_in_place(key, nonce, aad, buffer);
  }

  ProviderResult<std::unique_ptr<AeadCipher>> aes256_gcm_cipher(KeyRef key) const override {
    return std::make_unique<BuiltinAeadCipher>(key);
  }
};

}  // namespace

const SignalCryptoProvider& crypto_provider() {
  static const BuiltinProvider* const kProvider = [] {
    if (sodium_init() < 0) std::abort();
    return new BuiltinProvider();
  }();
  return *kProvider;
}

}  // namespace ferrule::ferrobase::libsignal::crypto

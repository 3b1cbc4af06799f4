#include "ferrule/ferrobase/noise/src/crypto_provider.h"

#include <climits>
#include <cstring>
#include <exception>
#include <mutex>

#include <openssl/evp.h>
#include <sodium.h>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::noise {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

/// A context for one direction with `key` set; empty on failure.
CipherCtx make_context(ByteView key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {};
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    return {};
  }
  return ctx;
}

bool fits_int(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

/// GCM over `data` in place with a context whose key is set. `tag` is read
/// (decrypt) or written (encrypt).
[[nodiscard]] std::expected<void, AeadErrorKind> run_gcm(EVP_CIPHER_CTX* ctx, bool encrypt,
                                                         const std::uint8_t* nonce, ByteView aad,
                                                         ByteView input, std::uint8_t* output,
                                                         std::uint8_t* tag) {
  if (!fits_int(input.size()) || !fits_int(aad.size())) return std::unexpected(AeadErrorKind::BadInput);
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, encrypt ? 1 : 0) != 1) {
    return std::unexpected(AeadErrorKind::BackendFailed);
  }
  int written = 0;
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(AeadErrorKind::BackendFailed);
  }
  if (!input.empty() &&
      EVP_CipherUpdate(ctx, output, &written, input.data(), static_cast<int>(input.size())) != 1) {
    return std::unexpected(AeadErrorKind::BackendFailed);
  }
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag) != 1) {
    return std::unexpected(AeadErrorKind::BackendFailed);
  }
  std::uint8_t tail[16];
  if (EVP_CipherFinal_ex(ctx, tail, &written) != 1) {
    return std::unexpected(encrypt ? AeadErrorKind::BackendFailed : AeadErrorKind::AuthFailed);
  }
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), tag) != 1) {
    return std::unexpected(AeadErrorKind::BackendFailed);
  }
  return {};
}

class OpensslAes256Gcm final : public Aes256GcmCipher {
 public:
  OpensslAes256Gcm(CipherCtx encrypt, CipherCtx decrypt)
      : encrypt_(std::move(encrypt)), decrypt_(std::move(decrypt)) {}

  std::expected<void, AeadErrorKind> seal_in_place(const Nonce& nonce, ByteView aad,
                                                   std::span<std::uint8_t> data,
                                                   std::span<std::uint8_t, kTagLength> tag) const override {
    const std::lock_guard lock(encrypt_mutex_);
    return run_gcm(encrypt_.get(), true, nonce.data(), aad, data, data.data(), tag.data());
  }

  std::expected<void, AeadErrorKind> seal_to(const Nonce& nonce, ByteView aad, ByteView plaintext,
                                             std::span<std::uint8_t> out) const override {
    if (out.size() != plaintext.size() + kTagLength) return std::unexpected(AeadErrorKind::BadInput);
    const std::lock_guard lock(encrypt_mutex_);
    return run_gcm(encrypt_.get(), true, nonce.data(), aad, plaintext, out.data(),
                   out.data() + plaintext.size());
  }

  std::expected<void, AeadErrorKind> open_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<const std::uint8_t, kTagLength> tag) const override {
    std::uint8_t tag_copy[kTagLength];
    std::memcpy(tag_copy, tag.data(), kTagLength);
    const std::lock_guard lock(decrypt_mutex_);
    return run_gcm(decrypt_.get(), false, nonce.data(), aad, data, data.data(), tag_copy);
  }

 private:
  // The contexts hold the key schedule; an operation changes their state, so
  // each is used by one caller at a time.
  mutable std::mutex encrypt_mutex_;
  mutable std::mutex decrypt_mutex_;
  CipherCtx encrypt_;
  CipherCtx decrypt_;
};

class BuiltinProvider final : public CryptoProvider {
 public:
  BuiltinProvider() { ensure_sodium_ready(); }

  [[nodiscard]] std::expected<std::shared_ptr<const Aes256GcmCipher>, AeadErrorKind> aes256_gcm_cipher(
      ByteView key) const override {
    if (key.size() != 32) return std::unexpected(AeadErrorKind::BadInput);
    auto encrypt = make_context(key, true);
    auto decrypt = make_context(key, false);
    if (!encrypt || !decrypt) return std::unexpected(AeadErrorKind::BackendFailed);
    return std::make_shared<OpensslAes256Gcm>(std::move(encrypt), std::move(decrypt));
  }

  std::expected<void, AeadErrorKind> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad,
                                                  ByteView plaintext, Bytes& out) const override {
    if (key.size() != 32 || nonce.size() != 12) return std::unexpected(AeadErrorKind::BadInput);
    auto ctx = make_context(key, true);
    if (!ctx) return std::unexpected(AeadErrorKind::BackendFailed);
    const auto start = out.size();
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    out.resize(out.size() + kTagLength);
    const std::span<std::uint8_t> data(out.data() + start, plaintext.size());
    auto sealed =
        run_gcm(ctx.get(), true, nonce.data(), aad, data, data.data(), out.data() + start + plaintext.size());
    if (!sealed) out.resize(start);
    return sealed;
  }

  std::expected<void, AeadErrorKind> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                                  ByteView ciphertext, Bytes& out) const override {
    if (ciphertext.size() < kTagLength) return std::unexpected(AeadErrorKind::BadInput);
    if (key.size() != 32 || nonce.size() != 12) return std::unexpected(AeadErrorKind::BadInput);
    auto ctx = make_context(key, false);
    if (!ctx) return std::unexpected(AeadErrorKind::BackendFailed);
    const auto body = ciphertext.size() - kTagLength;
    std::uint8_t tag[kTagLength];
    std::memcpy(tag, ciphertext.data() + body, kTagLength);
    const auto start = out.size();
    out.insert(out.end(), ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(body));
    const std::span<std::uint8_t> data(out.data() + start, body);
    auto opened = run_gcm(ctx.get(), false, nonce.data(), aad, data, data.data(), tag);
    if (!opened) out.resize(start);
    return opened;
  }

  std::optional<Key32> x25519_agree(const Key32& own_private, const Key32& peer_public) const override {
    Key32 scalar = own_private;
    scalar[0] &= 0xF8;
    scalar[31] &= 0x3F;
    scalar[31] |= 0x40;
    Key32 shared{};
    // libsodium refuses low-order points (and an all-zero result) with -1;
    // X25519 itself yields the all-zero value for them, which is what the
    // Noise framework's DH function returns, so that is the answer here too.
    if (crypto_scalarmult_curve25519(shared.data(), scalar.data(), peer_public.data()) != 0) {
      shared.fill(0);
    }
    sodium_memzero(scalar.data(), scalar.size());
    return shared;
  }
};

}  // namespace

std::expected<void, AeadErrorKind> Aes256GcmCipher::seal_append(const Nonce& nonce, ByteView aad,
                                                                Bytes& buffer, std::size_t offset) const {
  if (offset > buffer.size()) return std::unexpected(AeadErrorKind::BadInput);
  const auto length = buffer.size() - offset;
  buffer.resize(buffer.size() + kTagLength);
  auto sealed =
      seal_in_place(nonce, aad, std::span<std::uint8_t>(buffer.data() + offset, length),
                    std::span<std::uint8_t, kTagLength>(buffer.data() + offset + length, kTagLength));
  if (!sealed) buffer.resize(offset);
  return sealed;
}

std::expected<Bytes, AeadErrorKind> Aes256GcmCipher::seal_copy(const Nonce& nonce, ByteView aad,
                                                               ByteView plaintext) const {
  Bytes out(plaintext.size() + kTagLength);
  ORVO_TRY_VOID(seal_to(nonce, aad, plaintext, out));
  return out;
}

std::expected<Bytes, AeadErrorKind> Aes256GcmCipher::open_copy(const Nonce& nonce, ByteView aad,
                                                               ByteView ciphertext) const {
  if (ciphertext.size() < kTagLength) return std::unexpected(AeadErrorKind::BadInput);
  const auto body = ciphertext.size() - kTagLength;
  Bytes out(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(body));
  ORVO_TRY_VOID(open_in_place(
      nonce, aad, out, std::span<const std::uint8_t, kTagLength>(ciphertext.data() + body, kTagLength)));
  return out;
}

void ensure_sodium_ready() {
  // sodium_init is idempotent and thread-safe; it fails only when the system
  // has no usable random source, and then no key can be made safely.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::terminate();
}

const CryptoProvider& CryptoProvider::active() {
  // A function-local static: initialised once, safely under concurrent
  // first use, and read without locking afterwards.
  static const BuiltinProvider provider;
  return provider;
}

}  // namespace ferrule::ferrobase::noise

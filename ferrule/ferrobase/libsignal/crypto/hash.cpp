#include "ferrule/ferrobase/libsignal/crypto/hash.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace ferrule::ferrobase::libsignal::crypto {
namespace {

const EVP_MD* md_of(HashAlgorithm a) {
  switch (a) {
    case HashAlgorithm::Sha1: return EVP_sha1();
    case HashAlgorithm::Sha256: return EVP_sha256();
    case HashAlgorithm::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

std::size_t block_size(HashAlgorithm a) { return a == HashAlgorithm::Sha512 ? 128 : 64; }
std::size_t out_size(HashAlgorithm a) {
  switch (a) {
    case HashAlgorithm::Sha1: return 20;
    case HashAlgorithm::Sha256: return 32;
    case HashAlgorithm::Sha512: return 64;
  }
  return 32;
}

EVP_MD_CTX* new_ctx(HashAlgorithm a) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md_of(a), nullptr) != 1) std::abort();
  return ctx;
}

EVP_MD_CTX* copy_ctx(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_MD_CTX_copy_ex(ctx, from) != 1) std::abort();
  return ctx;
}

}  // namespace

// [Digest]
Digest::Digest(HashAlgorithm algorithm) : algorithm_(algorithm), ctx_(new_ctx(algorithm)) {}
Digest::Digest(const Digest& other) : algorithm_(other.algorithm_), ctx_(copy_ctx(other.ctx_)) {}
Digest& Digest::operator=(const Digest& other) {
  if (this == &other) return *this;
  EVP_MD_CTX_free(ctx_);
  algorithm_ = other.algorithm_;
  ctx_ = copy_ctx(other.ctx_);
  return *this;
}
Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

void Digest::update(ByteView data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

Bytes Digest::finalize() {
  Bytes out(out_size(algorithm_));
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  EVP_DigestInit_ex(ctx_, md_of(algorithm_), nullptr);
  return out;
}

std::expected<std::array<std::uint8_t, 32>, core::CryptoError> finalize_sha256_array(Digest& digest) {
  if (digest.algorithm() != HashAlgorithm::Sha256)
    return std::unexpected(core::CryptoError::unknown_algorithm("digest", "Expected Sha256 for finalize_sha256_array"));
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest.ctx_, out.data(), &len);
  EVP_DigestInit_ex(digest.ctx_, md_of(HashAlgorithm::Sha256), nullptr);
  return out;
}

// [Mac]
Mac::Mac(HashAlgorithm algorithm, ByteView key) : algorithm_(algorithm) {
  const std::size_t bs = block_size(algorithm);
  std::uint8_t block[128] = {};
  if (key.size() > bs) {
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), block, &len, md_of(algorithm), nullptr);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[128];
  for (std::size_t i = 0; i < bs; ++i) pad[i] = block[i] ^ 0x36;
  inner_ = new_ctx(algorithm);
  EVP_DigestUpdate(inner_, pad, bs);
  for (std::size_t i = 0; i < bs; ++i) pad[i] = block[i] ^ 0x5C;
  outer_ = new_ctx(algorithm);
  EVP_DigestUpdate(outer_, pad, bs);
  saved_inner_ = copy_ctx(inner_);
  core::secure_wipe(block, sizeof(block));
  core::secure_wipe(pad, sizeof(pad));
}

Mac::Mac(const Mac& other)
    : algorithm_(other.algorithm_),
      inner_(copy_ctx(other.inner_)),
      outer_(copy_ctx(other.outer_)),
      saved_inner_(copy_ctx(other.saved_inner_)) {}

Mac& Mac::operator=(const Mac& other) {
  if (this == &other) return *this;
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
  EVP_MD_CTX_free(saved_inner_);
  algorithm_ = other.algorithm_;
  inner_ = copy_ctx(other.inner_);
  outer_ = copy_ctx(other.outer_);
  saved_inner_ = copy_ctx(other.saved_inner_);
  return *this;
}

Mac::~Mac() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
  EVP_MD_CTX_free(saved_inner_);
}

std::size_t Mac::tag_size() const noexcept { return out_size(algorithm_); }

void Mac::update(ByteView data) { EVP_DigestUpdate(inner_, data.data(), data.size()); }

void Mac::finalize_raw(std::uint8_t* out) {
  std::uint8_t inner_digest[64];
  unsigned int len = 0;
  EVP_DigestFinal_ex(inner_, inner_digest, &len);
  EVP_MD_CTX* outer = copy_ctx(outer_);
  EVP_DigestUpdate(outer, inner_digest, len);
  unsigned int out_len = 0;
  EVP_DigestFinal_ex(outer, out, &out_len);
  EVP_MD_CTX_free(outer);
  EVP_MD_CTX_copy_ex(inner_, saved_inner_);
  core::secure_wipe(inner_digest, sizeof(inner_digest));
}

Bytes Mac::finalize() {
  Bytes out(tag_size());
  finalize_raw(out.data());
  return out;
}

std::expected<std::array<std::uint8_t, 32>, core::CryptoError> Mac::finalize_sha256() {
  if (algorithm_ != HashAlgorithm::Sha256)
    return std::unexpected(core::CryptoError::unknown_algorithm("MAC", "Expected HmacSha256 for finalize_sha256_array"));
  std::array<std::uint8_t, 32> out{};
  finalize_raw(out.data());
  return out;
}

void Mac::finalize_into(std::uint8_t* out32) { finalize_raw(out32); }

std::expected<Mac, core::CryptoError> hmac_new(std::string_view name, ByteView key) {
  if (name == "HMACSha256" || name == "HmacSha256") return Mac(HashAlgorithm::Sha256, key);
  if (name == "HMACSha1" || name == "HmacSha1") return Mac(HashAlgorithm::Sha1, key);
  if (name == "HMACSha512" || name == "HmacSha512") return Mac(HashAlgorithm::Sha512, key);
  return std::unexpected(core::CryptoError::unknown_algorithm("MAC", name));
}

Bytes mac_finalize(Mac& mac) { return mac.finalize(); }

Mac zero_salt_hmac() {
  // Function-local static: initialised once even when threads race.
  static const Mac kZeroSalt(HashAlgorithm::Sha256, ByteView{});
  return kZeroSalt;
}

}  // namespace ferrule::ferrobase::libsignal::crypto

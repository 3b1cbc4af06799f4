// hash.h - streaming digests and keyed HMACs chosen at run time, and the
// shared HMAC-SHA256 state keyed with the empty salt that every HKDF
// extraction without a salt starts from.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_HASH_H
#define FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_HASH_H

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"

struct evp_md_ctx_st;

namespace ferrule::ferrobase::libsignal::crypto {

using core::Bytes;
using core::ByteView;

enum class HashAlgorithm : std::uint8_t { Sha1, Sha256, Sha512 };

class Digest;
/// SHA-256 digest into a fixed array (resets it); other variants fail ("digest").
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, core::CryptoError> finalize_sha256_array(Digest& digest);

/// A running SHA-1, SHA-256 or SHA-512 digest.
class Digest {
 public:
  explicit Digest(HashAlgorithm algorithm);
  Digest(const Digest& other);
  Digest& operator=(const Digest& other);
  ~Digest();

  void update(ByteView data);
  /// Returns the digest and restarts from the initial state.
  [[nodiscard]] Bytes finalize();
  [[nodiscard]] HashAlgorithm algorithm() const noexcept { return algorithm_; }

 private:
  friend std::expected<std::array<std::uint8_t, 32>, core::CryptoError> finalize_sha256_array(Digest& digest);
  HashAlgorithm algorithm_;
  evp_md_ctx_st* ctx_ = nullptr;
};

/// A keyed HMAC (SHA-256, SHA-1 or SHA-512). After finalize it is keyed and
/// empty again, ready for the next message under the same key.
class Mac {
 public:
  Mac(HashAlgorithm algorithm, ByteView key);
  Mac(const Mac& other);
  Mac& operator=(const Mac& other);
  ~Mac();

  void update(ByteView data);
  void update(std::uint8_t byte) { update(ByteView(&byte, 1)); }
  /// Tag of everything absorbed since the last finalize; 32, 20 or 64 bytes.
  [[nodiscard]] Bytes finalize();
  /// The tag into a fixed array; only for HMAC-SHA-256.
  [[nodiscard]] std::expected<std::array<std::uint8_t, 32>, core::CryptoError> finalize_sha256();
  /// Same as finalize_sha256 on an HMAC-SHA-256 (caller guarantees the variant).
  void finalize_into(std::uint8_t* out32);
  [[nodiscard]] HashAlgorithm algorithm() const noexcept { return algorithm_; }
  [[nodiscard]] std::size_t tag_size() const noexcept;

 private:
  void finalize_raw(std::uint8_t* out);
  HashAlgorithm algorithm_;
  evp_md_ctx_st* inner_ = nullptr;
  evp_md_ctx_st* outer_ = nullptr;
  evp_md_ctx_st* saved_inner_ = nullptr;
};

/// A MAC by algorithm name: "HMACSha256"/"HmacSha256", "HMACSha1"/"HmacSha1",
/// "HMACSha512"/"HmacSha512"; other names fail with UnknownAlgorithm ("MAC").
[[nodiscard]] std::expected<Mac, core::CryptoError> hmac_new(std::string_view name, ByteView key);
/// Tag of the MAC as a new vector; the MAC is reset for the next message.
[[nodiscard]] Bytes mac_finalize(Mac& mac);
/// A copy of the process-wide HMAC-SHA256 state keyed with the empty key.
[[nodiscard]] Mac zero_salt_hmac();

}  // namespace ferrule::ferrobase::libsignal::crypto

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_HASH_H

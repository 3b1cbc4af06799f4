// md5.h - the MD5 digest (RFC 1321) fed in any number of pieces.
//
//   ORVO_TRY(md5, Md5::create());
//   md5.update("0.1.");
//   md5.update("0");
//   ORVO_TRY(digest, std::move(md5).finalize());
//
// MD5 is used only where the protocol names it (the version hash of the
// client payload, the LID/phone-number cache's own keys), never for security.
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_MD5_H
#define FERRULE_FERROBASE_SRC_CRYPTO_MD5_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/crypto/digest_error.h"

struct evp_md_ctx_st;

namespace ferrule::ferrobase::crypto {

/// A running MD5 digest. Movable, not copyable; owned by one task at a time.
class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  /// A fresh digest; fails only when the crypto library cannot provide MD5.
  [[nodiscard]] static std::expected<Md5, DigestError> create();
  /// The digest of `bytes` in one call.
  [[nodiscard]] static std::expected<Digest, DigestError> of(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static std::expected<Digest, DigestError> of(std::string_view text);

  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  /// Feeds more bytes. A failure is kept and reported by finalize().
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  /// The 16-byte digest of everything fed; consumes the state.
  [[nodiscard]] std::expected<Digest, DigestError> finalize() &&;

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  explicit Md5(std::unique_ptr<evp_md_ctx_st, ContextDeleter> context) noexcept;

  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
  bool failed_ = false;
};

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_MD5_H

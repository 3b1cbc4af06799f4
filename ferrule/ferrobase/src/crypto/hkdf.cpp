#include "ferrule/ferrobase/src/crypto/hkdf.h"

#include <array>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace ferrule::ferrobase::crypto {

std::expected<void, HkdfError> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                           std::optional<std::span<const std::uint8_t>> salt,
                                           std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  if (out.size() > kMaxHkdfSha256Output) {
    return std::unexpected(HkdfError{"HKDF output length " + std::to_string(out.size()) + " exceeds " +
                                     std::to_string(kMaxHkdfSha256Output)});
  }
  if (out.empty()) return {};
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  const auto salt_bytes = salt ? *salt : std::span<const std::uint8_t>(kZeroSalt);

  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return std::unexpected(HkdfError{"HKDF is not available"});
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (context == nullptr) return std::unexpected(HkdfError{"HKDF context allocation failed"});

  // OpenSSL wants non-const pointers; it only reads them. An empty key or
  // info still needs a valid pointer.
  static constexpr std::uint8_t kEmpty = 0;
  auto* key_ptr = const_cast<std::uint8_t*>(ikm.empty() ? &kEmpty : ikm.data());
  auto* salt_ptr = const_cast<std::uint8_t*>(salt_bytes.empty() ? &kEmpty : salt_bytes.data());
  auto* info_ptr = const_cast<std::uint8_t*>(info.empty() ? &kEmpty : info.data());
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_ptr, ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_ptr, salt_bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_ptr, info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Derived into a scratch buffer so that a failure leaves `out` untouched.
  std::vector<std::uint8_t> scratch(out.size());
  const int derived = EVP_KDF_derive(context, scratch.data(), scratch.size(), params);
  EVP_KDF_CTX_free(context);
  if (derived != 1) return std::unexpected(HkdfError{"HKDF derivation failed"});
  std::copy(scratch.begin(), scratch.end(), out.begin());
  OPENSSL_cleanse(scratch.data(), scratch.size());
  return {};
}

}  // namespace ferrule::ferrobase::crypto

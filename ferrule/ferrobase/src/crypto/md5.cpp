#include "ferrule/ferrobase/src/crypto/md5.h"

#include <openssl/evp.h>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::crypto {

void Md5::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Md5::Md5(std::unique_ptr<evp_md_ctx_st, ContextDeleter> context) noexcept : context_(std::move(context)) {}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

std::expected<Md5, DigestError> Md5::create() {
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return std::unexpected(DigestError("MD5 is not available from the crypto library"));
  }
  return Md5(std::move(context));
}

void Md5::update(std::span<const std::uint8_t> bytes) {
  if (failed_ || !context_ || bytes.empty()) return;
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
}

void Md5::update(std::string_view text) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<Md5::Digest, DigestError> Md5::finalize() && {
  if (!context_) return std::unexpected(DigestError("MD5 state used after it was finalized"));
  Digest digest{};
  unsigned int length = 0;
  const bool ok = !failed_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == digest.size();
  context_.reset();
  if (!ok) return std::unexpected(DigestError("MD5 computation failed"));
  return digest;
}

std::expected<Md5::Digest, DigestError> Md5::of(std::span<const std::uint8_t> bytes) {
  ORVO_TRY(md5, create());
  md5.update(bytes);
  return std::move(md5).finalize();
}

std::expected<Md5::Digest, DigestError> Md5::of(std::string_view text) {
  return of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ferrule::ferrobase::crypto

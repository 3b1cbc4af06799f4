#include "ferrule/ferrobase/src/crypto/streaming_sidecar.h"

#include <algorithm>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace ferrule::ferrobase::crypto {

/// One window's HMAC-SHA256 state (OpenSSL's MAC context).
struct StreamingSidecar::Window {
  struct MacDeleter {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
  };
  struct ContextDeleter {
    void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
  };
  std::unique_ptr<EVP_MAC, MacDeleter> mac;
  std::unique_ptr<EVP_MAC_CTX, ContextDeleter> context;

  [[nodiscard]] bool init(std::span<const std::uint8_t> key) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_MAC_init(context.get(), key.data(), key.size(), params) == 1;
  }
};

std::expected<StreamingSidecar, DigestError> StreamingSidecar::create(std::span<const std::uint8_t> key, MacKind kind) {
  auto window = std::make_unique<Window>();
  window->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (window->mac) window->context.reset(EVP_MAC_CTX_new(window->mac.get()));
  if (!window->context || !window->init(key)) {
    return std::unexpected(DigestError("HMAC-SHA256 is not available from the crypto library"));
  }
  return StreamingSidecar(std::vector<std::uint8_t>(key.begin(), key.end()), kind, std::move(window));
}

StreamingSidecar::StreamingSidecar(std::vector<std::uint8_t> key, MacKind kind, std::unique_ptr<Window> window) noexcept
    : key_(std::move(key)), kind_(kind), window_(std::move(window)) {}
StreamingSidecar::StreamingSidecar(StreamingSidecar&&) noexcept = default;
StreamingSidecar& StreamingSidecar::operator=(StreamingSidecar&&) noexcept = default;
StreamingSidecar::~StreamingSidecar() = default;

void StreamingSidecar::record_error(DigestError error) {
  // The first error is the one reported.
  if (!error_) error_ = std::move(error);
}

void StreamingSidecar::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::uint64_t window_end = chunk_start_ + kWindowSize;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), window_end - bytes_fed_));
    const auto piece = bytes.first(take);
    if (EVP_MAC_update(window_->context.get(), piece.data(), piece.size()) != 1) {
      record_error(DigestError("HMAC-SHA256 update failed"));
    }
    // Keep the last 16 bytes fed: the overlap the next window starts with.
    if (piece.size() >= kOverlap) {
      std::copy(piece.end() - kOverlap, piece.end(), last_bytes_.begin());
      last_bytes_len_ = kOverlap;
    } else {
      const std::size_t keep = std::min(kOverlap - piece.size(), last_bytes_len_);
      std::copy(last_bytes_.begin() + (last_bytes_len_ - keep), last_bytes_.begin() + last_bytes_len_,
                last_bytes_.begin());
      std::copy(piece.begin(), piece.end(), last_bytes_.begin() + keep);
      last_bytes_len_ = keep + piece.size();
    }
    bytes_fed_ += take;
    bytes = bytes.subspan(take);
    if (bytes_fed_ == window_end) close_chunk();
  }
}

void StreamingSidecar::restart_window(std::span<const std::uint8_t> overlap) {
  if (!window_->init(key_) || (!overlap.empty() && EVP_MAC_update(window_->context.get(), overlap.data(),
                                                                   overlap.size()) != 1)) {
    record_error(DigestError("HMAC-SHA256 restart failed"));
  }
}

void StreamingSidecar::close_chunk() {
  if (chunk_start_ >= bytes_fed_) return;
  if (kind_ != MacKind::HmacSha256) {
    record_error(DigestError("Expected HmacSha256 for finalize_sha256_array"));
  } else {
    std::array<std::uint8_t, 32> tag{};
    std::size_t length = 0;
    if (EVP_MAC_final(window_->context.get(), tag.data(), &length, tag.size()) != 1 || length != tag.size()) {
      record_error(DigestError("HMAC-SHA256 finalize failed"));
    } else {
      sidecar_.insert(sidecar_.end(), tag.begin(), tag.begin() + kEntrySize);
    }
  }
  chunk_start_ += kChunkSize;
  if (chunk_start_ < bytes_fed_) {
    const std::size_t overlap = static_cast<std::size_t>(std::min<std::uint64_t>(kOverlap, bytes_fed_ - chunk_start_));
    restart_window(std::span(last_bytes_).subspan(last_bytes_len_ - overlap, overlap));
  } else {
    restart_window({});
  }
}

std::expected<std::vector<std::uint8_t>, DigestError> StreamingSidecar::finish() && {
  // A stream that ends less than 16 bytes into a chunk has that chunk's
  // bytes inside the previous, still open window: closing once would leave
  // the last chunk without its entry. Close until every chunk has one.
  while (chunk_start_ < bytes_fed_) close_chunk();
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(sidecar_);
}

}  // namespace ferrule::ferrobase::crypto

#include "ferrule/src/client/iq_ops/media_verify_job.h"

#include <span>
#include <utility>

#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/src/client/iq_ops/one_shot_job.h"

namespace ferrule::client::iq_ops {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

namespace {

std::optional<std::span<const std::uint8_t>> digest_view(const std::optional<MediaBytes>& digest) {
  if (!digest) return std::nullopt;
  return std::span<const std::uint8_t>(*digest);
}

}  // namespace

std::expected<MediaBytes, GeneralError> verify_or_decrypt(MediaBytes bytes, const MediaKeyDescription& key,
                                                          const std::optional<MediaBytes>& file_enc_sha256,
                                                          const std::optional<MediaBytes>& file_sha256) {
  if (const auto* plain = std::get_if<NoMediaKey>(&key)) {
    auto checked = ferrule::ferrobase::download::verify_plaintext_sha256(bytes, plain->expected_sha256);
    if (!checked) return std::unexpected(std::move(checked).error());
    return bytes;
  }
  const auto& keyed = std::get<WithMediaKey>(key);
  auto decrypted = ferrule::ferrobase::download::verify_and_decrypt(bytes, keyed.media_key, keyed.media_type,
                                                                    digest_view(file_enc_sha256),
                                                                    digest_view(file_sha256));
  if (!decrypted) return std::unexpected(GeneralError::from(std::move(decrypted).error()));
  return bytes;
}

Task<std::expected<MediaBytes, GeneralError>> verify_media(
    std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, MediaBytes bytes, MediaKeyDescription key,
    std::optional<MediaBytes> file_enc_sha256, std::optional<MediaBytes> file_sha256) {
  // A named job: GCC 12 mishandles lambda temporaries inside co_await.
  auto verify_job = [bytes = std::move(bytes), key = std::move(key), enc = std::move(file_enc_sha256),
                     sha = std::move(file_sha256)]() mutable {
    return verify_or_decrypt(std::move(bytes), key, enc, sha);
  };
  auto waiting = run_one_shot(std::move(runtime), std::move(verify_job));
  auto delivered = co_await std::move(waiting);
  if (!delivered) co_return std::unexpected(GeneralError::from(delivered.error()));
  co_return std::move(*delivered);
}

}  // namespace ferrule::client::iq_ops

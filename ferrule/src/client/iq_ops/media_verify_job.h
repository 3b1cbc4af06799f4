// media_verify_job.h - the verification (and, with a media key, the
// decryption) of downloaded media, run on the runtime's blocking pool.
//
//   auto plain = co_await iq_ops::verify_media(runtime, std::move(bytes),
//                                              WithMediaKey{key, media_type}, enc_sha256, sha256);
//
// Hashing and decrypting a large download never run on the client's own
// tasks. The job owns the bytes and the digests and hands back the
// resulting bytes or the verification's error unchanged.
#ifndef FERRULE_SRC_CLIENT_IQ_OPS_MEDIA_VERIFY_JOB_H
#define FERRULE_SRC_CLIENT_IQ_OPS_MEDIA_VERIFY_JOB_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client::iq_ops {

using MediaBytes = std::vector<std::uint8_t>;

/// Media sent without encryption: only the plaintext's SHA-256 is checked.
struct NoMediaKey {
  MediaBytes expected_sha256;
};
/// Encrypted media: the media key and the media type that expands it.
struct WithMediaKey {
  MediaBytes media_key;
  std::uint8_t media_type = 0;
};
using MediaKeyDescription = std::variant<NoMediaKey, WithMediaKey>;

/// Checks (and decrypts) `bytes`: without a media key, the plaintext's
/// SHA-256 against the description's digest; with one, the MAC, the two
/// optional digests (of the download and of the plaintext) and the
/// decryption. The resulting bytes, or the check's error.
[[nodiscard]] std::expected<MediaBytes, ferrule::ferrobase::support::GeneralError> verify_or_decrypt(
    MediaBytes bytes, const MediaKeyDescription& key, const std::optional<MediaBytes>& file_enc_sha256,
    const std::optional<MediaBytes>& file_sha256);

/// verify_or_decrypt as a one-shot job on the blocking pool. A job that
/// never delivers fails with "blocking task failed to complete (closure
/// panic or runtime shutdown)".
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<MediaBytes, ferrule::ferrobase::support::GeneralError>>
verify_media(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, MediaBytes bytes,
             MediaKeyDescription key, std::optional<MediaBytes> file_enc_sha256, std::optional<MediaBytes> file_sha256);

}  // namespace ferrule::client::iq_ops

#endif  // FERRULE_SRC_CLIENT_IQ_OPS_MEDIA_VERIFY_JOB_H

// media_retry.h - reading the answer to a media re-upload request.
#ifndef FERRULE_FERROSCHEMA_SRC_MEDIA_RETRY_H
#define FERRULE_FERROSCHEMA_SRC_MEDIA_RETRY_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ferrule::ferroschema {

/// What the phone answered to a media re-upload request.
struct MediaRetryOutcome {
  enum class Kind : std::uint8_t {
    general_error,  ///< result absent or 0
    success,        ///< the media was uploaded again; `direct_path` is its new path
    result_2,
    result_3,
  };
  Kind kind = Kind::general_error;
  std::string direct_path;
};

/// Decodes the decrypted body of a media-retry notification and checks it
/// against the id of the message whose media was requested. Fails with
/// "protobuf decode failed: <error>", "stanza ID mismatch: expected <id>, got
/// <id>" or "SUCCESS result but no directPath" ("out of memory" when an
/// allocation failed; nothing is thrown).
[[nodiscard]] std::expected<MediaRetryOutcome, std::string> read_media_retry_notification(
    std::span<const std::uint8_t> body, std::string_view expected_stanza_id) noexcept;

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_MEDIA_RETRY_H

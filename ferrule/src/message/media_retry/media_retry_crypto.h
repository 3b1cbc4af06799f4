// media_retry_crypto.h - asking the phone to upload a message's media again,
// and reading its answer. Both directions are sealed with AES-256-GCM under
// HKDF-SHA256(media key, no salt, "ZaravUzu Media Retry Notification", 32),
// so only holders of the media key can read them.
//
//   ORVO_TRY(sealed, media_retry::encrypt_request(media_key, message_id));
//   Node receipt = media_retry::build_receipt(to, message_id, chat, from_me, participant, sealed);
//   ... send it; later, for the "mediaretry" notification with that id:
//   ORVO_TRY(result, media_retry::parse_notification(notification, media_key));
//
// The request's associated data is the message id; the answer's is the
// notification's "id". The server's refusal codes are results, not errors.
#ifndef FERRULE_SRC_MESSAGE_MEDIA_RETRY_MEDIA_RETRY_CRYPTO_H
#define FERRULE_SRC_MESSAGE_MEDIA_RETRY_MEDIA_RETRY_CRYPTO_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::message::media_retry {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The info of the key derivation, byte for byte.
inline constexpr std::string_view kMediaRetryInfo = "ZaravUzu Media Retry Notification";
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;

/// A sealed re-upload request: ciphertext and tag, and its IV.
struct SealedRequest {
  Bytes payload;
  std::array<std::uint8_t, kIvSize> iv{};
};

/// What the phone answered.
struct MediaRetryResult {
  enum class Kind : std::uint8_t {
    Success,      ///< `direct_path` is the new download path
    Failed,       ///< result 0 or absent, or an error code other than 2 and 3
    FailedCode2,  ///< result or error code 2
    FailedCode3,  ///< result or error code 3
  };
  Kind kind = Kind::Failed;
  std::string direct_path;
  friend bool operator==(const MediaRetryResult&, const MediaRetryResult&) = default;
};

/// The 32-byte retry key of `media_key` (any length).
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, std::string> derive_retry_key(ByteView media_key);

/// The plaintext of a request: field 1 = the message id.
[[nodiscard]] Bytes encode_request(std::string_view message_id);

/// Seals a request for `message_id` under a fresh random IV.
[[nodiscard]] std::expected<SealedRequest, std::string> encrypt_request(ByteView media_key,
                                                                        std::string_view message_id);
/// Seals under the given IV. Reusing an IV under one key breaks the cipher:
/// only fixed test vectors call this.
[[nodiscard]] std::expected<SealedRequest, std::string> encrypt_request_with_iv(
    ByteView media_key, std::string_view message_id, const std::array<std::uint8_t, kIvSize>& iv);

/// The receipt that carries a request:
/// <receipt type="server-error" to=.. id=..><encrypt><enc_p/><enc_iv/></encrypt>
/// <rmr jid=.. from_me="true|false" [participant=..]/></receipt>.
[[nodiscard]] ferrobase::binary::Node build_receipt(const ferrobase::binary::Jid& to,
                                                    std::string_view message_id,
                                                    const ferrobase::binary::Jid& chat, bool from_me,
                                                    const std::optional<ferrobase::binary::Jid>& participant,
                                                    const SealedRequest& sealed);

/// Opens an answer. "Invalid IV length" for an IV of another length than
/// 12; "AES-GCM decrypt failed: {}" for a tag mismatch or an input shorter
/// than the tag.
[[nodiscard]] std::expected<Bytes, std::string> decrypt_notification(ByteView media_key,
                                                                     ByteView associated_data, ByteView iv,
                                                                     ByteView ciphertext);

/// Reads a "mediaretry" notification: an <error code=..> child decides
/// without decrypting; otherwise the <encrypt> child is opened and its
/// payload decoded and checked against the notification's "id".
[[nodiscard]] std::expected<MediaRetryResult, std::string> parse_notification(
    const ferrobase::binary::Node& notification, ByteView media_key);

/// The "code" text of an <error> child as a result: "2" and "3" (a leading
/// "+" allowed) are their codes; anything else, or no code, is Failed.
[[nodiscard]] MediaRetryResult::Kind result_of_error_code(
    const std::optional<std::string_view>& code) noexcept;

}  // namespace ferrule::message::media_retry

#endif  // FERRULE_SRC_MESSAGE_MEDIA_RETRY_MEDIA_RETRY_CRYPTO_H

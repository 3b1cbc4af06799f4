// entry_points.h - the decode and encode entries of the protocol's records.
//
// Every decode entry clears the record it is given, decodes the whole input
// with the checked decoder and, on an error, leaves the record cleared: no
// partly decoded record reaches a caller. Records that hold lists of strings
// or records decode with the full allowance (depth 100 and the 32 MiB element
// budget); small records without such lists decode with the depth alone.
//
// Encode entries write the protocol's order (ascending field numbers) into an
// output sized exactly once.
#ifndef FERRULE_FERROSCHEMA_SRC_ENTRY_POINTS_H
#define FERRULE_FERROSCHEMA_SRC_ENTRY_POINTS_H

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::ferroschema {

class ADVDeviceIdentity;
class ADVHmacContainer;
class ADVSignedDeviceIdentity;
class AppStateSyncKeyFingerprint;
class ClientProps;
class Conversation;
class EventAnswer;
class HistorySync;
class HistorySyncConfig;
class HistorySyncMessage;
class KeyIndexList;
class LidMigrationMappingPayload;
class MediaReuploadRequest;
class MediaRetryNotification;
class MessageContextInfo;
class MessageSecretEnvelope;
class ReactionMessage;
class SignedDetails;
class StickerMetadata;
class SyncdBlobReference;
class SyncdMutations;
class SyncdPatch;
class SyncdSnapshot;
class SyncdSnapshotRecovery;
class VerifiedNameDetails;
class WebMessageInfo;

using Bytes = std::span<const std::uint8_t>;
using DecodeResult = std::expected<void, DecodeError>;

/// Depth 100 and no element budget: the allowance of the small records.
inline constexpr DecodeLimits kDepthOnly{100, std::numeric_limits<std::uint64_t>::max()};
/// Depth 100 and the 32 MiB element budget.
inline constexpr DecodeLimits kFullLimits{};

// ---- full allowance
[[nodiscard]] DecodeResult decode_history_sync(Bytes bytes, HistorySync& out);
/// Resets `out` (keeping the capacity of its lists) and decodes one
/// conversation into it, so one record serves a whole history-sync payload.
[[nodiscard]] DecodeResult decode_history_sync_conversation_into(Bytes bytes, Conversation& out);
[[nodiscard]] DecodeResult decode_history_sync_message_entry(Bytes bytes, HistorySyncMessage& out);
[[nodiscard]] DecodeResult decode_message_context_info(Bytes bytes, MessageContextInfo& out);
[[nodiscard]] DecodeResult decode_web_message_info(Bytes bytes, WebMessageInfo& out);
[[nodiscard]] DecodeResult decode_syncd_patch(Bytes bytes, SyncdPatch& out);
[[nodiscard]] DecodeResult decode_syncd_snapshot(Bytes bytes, SyncdSnapshot& out);
[[nodiscard]] DecodeResult decode_syncd_mutations(Bytes bytes, SyncdMutations& out);
[[nodiscard]] DecodeResult decode_syncd_snapshot_recovery(Bytes bytes, SyncdSnapshotRecovery& out);
[[nodiscard]] DecodeResult decode_lid_migration_mapping_payload(Bytes bytes, LidMigrationMappingPayload& out);
[[nodiscard]] DecodeResult decode_verified_name_details(Bytes bytes, VerifiedNameDetails& out);

// ---- depth only
/// The snapshot reference of a sync response.
[[nodiscard]] DecodeResult decode_syncd_snapshot_ref(Bytes bytes, SyncdBlobReference& out);
[[nodiscard]] DecodeResult decode_app_state_sync_key_fingerprint(Bytes bytes,
                                                                 AppStateSyncKeyFingerprint& out);
[[nodiscard]] DecodeResult decode_reaction_message(Bytes bytes, ReactionMessage& out);
[[nodiscard]] DecodeResult decode_event_answer(Bytes bytes, EventAnswer& out);
[[nodiscard]] DecodeResult decode_adv_hmac_container(Bytes bytes, ADVHmacContainer& out);
[[nodiscard]] DecodeResult decode_adv_signed_device_identity(Bytes bytes, ADVSignedDeviceIdentity& out);
[[nodiscard]] DecodeResult decode_adv_device_identity(Bytes bytes, ADVDeviceIdentity& out);
[[nodiscard]] DecodeResult decode_client_props(Bytes bytes, ClientProps& out);
[[nodiscard]] DecodeResult decode_signed_details(Bytes bytes, SignedDetails& out);
[[nodiscard]] DecodeResult decode_key_index_list(Bytes bytes, KeyIndexList& out);
[[nodiscard]] DecodeResult decode_message_secret_envelope(Bytes bytes, MessageSecretEnvelope& out);
[[nodiscard]] DecodeResult decode_media_retry_notification(Bytes bytes, MediaRetryNotification& out);

// ---- encoding
/// The text of an encode refused because its output would pass 2 GiB.
inline constexpr std::string_view kEncodeTooLarge =
    "message encoded size exceeds the 2 GiB protobuf limit (the try_* variant of this method returns this as "
    "an "
    "error instead)";

/// An app-state patch as sent in a sync request; fails (with `kEncodeTooLarge`)
/// only when the patch would encode to more than 2,147,483,647 bytes.
[[nodiscard]] std::expected<std::string, std::string> encode_syncd_patch(const SyncdPatch& patch);
[[nodiscard]] std::string encode_adv_signed_device_identity(const ADVSignedDeviceIdentity& identity);
[[nodiscard]] std::string encode_media_reupload_request(const MediaReuploadRequest& request);
[[nodiscard]] std::string encode_event_answer(const EventAnswer& answer);
[[nodiscard]] std::string encode_reaction_message(const ReactionMessage& reaction);
[[nodiscard]] std::string encode_app_state_sync_key_fingerprint(
    const AppStateSyncKeyFingerprint& fingerprint);
[[nodiscard]] std::string encode_history_sync_config(const HistorySyncConfig& config);
[[nodiscard]] std::string encode_message_context_info(const MessageContextInfo& info);
[[nodiscard]] std::string encode_sticker_metadata(const StickerMetadata& sticker);

// ---- helpers
/// The stub kind of a stored message for a wire number: 0 to 228 and 230 are
/// kinds, 229 and every larger number are not.
[[nodiscard]] std::optional<std::uint32_t> message_stub_type_from_number(std::uint32_t number);

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_ENTRY_POINTS_H

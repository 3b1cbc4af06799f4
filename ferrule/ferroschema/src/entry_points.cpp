#include "ferrule/ferroschema/src/entry_points.h"

#include <array>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferroschema {

DecodeResult decode_history_sync(Bytes bytes, HistorySync& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_history_sync_conversation_into(Bytes bytes, Conversation& out) {
  // Clear() keeps the allocated capacity of the record's lists and strings.
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_history_sync_message_entry(Bytes bytes, HistorySyncMessage& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_message_context_info(Bytes bytes, MessageContextInfo& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_web_message_info(Bytes bytes, WebMessageInfo& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_syncd_patch(Bytes bytes, SyncdPatch& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_syncd_snapshot(Bytes bytes, SyncdSnapshot& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_syncd_mutations(Bytes bytes, SyncdMutations& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_syncd_snapshot_recovery(Bytes bytes, SyncdSnapshotRecovery& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_lid_migration_mapping_payload(Bytes bytes, LidMigrationMappingPayload& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_verified_name_details(Bytes bytes, VerifiedNameDetails& out) {
  return decode_checked(bytes, out, kFullLimits);
}

DecodeResult decode_syncd_snapshot_ref(Bytes bytes, SyncdBlobReference& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_app_state_sync_key_fingerprint(Bytes bytes, AppStateSyncKeyFingerprint& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_reaction_message(Bytes bytes, ReactionMessage& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_event_answer(Bytes bytes, EventAnswer& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_adv_hmac_container(Bytes bytes, ADVHmacContainer& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_adv_signed_device_identity(Bytes bytes, ADVSignedDeviceIdentity& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_adv_device_identity(Bytes bytes, ADVDeviceIdentity& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_client_props(Bytes bytes, ClientProps& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_signed_details(Bytes bytes, SignedDetails& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_key_index_list(Bytes bytes, KeyIndexList& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_message_secret_envelope(Bytes bytes, MessageSecretEnvelope& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

DecodeResult decode_media_retry_notification(Bytes bytes, MediaRetryNotification& out) {
  return decode_checked(bytes, out, kDepthOnly);
}

std::expected<std::string, std::string> encode_syncd_patch(const SyncdPatch& patch) {
  // The size pass runs once and is checked against the limit before the
  // output (of exactly that size) is written.
  auto encoded = try_encode_ordered(patch);
  if (!encoded) return std::unexpected(std::string(kEncodeTooLarge));
  return std::move(*encoded);
}

std::string encode_adv_signed_device_identity(const ADVSignedDeviceIdentity& identity) {
  return encode_ordered(identity);
}

std::string encode_media_reupload_request(const MediaReuploadRequest& request) {
  return encode_ordered(request);
}

std::string encode_event_answer(const EventAnswer& answer) {
  return encode_ordered(answer);
}

std::string encode_reaction_message(const ReactionMessage& reaction) {
  return encode_ordered(reaction);
}

std::string encode_app_state_sync_key_fingerprint(const AppStateSyncKeyFingerprint& fingerprint) {
  return encode_ordered(fingerprint);
}

std::string encode_history_sync_config(const HistorySyncConfig& config) {
  return encode_ordered(config);
}

std::string encode_message_context_info(const MessageContextInfo& info) {
  return encode_ordered(info);
}

std::string encode_sticker_metadata(const StickerMetadata& sticker) {
  return encode_ordered(sticker);
}

std::optional<std::uint32_t> message_stub_type_from_number(std::uint32_t number) {
  if (number > 230 || number == 229) return std::nullopt;
  return number;
}

}  // namespace ferrule::ferroschema

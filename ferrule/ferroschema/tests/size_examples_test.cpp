// Encoded sizes of sample records: protobuf's own size pass (ByteSizeLong) is
// the size function of every record, and the ordered encoder must agree with it.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include <memory>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/bot.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferroschema {
namespace {

struct SizeCase {
  const char* type;  ///< full name without the package
  const char* text;  ///< the value in protobuf text format
  std::size_t size;
};

// Values and sizes as the schema's size rules give them: tags of one byte up
// to field 15 and two bytes from 16, a present empty string or record costs its
// tag and one length byte, negative int32/int64 values take ten bytes.
const SizeCase kCases[] = {
    // top-level message
    {"Message", "", 0},
    {"Message", "conversation: ''", 2},
    {"Message", "view_once_message {}", 3},
    {"Message", "sender_key_distribution_message {}", 2},
    {"Message", "view_once_message { message { conversation: 'ab' } }", 9},
    {"Message", "chat { display_name: '' id: '' }", 6},
    // context info
    {"ContextInfo", "", 0},
    {"ContextInfo", "stanza_id: ''", 2},
    {"ContextInfo", "is_forwarded: false", 3},
    {"ContextInfo", "ephemeral_setting_timestamp: -1", 12},
    {"ContextInfo", "conversion_delay_seconds: 4294967295", 7},
    {"ContextInfo", "mentioned_jid: 'a' mentioned_jid: ''", 5},
    {"ContextInfo", "quoted_message {}", 2},
    {"ContextInfo", "group_mentions {} group_mentions {}", 6},
    // message context info
    {"MessageContextInfo", "padding_bytes: ''", 2},
    {"MessageContextInfo", "device_list_metadata_version: -1", 11},
    {"MessageContextInfo", "limit_sharing {} limit_sharing_v2 {}", 4},
    {"DeviceListMetadata", "sender_key_indexes: [0, 300]", 5},
    {"DeviceListMetadata", "", 0},
    // records of the context
    {"ForwardedNewsletterMessageInfo", "server_message_id: -5", 11},
    {"AiProvenance", "c2_pa_metadata { created_with_gen_ai: true edited_with_gen_ai: true }", 6},
    {"FaceImages", "media_key_timestamp: -1", 11},
    // protocol message
    {"ProtocolMessage", "type: REVOKE", 2},
    {"ProtocolMessage", "key {}", 2},
    {"ProtocolMessage", "edited_message {}", 2},
    {"ProtocolMessage", "peer_data_operation_request_message {}", 3},
    {"ProtocolMessage", "after_read_duration: 4294967295", 7},
    // history sync notification and app-state keys
    {"HistorySyncNotification", "sync_type: INITIAL_BOOTSTRAP", 2},
    {"HistorySyncNotification", "oldest_msg_in_chunk_timestamp_sec: -1", 11},
    {"AppStateSyncKeyFingerprint", "device_indexes: [0, 128]", 5},
    {"AppStateSyncKeyFingerprint", "", 0},
    {"AppStateSyncKeyFingerprint", "raw_id: 4294967295", 6},
    {"AppStateSyncKeyShare", "keys { key_id {} }", 4},
    // history sync configuration
    {"HistorySyncConfig", "support_newsletter: false", 3},
    {"HistorySyncConfig", "full_sync_days_limit: 4294967295", 6},
    // bot metadata
    {"BotMetadata", "", 0},
    {"BotMetadata", "internal_metadata: ''", 3},
    {"BotMetadata", "capability_metadata { capabilities: [0, 69] }", 6},
    {"BotMetadata", "bot_mode_selection_metadata { override_mode: [300] }", 6},
    // status attribution and question replies
    {"StatusAttribution", "music {}", 2},
    {"StatusAttribution", "status_reshare { metadata {} }", 4},
    {"QuestionReplyQuotedMessage", "server_question_id: 0", 2},
    // peer data operations
    {"PeerDataOperationRequestMessage", "peer_data_operation_request_type: UPLOAD_STICKER", 2},
    {"StickerMessage", "png_thumbnail: ''", 3},
    {"StickerMessage", "premium: -1", 12},
    {"StickerMessage", "height: 4294967295", 6},
    // app-state patch
    {"SyncdPatch", "", 0},
    {"SyncdPatch", "version { version: 0 }", 4},
    {"SyncdPatch", "mutations { record {} }", 4},
    {"StickerMetadata", "is_lottie: false", 2},
    {"StickerMetadata", "last_used: -1", 11},
    {"StickerMetadata", "weight: 0", 5},
};

TEST(SizeExamplesTest, ByteSizeLongMatchesTheSizeRules) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " { " + c.text + " }");
    const auto* descriptor = pool->FindMessageTypeByName(std::string("ferrule.ferroschema.") + c.type);
    ASSERT_NE(descriptor, nullptr);
    std::unique_ptr<google::protobuf::Message> message(factory->GetPrototype(descriptor)->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, message.get()));
    EXPECT_EQ(message->ByteSizeLong(), c.size);
    EXPECT_EQ(encoded_len(*message), c.size);
    EXPECT_EQ(encode_ordered(*message).size(), c.size);
  }
}

}  // namespace
}  // namespace ferrule::ferroschema

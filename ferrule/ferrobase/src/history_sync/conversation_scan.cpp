#include "ferrule/ferrobase/src/history_sync/detail/conversation_scan.h"

#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/jid_view.h"
#include "ferrule/ferrobase/src/history_sync/decoded_message_rules.h"
#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"
#include "ferrule/ferrobase/src/history_sync/message_summary.h"
#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::ferrobase::history_sync::detail {

namespace {

using binary::JidServer;

// Conversation fields the scan reads.
constexpr std::uint32_t kChatId = 1;
constexpr std::uint32_t kMessage = 2;
constexpr std::uint32_t kToken = 21;
constexpr std::uint32_t kTokenTimestamp = 22;
constexpr std::uint32_t kTokenSenderTimestamp = 28;
constexpr std::uint32_t kPnJid = 39;
constexpr std::uint32_t kLidJid = 42;

// What one conversation told, views into its bytes.
struct ConversationFields {
  std::optional<std::string_view> chat_id;
  ByteView token;
  std::optional<std::uint64_t> token_timestamp;
  std::optional<std::uint64_t> sender_timestamp;
  std::optional<std::string_view> pn_jid;
  std::optional<std::string_view> lid_jid;
};

bool is_pn_server(JidServer server) { return server == JidServer::Pn || server == JidServer::Hosted; }
bool is_lid_server(JidServer server) { return server == JidServer::Lid || server == JidServer::HostedLid; }

// Whether a chat may carry a trusted-contact token: not a group, newsletter
// or bot chat (a chat id that is no JID counts as eligible).
bool token_eligible(const std::optional<JidServer>& chat) {
  if (!chat) return true;
  return *chat != JidServer::Group && *chat != JidServer::Newsletter && *chat != JidServer::Bot;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

ConversationScanner::ConversationScanner(HistoryMsgSecretSink& sink, HistorySyncSummary& summary,
                                         const ScanLimits& limits)
    : sink_(sink), summary_(summary), limits_(limits) {}

ConversationScanner::~ConversationScanner() = default;

void ConversationScanner::add_message(ByteView message, std::string_view chat_id) {
  MessageSummary summary = summarize_message(message);
  std::optional<HistoryMessageInfo> info;
  if (summary.kind == MessageSummary::Kind::Found) {
    info = summary.info;
  } else if (summary.kind == MessageSummary::Kind::NeedsFullDecode) {
    if (!decoded_) decoded_ = std::make_unique<ferroschema::HistorySyncMessage>();
    if (!ferroschema::decode_history_sync_message_entry(message, *decoded_)) return;
    info = summarize_decoded(*decoded_);
  }
  if (!info) return;
  info->chat_id = chat_id;
  message_entries_ = saturating_add(message_entries_, sink_.add(*info));
}

void ConversationScanner::scan(ByteView conversation) {
  ConversationFields fields;
  WireCursor cursor(conversation);
  WireField field;
  while (true) {
    const WireStep step = cursor.next(field);
    if (step != WireStep::Field) {
      warn_if_unknown_wire_type(step, field);
      break;  // the end, or a malformed field that ends this conversation
    }
    const bool is_len = field.wire_type == kWireLen;
    const bool is_varint = field.wire_type == kWireVarint;
    if (field.number == kChatId && is_len) {
      const auto text = utf8_text(field.value);
      if (!text) return;  // an id that is not text abandons the conversation
      fields.chat_id = *text;
    } else if (field.number == kMessage && is_len) {
      if (fields.chat_id && !fields.chat_id->empty()) add_message(field.value, *fields.chat_id);
    } else if (field.number == kToken && is_len) {
      fields.token = field.value;
    } else if (field.number == kTokenTimestamp && is_varint) {
      fields.token_timestamp = field.varint;
    } else if (field.number == kTokenSenderTimestamp && is_varint) {
      fields.sender_timestamp = field.varint;
    } else if ((field.number == kPnJid || field.number == kLidJid) && is_len) {
      if (const auto text = utf8_text(field.value)) (field.number == kPnJid ? fields.pn_jid : fields.lid_jid) = *text;
    }
  }

  const std::string_view chat_id = fields.chat_id.value_or(std::string_view());
  const std::optional<JidServer> chat = binary::jid::parse_view(chat_id).server;
  if (!fields.pn_jid && chat && is_pn_server(*chat)) fields.pn_jid = chat_id;
  if (!fields.lid_jid && chat && is_lid_server(*chat)) fields.lid_jid = chat_id;
  if (fields.pn_jid && fields.lid_jid) {
    if (auto entry = lid_pn_entry_from_jids(*fields.pn_jid, *fields.lid_jid, true)) {
      if (summary_.lid_pn_mappings.size() < limits_.max_lid_pn_mappings) {
        summary_.lid_pn_mappings.push_back(std::move(*entry));
      } else {
        ++summary_.dropped_entries;
      }
    }
  }
  if (chat_id.empty() || fields.token.empty() || !token_eligible(chat) || !fields.token_timestamp) return;
  if (summary_.tc_tokens.size() >= limits_.max_tc_tokens) {
    ++summary_.dropped_entries;
    return;
  }
  summary_.tc_tokens.push_back(HistoryTcToken{
      .jid = std::string(chat_id),
      .token = binary::Bytes(fields.token.begin(), fields.token.end()),
      .token_timestamp = *fields.token_timestamp,
      .sender_timestamp = fields.sender_timestamp,
  });
}

}  // namespace ferrule::ferrobase::history_sync::detail

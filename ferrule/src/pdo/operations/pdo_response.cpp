#include "ferrule/src/pdo/operations/pdo_response.h"

#include <chrono>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/pdo/operations/pdo_request.h"
#include "ferrule/src/pdo/operations/placeholder_resend.h"
#include "ferrule/src/pdo/operations/snapshot_recovery.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pdo::operations {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferroschema::PeerDataOperationResult;
using ferrule::message::MessageInfo;

const auto& response_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kPdoLogTarget);
  return logger;
}

std::expected<Jid, GeneralError> parse_jid(const std::string& text) {
  auto parsed = Jid::parse(text);
  if (!parsed) return std::unexpected(GeneralError::msg(parsed.error().message()));
  return std::move(*parsed);
}

/// Bare forms equal: user, server and integrator.
bool same_bare(const Jid& a, const Jid& b) noexcept {
  return a.user == b.user && a.server == b.server && a.integrator == b.integrator;
}

/// Whether a pending entry may stand for the answer's message.
bool entry_matches(const ferrule::ferroschema::MessageKey& key, const MessageInfo& stored) {
  if (key.from_me() != stored.source.is_from_me) return false;
  if (!key.has_participant()) return true;
  const auto participant = Jid::parse(key.participant());
  if (!participant) return false;
  if (same_bare(participant->to_bare(), stored.source.sender.to_bare())) return true;
  return stored.source.peer && same_bare(participant->to_bare(), stored.source.peer->to_bare());
}

std::optional<Jid> own_pn_of(const ferrule::client::Client& client) {
  if (const auto& persistence = client.persistence()) {
    if (const auto device = persistence->device_snapshot()) return device->pn;
  }
  return std::nullopt;
}

/// Takes the pending request of (id, chat), or of (id, the chat's other
/// addressing form) for a chat outside the group server.
Task<std::shared_ptr<ferrule::cache::PeerDataRequest>> take_pending(const ferrule::pdo::ClientPtr& client,
                                                                    const std::string& id, const Jid& chat) {
  const auto caches = client->caches();
  if (!caches) co_return nullptr;
  // The cache's operations hold their key by reference until awaited.
  const std::string first_key = pending_key(id, chat);
  auto taking = caches->pdo_requests.take(first_key);
  auto taken = co_await std::move(taking);
  if (taken) co_return std::move(*taken);
  if (chat.server == JidServer::Group) co_return nullptr;
  auto finding = ferrule::send::sent_messages::cached_counterpart_jid(*client, chat);
  const auto counterpart = co_await std::move(finding);
  if (!counterpart) co_return nullptr;
  const std::string second_key = pending_key(id, *counterpart);
  auto second = caches->pdo_requests.take(second_key);
  auto other = co_await std::move(second);
  co_return other ? std::move(*other) : nullptr;
}

Task<void> handle_placeholder(const ferrule::pdo::ClientPtr& client, const ferrule::pdo::PdoState& state,
                              const ferrule::ferroschema::PlaceholderMessageResendResponse& result,
                              const std::string& request_id) {
  // 3./4. The returned record.
  if (!result.has_web_message_info_bytes()) {
    response_log()->warn("PDO placeholder response missing webMessageInfoBytes");
    co_return;
  }
  const auto& raw = result.web_message_info_bytes();
  ferrule::ferroschema::WebMessageInfo record;
  const auto decoded = ferrule::ferroschema::decode_web_message_info(
      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), record);
  if (!decoded) {
    response_log()->warn("Failed to decode WebMessageInfo from PDO response: {}", decoded.error().message());
    co_return;
  }
  // 5./6. Its key and chat.
  if (!record.has_key()) {
    response_log()->warn("PDO response WebMessageInfo missing key");
    co_return;
  }
  const auto& key = record.key();
  const auto chat = Jid::parse(key.remote_jid());
  if (!chat) {
    response_log()->warn("PDO response has unparseable remote_jid: {}", ferrule::handlers::redacted_jid_text(key.remote_jid()));
    co_return;
  }
  // 7./8. Pair it with the pending request.
  auto taking = take_pending(client, key.id(), *chat);
  auto entry = co_await std::move(taking);
  if (entry && (!entry->info || !entry_matches(key, *entry->info))) entry.reset();
  // 9. The time it took.
  std::int64_t took_ms = 0;
  if (entry) {
    const auto now = client->clock()->now();
    if (now > entry->registered) {
      took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->registered).count();
    }
  }
  response_log()->info("Received PDO placeholder response for message {} (took {}ms)", key.id(), took_ms);
  // 10./11. The message's record.
  ferrule::pdo::InfoPtr info;
  if (entry) {
    info = entry->info;
  } else {
    auto rebuilt = rebuild_message_info(record, own_pn_of(*client), client->clock()->system_now());
    if (!rebuilt) {
      response_log()->warn("Failed to reconstruct MessageInfo from PDO response: {}", rebuilt.error().chain_text());
      co_return;
    }
    info = std::make_shared<const MessageInfo>(std::move(*rebuilt));
  }
  // 12. The message itself.
  if (!record.has_message()) {
    response_log()->info("PDO response WebMessageInfo missing message content");
    co_return;
  }
  // 15./16. Published like a received message: made durable, de-duplicated
  // against what was already handled, then the event and the receipt.
  if (!state.services().publish_recovered) {
    response_log()->warn("PDO-recovered message {} cannot be published in this client; dropping it", info->id);
    co_return;
  }
  response_log()->info("Dispatching PDO-recovered message {} from {} via phone (request_id={})", info->id,
              ferrule::handlers::redacted_jid(info->source.sender), request_id);
  auto message = std::make_shared<const ferrule::ferroschema::Message>(std::move(*record.mutable_message()));
  auto publishing = state.services().publish_recovered(client, std::move(message), std::move(info));
  co_await std::move(publishing);
}

Task<void> handle_snapshot(const ferrule::pdo::ClientPtr& client, const ferrule::pdo::PdoState& state,
                           const ferrule::ferroschema::PeerDataOperationRequestResponseMessage& response,
                           const std::string& request_id) {
  // 17. The first snapshot result with data, else the first one.
  const ferrule::ferroschema::SyncdSnapshotFatalRecoveryResponse* chosen = nullptr;
  for (const auto& result : response.peer_data_operation_result()) {
    if (!result.has_syncd_snapshot_fatal_recovery_response()) continue;
    const auto& candidate = result.syncd_snapshot_fatal_recovery_response();
    if (chosen == nullptr) chosen = &candidate;
    if (!candidate.collection_snapshot().empty()) {
      chosen = &candidate;
      break;
    }
  }
  auto& asks = state.asks();
  // 18. No snapshot result: an ask with this id gets nothing.
  if (chosen == nullptr) {
    auto claiming = asks.claim(request_id);
    const auto claimed = co_await std::move(claiming);
    if (!claimed) co_return;
    auto taking = asks.take(request_id);
    static_cast<void>(co_await std::move(taking));
    response_log()->warn("Snapshot recovery response for {} carries no result; it may be asked for again", *claimed);
    co_return;
  }
  // 19. An empty snapshot.
  if (chosen->collection_snapshot().empty()) {
    auto claiming = asks.claim(request_id);
    const auto claimed = co_await std::move(claiming);
    if (!claimed) {
      response_log()->warn("Ignoring a snapshot recovery with no collection: nothing here is waiting on that ask");
      co_return;
    }
    auto taking = asks.take(request_id);
    static_cast<void>(co_await std::move(taking));
    response_log()->warn("Snapshot recovery response for {} carries no collection; it may be asked for again", *claimed);
    co_return;
  }
  // 20. A snapshot: only for an outstanding ask and within the limit.
  auto claiming = asks.claim(request_id);
  const auto claimed = co_await std::move(claiming);
  if (!claimed) {
    response_log()->warn("Ignoring a snapshot recovery nothing here asked for");
    co_return;
  }
  const bool compressed = chosen->is_compressed();
  const std::size_t limit = compressed ? kMaxCompressedSnapshot : kMaxPlainSnapshot;
  const std::size_t length = chosen->collection_snapshot().size();
  if (length > limit) {
    auto taking = asks.take(request_id);
    static_cast<void>(co_await std::move(taking));
    response_log()->warn("Snapshot recovery for {} is {} bytes on the wire, over the {} this path allows; refusing it", *claimed,
                length, limit);
    co_return;
  }
  const auto& snapshot = chosen->collection_snapshot();
  ferrule::ferrobase::binary::Bytes bytes(snapshot.begin(), snapshot.end());
  client->runtime()->spawn(answer_snapshot_recovery(std::move(bytes), compressed, request_id, *claimed, client,
                                                    client->connection_generation()),
                           "snapshot recovery");
}

}  // namespace

std::expected<MessageInfo, GeneralError> rebuild_message_info(const ferrule::ferroschema::WebMessageInfo& record,
                                                              const std::optional<Jid>& own_pn,
                                                              std::chrono::system_clock::time_point now) {
  if (!record.has_key()) return std::unexpected(GeneralError::msg("WebMessageInfo missing key"));
  const auto& key = record.key();
  if (!key.has_remote_jid()) return std::unexpected(GeneralError::msg("MessageKey missing remoteJid"));
  auto chat = parse_jid(key.remote_jid());
  if (!chat) return std::unexpected(std::move(chat).error());
  std::optional<Jid> participant;
  if (key.has_participant()) {
    auto parsed = parse_jid(key.participant());
    if (!parsed) return std::unexpected(std::move(parsed).error());
    participant = std::move(*parsed);
  }
  MessageInfo info;
  info.source.chat = *chat;
  info.source.is_group = chat->server == JidServer::Group;
  if (participant) {
    info.source.sender = std::move(*participant);
  } else if (key.from_me()) {
    info.source.sender = own_pn ? *own_pn : *chat;
  } else {
    info.source.sender = *chat;
  }
  info.source.is_from_me = key.from_me();
  info.id = key.id();
  if (record.has_field_19()) info.push_name = record.field_19();
  info.timestamp = now;
  if (record.has_message_timestamp()) {
    constexpr std::uint64_t kLatest = 253'402'300'799;  // the last second of year 9999
    if (record.message_timestamp() <= kLatest) {
      info.timestamp = std::chrono::system_clock::time_point(
          std::chrono::seconds(static_cast<std::int64_t>(record.message_timestamp())));
    }
  }
  return info;
}

Task<void> handle_response(ferrule::pdo::ClientPtr client,
                           std::shared_ptr<const ferrule::ferroschema::PeerDataOperationRequestResponseMessage> response,
                           ferrule::pdo::InfoPtr info) {
  if (!client || !response || !info) co_return;
  // 1. Only the primary phone answers.
  if (info->source.sender.device != 0) {
    response_log()->debug("Ignoring PDO response from non-primary device {}", ferrule::handlers::redacted_jid(info->source.sender));
    co_return;
  }
  const auto state = PdoState::installed(*client);
  if (!state) {
    response_log()->warn("Ignoring a PDO response: peer data operations are not available in this client");
    co_return;
  }
  // 2.
  const std::string request_id = response->has_stanza_id() ? response->stanza_id() : std::string();
  response_log()->debug("Received PDO response (request_id={}) with {} results", request_id,
               response->peer_data_operation_result_size());
  // First pass: returned messages, in order.
  for (const auto& result : response->peer_data_operation_result()) {
    if (!result.has_placeholder_message_resend_response()) continue;
    auto handling = handle_placeholder(client, *state, result.placeholder_message_resend_response(), request_id);
    co_await std::move(handling);
  }
  // Second pass: a returned collection.
  auto handling = handle_snapshot(client, *state, *response, request_id);
  co_await std::move(handling);
}

}  // namespace ferrule::pdo::operations

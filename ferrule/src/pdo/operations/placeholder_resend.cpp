#include "ferrule/src/pdo/operations/placeholder_resend.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache_impl.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/pdo/operations/pdo_request.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::pdo::operations {

namespace {

using ferrule::ferrobase::binary::JidServer;

const auto& placeholder_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kPdoLogTarget);
  return logger;
}

bool agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

std::string shown(const Jid& jid) { return ferrule::handlers::redacted_jid(jid); }

/// Takes both registrations of a request back, so the message can be asked
/// for again.
Task<void> forget_request(const ferrule::cache::ClientCaches& caches, const std::string& pending,
                          const ferrule::cache::MessageRef& sent) {
  auto taking = caches.pdo_requests.take(pending);
  static_cast<void>(co_await std::move(taking));
  auto removing = caches.pdo_resends.remove(sent);
  co_await std::move(removing);
}

}  // namespace

Jid request_jid(const ferrule::message::MessageInfo& info) {
  if (!info.source.is_group && info.source.chat.server == JidServer::Lid && info.source.peer) {
    return info.source.peer->to_bare();
  }
  return info.source.chat;
}

std::string pending_key(std::string_view message_id, const Jid& request) {
  std::string key = std::to_string(message_id.size());
  key.push_back(':');
  key.append(message_id);
  key.append(request.to_string());
  return key;
}

bool same_sender(const Jid& a, const Jid& b) noexcept {
  if (a.user != b.user || a.server != b.server || a.device != b.device || a.integrator != b.integrator) return false;
  return agent_ignored(a.server) || a.agent == b.agent;
}

ferrule::ferroschema::PeerDataOperationRequestMessage placeholder_request_record(
    const ferrule::message::MessageInfo& info, const Jid& chat_lid, const std::optional<Jid>& participant_lid) {
  ferrule::ferroschema::PeerDataOperationRequestMessage record;
  record.set_peer_data_operation_request_type(
      ferrule::ferroschema::PeerDataOperationRequestMessage::PLACEHOLDER_MESSAGE_RESEND);
  auto* key = record.add_placeholder_message_resend_request()->mutable_message_key();
  key->set_remote_jid(chat_lid.to_string());
  key->set_from_me(info.source.is_from_me);
  key->set_id(info.id);
  if (participant_lid) key->set_participant(participant_lid->to_string());
  return record;
}

Task<std::expected<void, GeneralError>> send_placeholder_resend(ferrule::pdo::ClientPtr client,
                                                                ferrule::pdo::InfoPtr info) {
  // 3. The primary phone; nothing is registered without it.
  auto primary = primary_jid(*client);
  if (!primary) co_return std::unexpected(std::move(primary).error());
  const auto caches = client->caches();
  if (!caches) co_return std::unexpected(GeneralError::msg("the client has no caches for peer data requests"));

  // 4. The chat and (for someone else's group or broadcast message) the
  // sender in their LID forms.
  auto resolving_chat = ferrule::send::sent_messages::resolve_lid_jid(*client, info->source.chat);
  const Jid chat_lid = co_await std::move(resolving_chat);
  std::optional<Jid> participant_lid;
  if (!info->source.is_from_me &&
      (info->source.is_group || info->source.chat.server == JidServer::Broadcast)) {
    auto resolving_sender = ferrule::send::sent_messages::resolve_lid_jid(*client, info->source.sender);
    participant_lid = co_await std::move(resolving_sender);
  }

  // 5. The keys.
  const ferrule::cache::MessageRef sent_key{info->source.chat, info->id, info->source.sender};
  const std::string pending = pending_key(info->id, request_jid(*info));
  const auto sender_text = shown(info->source.sender);

  // 6. Asked for already (today)? The initialiser runs for one caller only.
  auto looking = caches->pdo_resends.get(sent_key);
  if (auto present = co_await std::move(looking); present) {
    placeholder_log()->debug("PDO request already sent for message {} from {}; not re-requesting", info->id, sender_text);
    co_return std::expected<void, GeneralError>{};
  }
  auto inserted = std::make_shared<bool>(false);
  auto marking = caches->pdo_resends.get_or_init(sent_key, [inserted]() -> Task<ferrule::cache::Seen> {
    *inserted = true;
    co_return ferrule::cache::Seen{};
  });
  static_cast<void>(co_await std::move(marking));
  if (!*inserted) {
    placeholder_log()->debug("PDO request already sent for message {} from {}; not re-requesting", info->id, sender_text);
    co_return std::expected<void, GeneralError>{};
  }

  // 7./8. Register the pending request unless one is pending for the key.
  auto value = std::make_shared<ferrule::cache::PeerDataRequest>(
      ferrule::cache::PeerDataRequest{info, client->clock()->now()});
  auto finding = caches->pdo_requests.get(pending);
  auto found = co_await std::move(finding);
  std::shared_ptr<ferrule::cache::PeerDataRequest> existing;
  if (found) {
    existing = std::move(*found);
  } else {
    auto registered = std::make_shared<bool>(false);
    auto registering = caches->pdo_requests.get_or_init(
        pending, [registered, value]() -> Task<std::shared_ptr<ferrule::cache::PeerDataRequest>> {
          *registered = true;
          co_return value;
        });
    auto stored = co_await std::move(registering);
    if (!*registered) existing = std::move(stored);
  }
  if (existing) {
    if (!existing->info || !same_sender(existing->info->source.sender, info->source.sender)) {
      // Another sender's message holds the key: this one may be asked for
      // once that request is settled.
      auto removing = caches->pdo_resends.remove(sent_key);
      co_await std::move(removing);
    }
    placeholder_log()->debug("PDO request already pending for message {} from {}", info->id, sender_text);
    co_return std::expected<void, GeneralError>{};
  }

  // 9./10. The request.
  auto message = wrap_request(placeholder_request_record(*info, chat_lid, participant_lid));
  placeholder_log()->info("Sending PDO placeholder resend request for message {} from {} in {} to {}", info->id, sender_text,
              shown(info->source.chat), shown(*primary));

  // 11. The session with the primary.
  auto ensuring = ensure_primary_session(client, *primary);
  if (auto ensured = co_await std::move(ensuring); !ensured) {
    auto forgetting = forget_request(*caches, pending, sent_key);
    co_await std::move(forgetting);
    co_return std::unexpected(std::move(ensured).error());
  }

  // 12./13. The send.
  auto sending = send_request(client, *primary, std::move(message));
  auto sent = co_await std::move(sending);
  if (!sent) {
    auto forgetting = forget_request(*caches, pending, sent_key);
    co_await std::move(forgetting);
    placeholder_log()->warn("Failed to send PDO request for message {}: {}", info->id, sent.error().chain_text());
    co_return std::unexpected(std::move(sent).error());
  }
  placeholder_log()->debug("PDO request sent successfully for message {}", info->id);
  co_return std::expected<void, GeneralError>{};
}

Task<bool> request_placeholder_resend(ferrule::pdo::ClientPtr client, ferrule::pdo::InfoPtr info) {
  // 1. Age, whole seconds of wall-clock time.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(client->clock()->system_now().time_since_epoch()).count();
  const auto sent_s = std::chrono::duration_cast<std::chrono::seconds>(info->timestamp.time_since_epoch()).count();
  const auto age = now_ms / 1000 - sent_s;
  if (age > kPlaceholderAgeLimit.count()) {
    placeholder_log()->debug("PDO request skipped for message {} (age {}s exceeds {}s limit)", info->id, age,
                 kPlaceholderAgeLimit.count());
    co_return true;
  }
  // 2.
  auto sending = send_placeholder_resend(client, info);
  auto sent = co_await std::move(sending);
  if (!sent) {
    placeholder_log()->warn("Failed to send PDO request for message {} from {}: {}", info->id, shown(info->source.sender),
                sent.error().chain_text());
    co_return false;
  }
  co_return true;
}

}  // namespace ferrule::pdo::operations

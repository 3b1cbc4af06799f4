#include "ferrule/src/message/receive/decrypt/undecryptable.h"

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache_impl.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/bot_jid.h"
#include "ferrule/src/message/message_source.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::message::receive::decrypt {

using ferrule::retry::RetryReason;
using ferrule::retry::retry_reason_name;

namespace {

std::shared_ptr<spdlog::logger> retry_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::retry");
  return logger;
}

std::string shown(const Jid& jid) { return ferrule::handlers::redacted_jid(jid); }

/// Gives the budget slot back when the task ends, however it ends.
struct BudgetSlot {
  std::shared_ptr<RetryBudget> budget;
  BudgetSlot(const BudgetSlot&) = delete;
  BudgetSlot& operator=(const BudgetSlot&) = delete;
  BudgetSlot(BudgetSlot&& other) noexcept : budget(std::move(other.budget)) {}
  explicit BudgetSlot(std::shared_ptr<RetryBudget> b) : budget(std::move(b)) {}
  ~BudgetSlot() {
    if (budget) budget->give_back();
  }
};

/// A one-to-one message that another device of the account sent (the
/// sender's full address is the account's own, see MessageInfo).
bool is_own_relayed_direct_message(const MessageInfo& info) {
  const Jid& chat = info.source.chat;
  return info.source.is_from_me && info.recipient && !info.source.is_group &&
         chat.server != ferrule::ferrobase::binary::JidServer::Group &&
         chat.server != ferrule::ferrobase::binary::JidServer::Newsletter && !is_status_broadcast(chat) &&
         !ferrule::message::is_bot_jid(info.source.sender) && !ferrule::message::is_bot_jid(chat) && !info.id.empty();
}

Task<void> retry_task(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, RetryRequest request,
                      ferrule::flush_scope::FlushShare share, BudgetSlot slot) {
  const auto& info = *request.info;
  if (is_own_relayed_direct_message(info)) {
    // Sent by another device of the account: only its receipt is due.
    if (hooks->queue_delivery_receipt) hooks->queue_delivery_receipt(client, request.info);
    co_return;
  }
  auto keying = resolved_retry_count_key(client, request.info);
  auto key = co_await std::move(keying);
  auto counting = next_retry_count(client, std::move(key), request.reason);
  const auto count = co_await std::move(counting);
  if (!count) {
    retry_log()->debug("Max retries ({}) reached for message {} from {} [{}]. Requesting PDO fallback.",
                       kMaxRetryAttempts, info.id, shown(info.source.sender), retry_reason_name(request.reason));
  } else {
    if (*count >= 4) {
      retry_log()->warn("High retry count ({}) for message {} in chat {} from {} [{}]", *count, info.id,
                        shown(info.source.chat), shown(info.source.sender), retry_reason_name(request.reason));
    }
    request.count = *count;
    bool sent = false;
    if (hooks->send_retry_receipt) {
      auto sending = hooks->send_retry_receipt(client, request);
      auto result = co_await std::move(sending);
      if (!result) {
        retry_log()->error("Failed to send retry receipt for message {} [{}]: {}", info.id,
                           retry_reason_name(request.reason), result.error().chain_text());
        co_return;
      }
      sent = result->sent;
    }
    if (sent) {
      retry_log()->debug("Sent retry receipt #{} for message {} in chat {} from {} [{}]", *count, info.id,
                         shown(info.source.chat), shown(info.source.sender), retry_reason_name(request.reason));
    }
  }
  if (hooks->send_transport_ack && request.stanza) {
    auto acking = hooks->send_transport_ack(client, request.stanza);
    co_await std::move(acking);
  }
  share.release();
  static_cast<void>(slot);
}

}  // namespace

bool RetryBudget::try_take() noexcept {
  auto current = in_flight_.load();
  while (current < capacity_) {
    if (in_flight_.compare_exchange_weak(current, current + 1)) return true;
  }
  refused_.fetch_add(1);
  return false;
}

void RetryBudget::give_back() noexcept { in_flight_.fetch_sub(1); }

std::string retry_count_key(const Jid& chat, std::string_view id, const Jid& sender) {
  std::string key = chat.to_string();
  key += ':';
  key += id;
  key += ':';
  sender.append_to(key);
  return key;
}

Task<std::string> resolved_retry_count_key(ClientPtr client, InfoPtr info) {
  auto chat_lookup = ferrule::send::sent_messages::resolve_lid_jid(*client, info->source.chat);
  const Jid chat = co_await std::move(chat_lookup);
  auto sender_lookup = ferrule::send::sent_messages::resolve_lid_jid(*client, info->source.sender);
  const Jid sender = co_await std::move(sender_lookup);
  co_return retry_count_key(chat, info->id, sender);
}

Task<bool> dispatch_undecryptable_once(const ClientPtr& client, InfoPtr info, bool loud) {
  auto caches = client->caches();
  bool first = true;
  if (caches) {
    const ferrule::cache::MessageRef key{info->source.chat, info->id, info->source.sender};
    auto flag = std::make_shared<bool>(false);
    auto looking = caches->undecryptable_dispatched.get_or_init(
        key, [flag]() -> Task<ferrule::cache::Seen> {
          *flag = true;
          co_return ferrule::cache::Seen{};
        });
    static_cast<void>(co_await std::move(looking));
    first = *flag;
  }
  if (!first) {
    retry_log()->debug("[msg:{}] UndecryptableMessage already dispatched for this id; skipping duplicate event",
                       info->id);
    co_return false;
  }
  if (const auto& bus = client->events()) {
    static_cast<void>(loud);
    bus->dispatch(ferrule::events::UndecryptableMessage{.info = info, .is_unavailable = false,
                                                        .is_decrypt_failure = true});
  }
  co_return true;
}

Task<void> on_undecryptable(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                            StanzaPtr stanza, RetryReason reason, bool loud) {
  auto dispatching = dispatch_undecryptable_once(client, info, loud);
  static_cast<void>(co_await std::move(dispatching));
  std::optional<ferrule::flush_scope::FlushShare> share;
  if (const auto& scope = client->flush_scope()) {
    share = scope->track();
    if (!share) co_return;  // closed for a teardown: the server delivers again
  } else {
    share.emplace();
  }
  if (!hooks->retry_budget->try_take()) {
    retry_log()->warn(
        "[msg:{}] {} retry receipts already in flight; leaving the message unacknowledged for redelivery",
        info->id, hooks->retry_budget->capacity());
    co_return;
  }
  BudgetSlot slot(hooks->retry_budget);
  // The receipt's <meta mode="4"> marks a failure the sender asked to keep
  // quiet; a loud failure goes without it.
  RetryRequest request{.info = std::move(info), .stanza = std::move(stanza), .reason = reason, .count = 1,
                       .suppress_meta = loud};
  client->runtime()->spawn(
      retry_task(client, std::move(hooks), std::move(request), std::move(*share), std::move(slot)),
      "retry receipt");
}

Task<void> seed_retry_count(const ClientPtr& client, std::string key, std::uint8_t count) {
  auto caches = client->caches();
  if (!caches) co_return;
  auto updating = caches->retry_counts.upsert_with(
      std::move(key), [count](const ferrule::cache::RetryCount* current) -> std::optional<ferrule::cache::RetryCount> {
        if (current && current->attempts >= count) return std::nullopt;
        ferrule::cache::RetryCount next;
        next.attempts = count;
        next.reason = current ? current->reason : 255;
        return next;
      });
  co_await std::move(updating);
}

Task<std::optional<std::uint8_t>> next_retry_count(const ClientPtr& client, std::string key, RetryReason reason) {
  auto caches = client->caches();
  if (!caches) co_return std::uint8_t{1};
  auto result = std::make_shared<std::optional<std::uint8_t>>();
  auto updating = caches->retry_counts.upsert_with(
      std::move(key),
      [result, reason](const ferrule::cache::RetryCount* current) -> std::optional<ferrule::cache::RetryCount> {
        const std::uint8_t stored = current ? current->attempts : 0;
        if (stored >= kMaxRetryAttempts) return std::nullopt;
        *result = static_cast<std::uint8_t>(stored + 1);
        return ferrule::cache::RetryCount{.attempts = static_cast<std::uint8_t>(stored + 1),
                                          .reason = static_cast<std::uint8_t>(reason)};
      });
  co_await std::move(updating);
  co_return *result;
}

}  // namespace ferrule::message::receive::decrypt

#include "ferrule/src/handlers/message/message_handler.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache_impl.h"
#include "ferrule/src/client/client.h"

namespace ferrule::handlers::message {

namespace {

using ferrule::cache::ChatQueue;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::AsyncMutex;
using ferrule::ferrobase::support::ChannelSendError;

constexpr std::string_view kHandlerTarget = "ferrule::handlers::message";
constexpr std::string_view kTooManyChats = "too many chats are being processed";

std::optional<Jid> from_of(const ferrule::ferrobase::binary::Node& node) {
  const auto* value = node.attrs.find("from");
  if (value == nullptr) return std::nullopt;
  if (const auto* jid = value->jid()) return *jid;
  auto parsed = Jid::parse(value->string()->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

/// The initialiser of a chat's first queue: two new locks.
Task<std::shared_ptr<ChatQueue>> new_queue(ClientPtr client, std::shared_ptr<IntakeState> state,
                                           std::shared_ptr<std::optional<LiveSlot>> slot) {
  co_return MessageQueue::open(client, state, std::make_shared<AsyncMutex>(), std::make_shared<AsyncMutex>(),
                               std::move(slot->value()));
}

/// The initialiser of a replacement: the ended queue's locks.
Task<std::shared_ptr<ChatQueue>> replace_queue(ClientPtr client, std::shared_ptr<IntakeState> state,
                                               std::shared_ptr<const ChatQueue> ended,
                                               std::shared_ptr<std::optional<LiveSlot>> slot) {
  co_return MessageQueue::open(client, state, ended->queue.enqueue_lock, ended->queue.worker_lock,
                               std::move(slot->value()));
}

void warn_not_queued(std::string_view reason) {
  ferrule::ferrobase::support::logger_for(kHandlerTarget)->warn("Failed to enqueue message for processing: {}", reason);
}

}  // namespace

std::string queue_key(const Jid& from) {
  return from.device != 0 || from.agent != 0 ? from.to_bare().to_string() : from.to_string();
}

MessageHandler::MessageHandler(IntakeOptions options) : state_(std::make_shared<IntakeState>(std::move(options))) {}

const ferrule::cache::ChatQueueCache& MessageHandler::queues(const ClientPtr& client) const {
  if (const auto caches = client->caches()) {
    // The caches are installed once and live as long as the client.
    return caches->chat_queues;
  }
  return state_->fallback_queues();
}

std::size_t MessageHandler::live_limit(const ClientPtr& client) const {
  if (state_->options().max_live_queues != 0) return state_->options().max_live_queues;
  const auto capacity = queues(client).options().max_capacity;
  return capacity ? static_cast<std::size_t>(*capacity) : ferrule::cache::kDefaultChatQueueCapacity;
}

Task<ferrule::handlers::router::HandlerOutcome> MessageHandler::handle(ClientPtr client, NodePtr node) {
  auto enqueuing = enqueue(std::move(client), std::move(node));
  const auto outcome = co_await std::move(enqueuing);
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = outcome.recognised, .ack_taken = outcome.skip_ack};
}

Task<EnqueueOutcome> MessageHandler::enqueue(ClientPtr client, NodePtr node) {
  const auto from = from_of(*node);
  if (!from) {
    ferrule::ferrobase::support::logger_for(kHandlerTarget)->warn("Message stanza missing required 'from' attribute");
    co_return EnqueueOutcome{.recognised = false, .skip_ack = false};
  }
  const auto key = queue_key(*from);
  const auto& cache = queues(client);
  const auto limit = live_limit(client);

  std::shared_ptr<ChatQueue> record;
  {
    auto looking = cache.get(key);
    auto found = co_await std::move(looking);
    if (found && *found) record = std::move(*found);
  }
  if (!record) {
    auto slot = state_->try_reserve(limit);
    if (!slot) {
      warn_not_queued(kTooManyChats);
      co_return EnqueueOutcome{.recognised = true, .skip_ack = true};
    }
    // A record left empty (nothing to feed) is dropped before a new one.
    auto clearing = cache.remove(key);
    co_await std::move(clearing);
    auto cell = std::make_shared<std::optional<LiveSlot>>(std::move(*slot));
    auto init = [client, state = state_, cell]() { return new_queue(client, state, cell); };
    auto creating = cache.get_or_init(key, std::move(init));
    record = co_await std::move(creating);
    // `cell` still holds the place when another enqueue made the queue.
  }

  auto enqueue_lock = record->queue.enqueue_lock;
  auto held = co_await enqueue_lock->lock();
  // A queue made for an earlier connection is retired, not fed: its worker
  // would drop the stanza as stale.
  if (record->queue.generation != client->connection_generation()) record->queue.channel->close();

  auto sent = record->queue.channel->try_send(QueuedStanza{node});
  if (sent) co_return EnqueueOutcome{};
  if (sent.error().kind == ChannelSendError::Full) {
    warn_not_queued(ferrule::ferrobase::support::channel_send_error_text(ChannelSendError::Full));
    co_return EnqueueOutcome{.recognised = true, .skip_ack = true};
  }

  // The worker has ended: replace the queue, still under its enqueue lock,
  // so that two stanzas of the chat cannot make two replacements.
  std::shared_ptr<ChatQueue> target;
  {
    auto looking = cache.get(key);
    auto found = co_await std::move(looking);
    if (found && *found && (*found)->queue.channel != record->queue.channel &&
        !(*found)->queue.channel->is_closed()) {
      target = std::move(*found);
    }
  }
  if (!target) {
    auto slot = state_->try_reserve(limit);
    if (!slot) {
      warn_not_queued(kTooManyChats);
      co_return EnqueueOutcome{.recognised = true, .skip_ack = true};
    }
    auto removing = cache.remove(key);
    co_await std::move(removing);
    auto cell = std::make_shared<std::optional<LiveSlot>>(std::move(*slot));
    std::shared_ptr<const ChatQueue> ended = record;
    auto init = [client, state = state_, ended, cell]() { return replace_queue(client, state, ended, cell); };
    auto creating = cache.get_or_init(key, std::move(init));
    target = co_await std::move(creating);
  }
  auto resent = target->queue.channel->try_send(std::move(sent.error().item));
  if (!resent) {
    warn_not_queued(ferrule::ferrobase::support::channel_send_error_text(resent.error().kind));
    co_return EnqueueOutcome{.recognised = true, .skip_ack = true};
  }
  co_return EnqueueOutcome{};
}

std::expected<void, ferrule::handlers::router::DuplicateHandler> install_message_handler(ferrule::client::Client& client,
                                                                                         IntakeOptions options) {
  return client.stanza_router().add(std::make_shared<MessageHandler>(std::move(options)));
}

}  // namespace ferrule::handlers::message

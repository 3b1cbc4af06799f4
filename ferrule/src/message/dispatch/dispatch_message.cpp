// dispatch_message.cpp - one processed message to the commit batch, and
// delivery receipts to their queue.
#include "ferrule/src/message/dispatch/dispatch_message.h"

#include <iterator>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/message/dispatch/delivery_receipt_queue.h"
#include "ferrule/src/message/dispatch/receipt_sender.h"
#include "ferrule/src/message/message_wrappers.h"
#include "ferrule/src/message/msg_secret/handle_incoming.h"
#include "ferrule/src/message/msg_secret/record_secrets.h"
#include "ferrule/src/receipts/delivery_receipt.h"
#include "ferrule/src/receipts/offline_receipts.h"
#include "ferrule/src/receipts/read_receipt.h"

namespace ferrule::message::dispatch {

namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::message::commit_batch::CommitBatch;
using SharedInfo = std::shared_ptr<const MessageInfo>;

std::shared_ptr<spdlog::logger> dm_log() { return ferrule::ferrobase::support::logger_for("ferrule::message::dispatch"); }
std::shared_ptr<spdlog::logger> dm_receipt_log() { return ferrule::ferrobase::support::logger_for("Client/Receipt"); }

/// What a durable message is owed.
enum class Acknowledgement : std::uint8_t { None, TransportAck, Receipt };

Acknowledgement acknowledgement_of(const MessageInfo& info) {
  const auto& chat = info.source.chat;
  if (info.id.empty() || chat.server == JidServer::Newsletter) return Acknowledgement::None;
  const bool bot = info.source.sender.server == JidServer::Bot || chat.server == JidServer::Bot;
  if (info.source.is_from_me && !info.is_peer_category() && ferrule::receipts::is_status_broadcast(chat)) {
    return Acknowledgement::None;
  }
  if (bot || !ferrule::receipts::wants_delivery_receipt(info)) return Acknowledgement::TransportAck;
  return Acknowledgement::Receipt;
}

/// The <message> stanza as far as its transport ack reads it.
ferrule::ferrobase::binary::Node dm_message_shape(const MessageInfo& info) {
  const bool by_chat = info.source.is_group || ferrule::receipts::is_status_broadcast(info.source.chat);
  auto builder = NodeBuilder("message").attr("id", info.id).attr_jid("from", by_chat ? info.source.chat
                                                                                     : info.source.sender);
  if (by_chat) builder = std::move(builder).attr_jid("participant", info.source.sender);
  if (info.recipient) builder = std::move(builder).attr_jid("recipient", *info.recipient);
  if (info.message_type) builder = std::move(builder).attr("type", info.message_type->text());
  return std::move(builder).build();
}

ferrule::ferrobase::support::Task<void> dm_ack_in_scope(std::shared_ptr<Client> client,
                                                        std::shared_ptr<const ferrule::ferrobase::binary::Node> shape,
                                                        ferrule::flush_scope::FlushShare share) {
  auto sending = client->send_transport_ack(std::move(shape));
  co_await std::move(sending);
  share.release();
}

/// The transport ack of a message that gets no receipt, in the flush scope.
void dm_spawn_transport_ack(const std::shared_ptr<Client>& client, const MessageInfo& info) {
  auto share = client->flush_scope()->track();
  if (!share) return;
  client->runtime()->spawn(
      dm_ack_in_scope(client, std::make_shared<const ferrule::ferrobase::binary::Node>(dm_message_shape(info)),
                      std::move(*share)),
      "message transport ack");
}

}  // namespace

MessageDispatcher::MessageDispatcher(std::weak_ptr<Client> client, DispatcherOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  if (options_.receipt_queue_capacity == 0) options_.receipt_queue_capacity = 1;
}

MessageDispatcher::~MessageDispatcher() {
  // The sender task ends once it has handed out what is queued.
  if (queue_) queue_->close();
}

std::shared_ptr<MessageDispatcher> MessageDispatcher::install(const std::shared_ptr<Client>& client,
                                                              DispatcherOptions options) {
  if (!client) return nullptr;
  if (auto installed = client->message_dispatcher()) return installed;
  auto made = std::shared_ptr<MessageDispatcher>(new MessageDispatcher(client, std::move(options)));
  return client->install_message_dispatcher(std::move(made));
}

std::shared_ptr<MessageDispatcher> MessageDispatcher::of(const std::shared_ptr<Client>& client) {
  if (!client) return nullptr;
  if (auto installed = client->message_dispatcher()) return installed;
  auto made = install(client);
  dm_log()->info("No message dispatcher was installed; using one without message-secret bookkeeping");
  return made;
}

std::size_t MessageDispatcher::receipts_queued() const {
  const std::lock_guard lock(queue_mutex_);
  return queue_ ? queue_->size() : 0;
}

std::shared_ptr<DeliveryReceiptQueue> MessageDispatcher::receipt_queue(const std::shared_ptr<Client>& client) {
  const std::lock_guard lock(queue_mutex_);
  if (!queue_) {
    queue_ = DeliveryReceiptQueue::create(client->runtime()->executor(), options_.receipt_queue_capacity);
    client->runtime()->spawn(run_delivery_receipt_sender(client, queue_), "delivery receipts");
  }
  return queue_;
}

Task<DispatchOutcome> MessageDispatcher::dispatch(ferrule::ferroschema::Message message,
                                                  std::optional<ferrule::ferroschema::Message> replacement,
                                                  std::shared_ptr<const MessageInfo> info, bool want_barrier) {
  dispatched_.fetch_add(1);
  const auto self = shared_from_this();
  auto client = client_.lock();
  if (!client || !info) co_return DispatchOutcome::not_durable();

  const auto expiration = ephemeral_expiration(unwrap_inner(message));
  if (const auto& env = options_.secret_env) {
    const auto secret_info = ferrule::message::msg_secret::secret_info_of(*info);
    auto recording = ferrule::message::msg_secret::record_incoming(*env, message, secret_info);
    co_await std::move(recording);
    if (!replacement) {
      auto opening = ferrule::message::msg_secret::handle_incoming(*env, message, secret_info);
      replacement = co_await std::move(opening);
    }
  }

  auto record = std::make_shared<DispatchedMessage>();
  record->ephemeral_expiration = expiration;
  record->info = info;
  if (replacement) {
    if (message.has_enc_comment_message() && message.enc_comment_message().has_target_message_key()) {
      record->target_key =
          std::make_shared<const ferrule::ferroschema::MessageKey>(message.enc_comment_message().target_message_key());
    }
    record->message = std::make_shared<const ferrule::ferroschema::Message>(std::move(*replacement));
  } else {
    record->message = std::make_shared<const ferrule::ferroschema::Message>(std::move(message));
  }
  std::shared_ptr<const DispatchedMessage> shared_record = std::move(record);

  // Channel messages are published at once and get no receipt.
  if (info->source.chat.server == JidServer::Newsletter) {
    if (const auto& bus = client->events()) {
      bus->dispatch(ferrule::events::Message{{{shared_record->message, info}}, false, false});
    }
    co_return DispatchOutcome::durable();
  }

  const auto batch = CommitBatch::of(*client);
  if (!batch) {
    dm_log()->warn("[msg:{}] No inbound commit batch installed; leaving the message for redelivery", info->id);
    co_return DispatchOutcome::not_durable();
  }
  auto entry = to_inbound_entry(shared_record);
  if (batch->drain_active()) {
    auto pushed = batch->push_drain_entry(std::move(entry), want_barrier);
    if (pushed.schedule_flush) batch->start_delayed_flush(pushed.epoch);
    co_return DispatchOutcome::staged(want_barrier ? std::move(pushed.commit_flag) : nullptr);
  }
  // Live: without the pending-inbound rows the message is durable only
  // through the Signal state its decryption advanced, so that is written
  // before the commit sends the receipt.
  if (!client->inbound_durability_hook()) {
    auto flushing = batch->flush_signal_cache();
    const bool flushed = co_await std::move(flushing);
    if (!flushed) co_return DispatchOutcome::not_durable();
  }
  auto committing = batch->commit(InboundBatch::of({std::move(entry)}), nullptr, false);
  const bool durable = co_await std::move(committing);
  co_return durable ? DispatchOutcome::durable() : DispatchOutcome::not_durable();
}

void MessageDispatcher::queue_delivery_receipt(std::shared_ptr<const MessageInfo> info) {
  if (!info) return;
  auto client = client_.lock();
  if (!client) return;
  const auto acknowledgement = acknowledgement_of(*info);
  if (acknowledgement == Acknowledgement::None) return;
  // An offline message acknowledged outside a commit while the batch
  // drains: the Signal state it advanced is written with the drain's next
  // commit, and only then may the server hear of it.
  if (info->offline) {
    const auto batch = CommitBatch::of(*client);
    if (batch && batch->drain_active()) {
      const std::lock_guard lock(queue_mutex_);
      if (held_.size() < options_.receipt_queue_capacity) {
        held_.emplace_back(std::move(info), client->connection_generation());
        return;
      }
      receipts_dropped_.fetch_add(1);
      dm_receipt_log()->warn("Held offline receipts full ({}); leaving message {} unacknowledged for redelivery",
                             options_.receipt_queue_capacity, info->id);
      return;
    }
  }
  if (acknowledgement == Acknowledgement::TransportAck) {
    dm_spawn_transport_ack(client, *info);
    return;
  }
  auto share = client->flush_scope()->track();
  if (!share) return;  // a flush is under way: the server delivers the message again
  PendingDeliveryReceipt item{std::move(info), std::move(*share)};
  const auto pushed = receipt_queue(client)->try_push(item);
  if (pushed == DeliveryReceiptQueue::PushResult::Queued) return;
  if (pushed == DeliveryReceiptQueue::PushResult::Full) {
    receipts_dropped_.fetch_add(1);
    dm_receipt_log()->warn(
        "Delivery receipt queue full ({} waiting); leaving message {} unacknowledged for redelivery",
        options_.receipt_queue_capacity, item.info->id);
  }
  // The item (and its share) is dropped here.
}

std::vector<SharedInfo> MessageDispatcher::take_held(std::uint64_t generation) {
  std::vector<std::pair<SharedInfo, std::uint64_t>> held;
  {
    const std::lock_guard lock(queue_mutex_);
    held = std::exchange(held_, {});
  }
  std::vector<SharedInfo> current;
  current.reserve(held.size());
  for (auto& [info, held_generation] : held) {
    if (held_generation == generation) current.push_back(std::move(info));
  }
  return current;
}

std::size_t MessageDispatcher::held_offline_receipts() const {
  const std::lock_guard lock(queue_mutex_);
  return held_.size();
}

void MessageDispatcher::drop_held_offline_receipts() {
  const std::lock_guard lock(queue_mutex_);
  held_.clear();
}

void MessageDispatcher::flush_held_offline_receipts() {
  const auto client = client_.lock();
  if (!client) return;
  auto held = take_held(client->connection_generation());
  std::vector<SharedInfo> aggregate;
  aggregate.reserve(held.size());
  for (auto& info : held) {
    if (acknowledgement_of(*info) == Acknowledgement::TransportAck) {
      dm_spawn_transport_ack(client, *info);
    } else {
      aggregate.push_back(std::move(info));
    }
  }
  static_cast<void>(ferrule::receipts::start_offline_receipt_flush(client, std::move(aggregate)));
}

std::function<void(std::vector<std::shared_ptr<const MessageInfo>>)> MessageDispatcher::commit_receipt_hook() {
  return [weak = weak_from_this()](std::vector<SharedInfo> receipts) {
    const auto self = weak.lock();
    if (!self) return;
    const auto client = self->client_.lock();
    if (!client) return;
    const auto batch = CommitBatch::of(*client);
    if (!batch || !batch->drain_active()) {
      for (auto& info : receipts) self->queue_delivery_receipt(std::move(info));
      return;
    }
    // The receipts the drain held back until its batch was durable, and
    // those held back here meanwhile.
    auto held = self->take_held(client->connection_generation());
    receipts.insert(receipts.end(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
    std::vector<SharedInfo> aggregate;
    aggregate.reserve(receipts.size());
    for (auto& info : receipts) {
      if (!info) continue;
      switch (acknowledgement_of(*info)) {
        case Acknowledgement::None: break;
        case Acknowledgement::TransportAck: dm_spawn_transport_ack(client, *info); break;
        case Acknowledgement::Receipt: aggregate.push_back(std::move(info)); break;
      }
    }
    static_cast<void>(ferrule::receipts::start_offline_receipt_flush(client, std::move(aggregate)));
  };
}

ferrule::message::commit_batch::CommitHooks MessageDispatcher::with_receipt_hook(
    ferrule::message::commit_batch::CommitHooks hooks) {
  hooks.send_receipts = commit_receipt_hook();
  return hooks;
}

Task<DispatchOutcome> dispatch_message(std::shared_ptr<Client> client, ferrule::ferroschema::Message message,
                                       std::optional<ferrule::ferroschema::Message> replacement,
                                       std::shared_ptr<const MessageInfo> info, bool want_barrier) {
  const auto dispatcher = MessageDispatcher::of(client);
  if (!dispatcher) co_return DispatchOutcome::not_durable();
  auto dispatching = dispatcher->dispatch(std::move(message), std::move(replacement), std::move(info), want_barrier);
  co_return co_await std::move(dispatching);
}

void queue_delivery_receipt(const std::shared_ptr<Client>& client, std::shared_ptr<const MessageInfo> info) {
  if (const auto dispatcher = MessageDispatcher::of(client)) dispatcher->queue_delivery_receipt(std::move(info));
}

}  // namespace ferrule::message::dispatch

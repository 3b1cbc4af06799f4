// dispatch_message.h - the last step of the receive pipeline for one
// processed message, and the sending of delivery receipts.
//
//   auto outcome = co_await dispatch::dispatch_message(client, std::move(message), std::nullopt, info,
//                                                      /*want_barrier=*/false);
//   if (outcome.is_staged() && outcome.barrier) ... follow-up waits for the batch ...
//
// dispatch_message does the message-secret bookkeeping, builds the
// DispatchedMessage record and hands it to the client's commit batch, which
// publishes the event and asks for the delivery receipt only once the
// message is durable. A channel (newsletter) message is published at once
// and gets no receipt.
//
// Delivery receipts go through one long-lived sender task per client that
// writes up to four receipts per burst. Its queue is bounded: a receipt that
// finds it full is not sent, which leaves the message unacknowledged so the
// server delivers it again (logged at warn and counted, never silent). Each
// queued receipt holds a share of the client's flush scope until it has been
// written or dropped, so a flush waits for every queued receipt; while the
// scope is closed no receipt is queued.
//
// The per-client state lives in a MessageDispatcher installed on the client
// (MessageDispatcher::install, once, while the client is assembled). Without
// one, dispatch_message makes a default one on first use (no message-secret
// bookkeeping).
#ifndef FERRULE_SRC_MESSAGE_DISPATCH_DISPATCH_MESSAGE_H
#define FERRULE_SRC_MESSAGE_DISPATCH_DISPATCH_MESSAGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatched_message.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::message::msg_secret {
struct SecretEnv;
}  // namespace ferrule::message::msg_secret

namespace ferrule::message::dispatch {

using ferrule::ferrobase::support::Task;

class DeliveryReceiptQueue;

/// Receipts waiting for the sender task at most, by default.
inline constexpr std::size_t kDefaultReceiptQueueCapacity = 4096;
/// Receipts written per burst at most.
inline constexpr std::size_t kReceiptBurst = 4;

struct DispatcherOptions {
  /// The client's message-secret services; null: no secret is recorded and
  /// no add-on is opened.
  std::shared_ptr<const ferrule::message::msg_secret::SecretEnv> secret_env;
  /// The bound of the delivery-receipt queue (at least 1).
  std::size_t receipt_queue_capacity = kDefaultReceiptQueueCapacity;
};

/// The dispatch and delivery-receipt state of one client.
class MessageDispatcher : public std::enable_shared_from_this<MessageDispatcher> {
 public:
  /// Makes the client's dispatcher and installs it on the client; when one
  /// is installed already, that one is returned unchanged.
  static std::shared_ptr<MessageDispatcher> install(const std::shared_ptr<ferrule::client::Client>& client,
                                                    DispatcherOptions options = {});
  /// The client's dispatcher, made with default options when none is installed.
  [[nodiscard]] static std::shared_ptr<MessageDispatcher> of(const std::shared_ptr<ferrule::client::Client>& client);
  ~MessageDispatcher();
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  /// See dispatch_message below.
  [[nodiscard]] Task<DispatchOutcome> dispatch(ferrule::ferroschema::Message message,
                                               std::optional<ferrule::ferroschema::Message> replacement,
                                               std::shared_ptr<const MessageInfo> info, bool want_barrier);

  /// The delivery receipt of one durable message (see queue_delivery_receipt).
  void queue_delivery_receipt(std::shared_ptr<const MessageInfo> info);
  /// Sends the offline receipts held back by queue_delivery_receipt while
  /// the batch drains (as aggregate receipts); those of an older connection
  /// are dropped. Call after a durable commit of the drain; the receipt hook
  /// does it on every durable drain commit that carries messages.
  void flush_held_offline_receipts();
  /// Drops the held-back offline receipts unsent (the server delivers their
  /// messages again): at connection start, or when the drain's tail was not
  /// durable.
  void drop_held_offline_receipts();
  /// Offline receipts held back now.
  [[nodiscard]] std::size_t held_offline_receipts() const;
  /// The commit batch's receipt hook (CommitHooks::send_receipts): while
  /// the batch drains the offline backlog, the list is the drain's buffered
  /// receipts and is sent as aggregate receipts; otherwise each receipt is
  /// queued for the sender task.
  [[nodiscard]] std::function<void(std::vector<std::shared_ptr<const MessageInfo>>)> commit_receipt_hook();
  /// `hooks` with its send_receipts set to commit_receipt_hook().
  [[nodiscard]] ferrule::message::commit_batch::CommitHooks with_receipt_hook(
      ferrule::message::commit_batch::CommitHooks hooks);

  /// Messages handed to dispatch (the received-message statistic).
  [[nodiscard]] std::uint64_t dispatched() const noexcept { return dispatched_.load(); }
  /// Receipts refused because the queue was full (left for redelivery).
  [[nodiscard]] std::uint64_t receipts_dropped() const noexcept { return receipts_dropped_.load(); }
  /// Receipts waiting for the sender task now.
  [[nodiscard]] std::size_t receipts_queued() const;
  [[nodiscard]] std::size_t receipt_queue_capacity() const noexcept { return options_.receipt_queue_capacity; }

 private:
  MessageDispatcher(std::weak_ptr<ferrule::client::Client> client, DispatcherOptions options);
  /// The queue, made (with its sender task) on the first receipt.
  [[nodiscard]] std::shared_ptr<DeliveryReceiptQueue> receipt_queue(const std::shared_ptr<ferrule::client::Client>& client);

  std::weak_ptr<ferrule::client::Client> client_;
  DispatcherOptions options_;
  std::atomic<std::uint64_t> dispatched_{0};
  std::atomic<std::uint64_t> receipts_dropped_{0};
  /// Takes the held-back receipts of the current connection, dropping the rest.
  [[nodiscard]] std::vector<std::shared_ptr<const MessageInfo>> take_held(std::uint64_t generation);

  mutable std::mutex queue_mutex_;
  std::shared_ptr<DeliveryReceiptQueue> queue_;
  /// Offline receipts that did not come through a commit, held until the
  /// drain's next durable commit, with the connection generation they
  /// belong to; bounded like the queue.
  std::vector<std::pair<std::shared_ptr<const MessageInfo>, std::uint64_t>> held_;
};

/// Hands one processed message on. In order: counts it; reads the
/// disappearing timer of its innermost message; records its message secret;
/// unless `replacement` is given, opens an add-on into its replacement;
/// builds the record (with the encrypted comment's target key when a
/// replacement stands in for an encrypted comment). A channel message is
/// then published at once (one-record event, both flags false) and reported
/// Durable. Any other message goes to the client's commit batch: staged in
/// drain mode (Staged, with the batch's barrier when `want_barrier`), else
/// committed at once (Durable or NotDurable). The batch publishes the event
/// and asks for the receipt once the message is durable. Without a commit
/// batch the message is neither published nor acknowledged: NotDurable
/// (warned), so the server delivers it again.
[[nodiscard]] Task<DispatchOutcome> dispatch_message(std::shared_ptr<ferrule::client::Client> client,
                                                     ferrule::ferroschema::Message message,
                                                     std::optional<ferrule::ferroschema::Message> replacement,
                                                     std::shared_ptr<const MessageInfo> info, bool want_barrier);

/// The delivery receipt of one message; returns at once. Nothing for an
/// empty id or a channel message. A message that gets no receipt but still
/// needs the server to hear of it (an own message to a group, an own message
/// without recipient, a bot's message) gets a transport ack instead, sent by
/// a task in the client's flush scope; an own status update gets neither.
/// The receipt of an offline message while the commit batch drains is held
/// back until the drain's next durable commit (flush_held_offline_receipts).
/// Every other message's receipt is queued for the sender task (dropped,
/// warned and counted, when the queue is full). Callers outside the commit
/// batch make sure the message is durable, or offline, first.
void queue_delivery_receipt(const std::shared_ptr<ferrule::client::Client>& client,
                            std::shared_ptr<const MessageInfo> info);

}  // namespace ferrule::message::dispatch

#endif  // FERRULE_SRC_MESSAGE_DISPATCH_DISPATCH_MESSAGE_H

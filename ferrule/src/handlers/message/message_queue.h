// message_queue.h - the processing queue of one chat: a bounded channel of
// received <message> stanzas drained by one worker task, so that the
// stanzas of one chat are classified, decrypted and committed one after
// another in arrival order while different chats proceed in parallel.
//
//   auto queue = MessageQueue::open(client, state, enqueue_lock, worker_lock, std::move(slot));
//   auto hold = co_await queue.enqueue_lock->lock();
//   auto sent = queue.channel->try_send(QueuedStanza{stanza});
//
// The worker holds the worker lock for its whole life: a replacement queue
// built on the same locks starts taking items only after the worker before
// it has ended. It ends after kIdleLimit without an item (closing its
// channel first and processing what is still queued), or, without
// processing anything more, when the client's connection generation moved
// on (the server delivers the rest again). Log target "MessageQueue".
#ifndef FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_QUEUE_H
#define FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_QUEUE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_channel.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/cache/client_cache_types.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::message::receive::classify {
struct ClassifyHooks;
}  // namespace ferrule::message::receive::classify

namespace ferrule::handlers::message {

using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using NodePtr = std::shared_ptr<const ferrule::ferrobase::binary::Node>;
using Duration = ferrule::ferrobase::support::Clock::Duration;

/// A worker ends after this long without an item.
inline constexpr std::chrono::seconds kIdleLimit{60};
/// A step that takes longer than this is warned about.
inline constexpr std::chrono::milliseconds kSlowStep{20'000};
/// Stanzas one chat's queue holds at most; a stanza beyond it is left
/// unacknowledged for the server to deliver again.
inline constexpr std::size_t kDefaultChatQueueDepth = 256;

/// The processing of one stanza by a worker: the stanza, and the
/// connection generation the worker was started for.
using StanzaStep = std::function<Task<void>(ClientPtr, NodePtr, std::uint64_t generation)>;

struct IntakeOptions {
  /// The bound of each chat's channel (0 is taken as 1).
  std::size_t chat_queue_depth = kDefaultChatQueueDepth;
  /// The most chats with a live worker; 0: the capacity of the client's
  /// chat-queue cache. A stanza of a further chat is left unacknowledged
  /// for the server to deliver again, so the cache never has to refuse a
  /// queue that is in use.
  std::size_t max_live_queues = 0;
  Duration idle_limit = kIdleLimit;
  Duration slow_step = kSlowStep;
  /// The step each stanza goes through; empty: classification, then the
  /// decryption of the classified message.
  StanzaStep step;
  /// The classification's services; null: default_classify_hooks() with
  /// the decryption library's once-only undecryptable event.
  std::shared_ptr<const ferrule::message::receive::classify::ClassifyHooks> classify_hooks;
};

class IntakeState;

/// One live worker's place under IntakeOptions::max_live_queues; given
/// back when the worker ends (or when the place goes unused).
class LiveSlot {
 public:
  LiveSlot() = default;
  explicit LiveSlot(std::shared_ptr<IntakeState> state) : state_(std::move(state)) {}
  LiveSlot(LiveSlot&& other) noexcept : state_(std::move(other.state_)) {}
  LiveSlot& operator=(LiveSlot&& other) noexcept;
  LiveSlot(const LiveSlot&) = delete;
  LiveSlot& operator=(const LiveSlot&) = delete;
  ~LiveSlot();
  [[nodiscard]] bool held() const noexcept { return state_ != nullptr; }

 private:
  std::shared_ptr<IntakeState> state_;
};

/// What the message handler and the workers of one client share.
class IntakeState : public std::enable_shared_from_this<IntakeState> {
 public:
  explicit IntakeState(IntakeOptions options);

  [[nodiscard]] const IntakeOptions& options() const noexcept { return options_; }
  /// A live-worker place when fewer than `limit` workers live.
  [[nodiscard]] std::optional<LiveSlot> try_reserve(std::size_t limit);
  /// Workers alive (or about to start) now.
  [[nodiscard]] std::size_t live_workers() const noexcept { return live_.load(); }
  /// The step of each stanza (options().step or the default).
  [[nodiscard]] const StanzaStep& step() const noexcept { return step_; }
  /// The queue cache of a client built without the client's caches.
  [[nodiscard]] const ferrule::cache::ChatQueueCache& fallback_queues() const noexcept { return fallback_queues_; }

 private:
  friend class LiveSlot;
  IntakeOptions options_;
  StanzaStep step_;
  std::atomic<std::size_t> live_{0};
  ferrule::cache::ChatQueueCache fallback_queues_;
};

/// One received stanza on its way through a chat's queue.
struct QueuedStanza {
  NodePtr stanza;
};

using StanzaChannel = ferrule::ferrobase::support::AsyncChannel<QueuedStanza>;

/// The queue of one chat: three shared parts, copied cheaply.
struct MessageQueue {
  /// Held around every send into the channel and around a replacement.
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> enqueue_lock;
  std::shared_ptr<StanzaChannel> channel;
  /// Held by the queue's worker for its whole life.
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> worker_lock;
  /// The connection generation the worker was started for: a queue of an
  /// older connection is replaced instead of fed.
  std::uint64_t generation = 0;

  /// A new channel on the given locks, in a new cache record, with its
  /// worker started on the client's runtime for the client's connection
  /// generation of this moment. The worker keeps the record (so the cache
  /// never evicts a queue in use) and `slot` until it ends.
  [[nodiscard]] static std::shared_ptr<ferrule::cache::ChatQueue> open(const ClientPtr& client, const std::shared_ptr<IntakeState>& state,
                                         std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> enqueue_lock,
                                         std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> worker_lock,
                                         LiveSlot slot);
};

/// The worker of one queue (MessageQueue::open starts it): see the file
/// comment. `record` is the queue's cache record.
[[nodiscard]] Task<void> run_queue_worker(std::weak_ptr<ferrule::client::Client> client,
                                          std::shared_ptr<IntakeState> state,
                                          std::shared_ptr<ferrule::cache::ChatQueue> record, std::uint64_t generation,
                                          LiveSlot slot);

/// The default step: classification, then (for a classified message)
/// the decryption step; a stanza that finds its connection gone first is
/// left for redelivery.
[[nodiscard]] Task<void> classify_and_decrypt(ClientPtr client, NodePtr stanza, std::uint64_t generation,
                                              std::shared_ptr<const ferrule::message::receive::classify::ClassifyHooks> hooks);

}  // namespace ferrule::handlers::message

namespace ferrule::cache {

/// The client's chat-queue cache holds one of these per chat.
struct ChatQueue {
  ferrule::handlers::message::MessageQueue queue;
};

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_QUEUE_H

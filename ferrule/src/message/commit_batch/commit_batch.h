// commit_batch.h - the client's inbound commit: decrypted messages are made
// durable together with the Signal state their decryption advanced before
// any receipt or event about them leaves the client.
//
//   auto batch = CommitBatch::install(client, std::move(hooks));       // once, at client build
//   auto pushed = batch->push_drain_entry(entry, /*want_commit_flag=*/false);   // drain mode
//   if (pushed.schedule_flush) ... start the delayed flush for pushed.epoch ...
//   const bool durable = co_await batch->commit(InboundBatch::of({entry}), nullptr, /*drain_batch=*/false);
//
// Two modes. Live: each message is committed alone as soon as it is
// decrypted. Drain (while the server delivers the offline backlog):
// messages collect in the drain buffer and are committed in batches by the
// delayed flush, when the buffer is full, at the end of the drain and at
// teardown. A commit writes the batch's pending-inbound rows, the batch's
// message secrets, the Signal state (drain batches), and only then counts
// the batch durable, runs the hook, sends the receipts and publishes the
// event. No message is ever acknowledged before something durable holds
// it: when the application installed no durability hook, create() installs
// the stand-in of hand_over_hook.h, and the rows stay until the event has
// been handed to the subscribers.
//
// A commit that fails before durability puts its entries back at the front
// of the drain buffer (nothing is lost, nothing acknowledged), so the next
// commit writes their rows again before it writes the Signal state that
// decrypted them. The log target is ferrule::message::commit_batch.
#ifndef FERRULE_SRC_MESSAGE_COMMIT_BATCH_COMMIT_BATCH_H
#define FERRULE_SRC_MESSAGE_COMMIT_BATCH_COMMIT_BATCH_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/client/answer_hooks.h"
#include "ferrule/src/message/inbound_entry.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::message::commit_batch {

using ferrule::ferrobase::support::Task;
using Duration = ferrule::ferrobase::support::Clock::Duration;

/// The shared outcome of a drain batch: 0 not yet committed, 1 committed,
/// 2 abandoned. Only ever leaves 0, by compare-and-set: the first outcome
/// sticks.
class CommitFlag {
 public:
  static constexpr std::uint8_t kPending = 0;
  static constexpr std::uint8_t kCommitted = 1;
  static constexpr std::uint8_t kAbandoned = 2;

  /// Moves 0 to `outcome`; false when an outcome was already set.
  bool settle(std::uint8_t outcome) noexcept {
    std::uint8_t expected = kPending;
    return value_.compare_exchange_strong(expected, outcome);
  }
  [[nodiscard]] std::uint8_t load() const noexcept { return value_.load(); }

 private:
  std::atomic<std::uint8_t> value_{kPending};
};
using CommitFlagPtr = std::shared_ptr<CommitFlag>;

/// What push_drain_entry reports.
struct PushResult {
  /// The first push after a take: the caller starts the delayed flush for
  /// `epoch` (kDelayedFlush later, finish_drain with that token).
  bool schedule_flush = false;
  std::uint64_t epoch = 0;
  /// The batch's commit flag, when the push asked for it.
  CommitFlagPtr commit_flag;
};

/// The first 16 bytes of the SHA-256 of a message's encoding.
using ContentDigest = std::array<std::uint8_t, 16>;

/// What the recent-message cache answers for one committed entry.
struct RecentCheck {
  /// The message was seen already: left out of the event.
  bool seen = false;
  /// A flag the cache hands back; set to committed after the event.
  CommitFlagPtr completion;
};

/// What the rest of the client provides to the commit batch. Every member
/// may be left empty: see each.
struct CommitHooks {
  /// Sends delivery receipts now (one per message record). Empty: the
  /// receipts are only counted (receipts_sent()).
  std::function<void(std::vector<std::shared_ptr<const MessageInfo>>)> send_receipts;
  /// The recent-message cache; empty: disabled (no de-duplication, no
  /// digests).
  std::function<RecentCheck(const InboundEntry&, const std::optional<ContentDigest>&, bool hook_committed)>
      check_recent_message;
  /// Writes the message secrets of a batch's messages; awaited after the
  /// rows are written and before the batch counts durable. A failure makes
  /// the batch not durable. Empty: nothing to persist.
  std::function<Task<std::expected<void, std::string>>(const InboundBatch&)> persist_batch_secrets;
  /// Writes the Signal cache's dirty state to the store. Empty: the
  /// client's own (Client::write_signal_state).
  std::function<Task<std::expected<void, std::string>>()> flush_signal;
  /// Called each time the batch hands out its buffered offline receipts
  /// (flush_buffered_offline_receipts), also when it buffered none: offline
  /// receipts held outside the batch (those of messages acknowledged
  /// without a commit) go out with the drain's durable commit too. Empty:
  /// nothing is held elsewhere.
  std::function<void()> flush_held_receipts;
  /// Called each time the batch drops its buffered offline receipts
  /// (drop_buffered_offline_receipts): the receipts held elsewhere are
  /// dropped with them. Empty: nothing is held elsewhere.
  std::function<void()> drop_held_receipts;
};

class CommitBatch final : public ferrule::client::InboundDrain,
                          public std::enable_shared_from_this<CommitBatch> {
 public:
  /// A drain batch is committed at once when it holds this many entries...
  static constexpr std::size_t kFullEntries = 400;
  /// ... or this many encoded bytes.
  static constexpr std::uint64_t kFullBytes = 4'194'304;
  /// The delay of the flush a push schedules, and of the drain retries.
  static constexpr std::chrono::seconds kDelayedFlush{3};
  /// How long finish_drain waits for the messages being processed.
  static constexpr std::chrono::seconds kPermitLimit{5};
  /// The limits of commit_on_teardown: the client's own disconnect, and
  /// the immediate reconnect and the pause.
  static constexpr std::chrono::seconds kDisconnectLimit{5};
  static constexpr std::chrono::seconds kReconnectLimit{2};

  /// A commit batch for `client` in drain mode (not yet its teardown drain).
  /// Installs the stand-in durability hook (HandOverHook) into a client
  /// that has none.
  [[nodiscard]] static std::shared_ptr<CommitBatch> create(
      const std::shared_ptr<ferrule::client::Client>& client, CommitHooks hooks = {});
  /// create(), then installed as the client's teardown drain (the other
  /// teardown steps are kept).
  [[nodiscard]] static std::shared_ptr<CommitBatch> install(
      const std::shared_ptr<ferrule::client::Client>& client, CommitHooks hooks = {});
  /// The client's disconnect step (DisconnectSteps::commit_on_teardown)
  /// over `batch`, which it does not keep alive.
  [[nodiscard]] static std::function<Task<void>(Duration)> disconnect_step(std::weak_ptr<CommitBatch> batch);

  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;
  ~CommitBatch() override;

  /// Appends `entry` to the drain buffer (drain mode). With
  /// `want_commit_flag` the result carries the flag of the batch being
  /// collected (made on the first such push).
  [[nodiscard]] PushResult push_drain_entry(InboundEntry entry, bool want_commit_flag);
  /// Whether the buffer holds kFullEntries or kFullBytes.
  [[nodiscard]] bool drain_full() const;
  /// The delayed flush a push asked for: after kDelayedFlush, finish_drain
  /// with `epoch` as its token (nothing when a take moved the epoch on, the
  /// batch or the client is gone). Spawned on the client's runtime.
  void start_delayed_flush(std::uint64_t epoch);

  /// Commits `batch` (`drain_batch`: taken from the drain buffer, whose
  /// flag `flag` is). True: durable (or empty, or handed to a hook that
  /// failed: see the file comment); false: not durable, nothing was
  /// acknowledged, and a drain batch's entries are back in the buffer.
  [[nodiscard]] Task<bool> commit(InboundBatch batch, CommitFlagPtr flag, bool drain_batch);
  /// Writes the Signal cache's dirty state; false (logged) on failure.
  [[nodiscard]] Task<bool> flush_signal_cache();

  /// Commits the drain buffer while no message is being processed. Stale
  /// (token or generation moved on): true, nothing done. An empty buffer
  /// flushes the Signal cache. A durable end of the drain leaves drain
  /// mode; a failed one defers the live transition and retries every
  /// kDelayedFlush.
  [[nodiscard]] Task<bool> finish_drain(std::optional<std::uint64_t> drain_token,
                                        std::optional<std::uint64_t> generation, bool end_of_drain);
  /// finish_drain (no token, no generation) raced against `limit`; false
  /// after the limit ("Timed out committing the inbound drain batch during
  /// teardown; leaving entries for redelivery", warn), with any entries it
  /// had taken back in the buffer.
  [[nodiscard]] Task<bool> commit_on_teardown(Duration limit);

  /// Finishes a deferred live transition: receipts out, both flags clear,
  /// live processing, offline-sync waiters woken.
  void complete_live_transition();

  // The drain as the client's teardown and offline-sync end see it.
  [[nodiscard]] Task<ferrule::client::DrainCommit> commit_pending() override;
  [[nodiscard]] bool has_pending() const override;
  void flush_buffered_offline_receipts() override;
  void drop_buffered_offline_receipts() override;
  /// Drops the buffer unacknowledged (its flag abandoned) and (re)enters
  /// drain mode; true when entries were dropped.
  bool drop_uncommitted() override;
  [[nodiscard]] Task<bool> finish_drain(std::shared_ptr<ferrule::client::Client> client,
                                        FinishRequest request) override;
  /// drop_uncommitted, but leaves drain mode (the forced drain exit).
  void drop_pending() override;
  [[nodiscard]] Task<bool> commit_on_teardown(std::shared_ptr<ferrule::client::Client> client,
                                              Duration limit) override;

  /// The commit batch installed in `client` (install()); null when the
  /// client's drain is none or another kind.
  [[nodiscard]] static std::shared_ptr<CommitBatch> of(const ferrule::client::Client& client);
  /// Installs (replaces) the writer of a batch's message secrets
  /// (CommitHooks::persist_batch_secrets); commits that start later use it.
  void set_persist_batch_secrets(
      std::function<Task<std::expected<void, std::string>>(const InboundBatch&)> persist);

  [[nodiscard]] bool drain_active() const noexcept { return drain_active_.load(); }
  [[nodiscard]] bool live_transition_deferred() const noexcept { return live_transition_deferred_.load(); }
  [[nodiscard]] std::uint64_t epoch() const noexcept { return epoch_.load(); }
  [[nodiscard]] std::size_t pending_entries() const;
  /// Messages dropped as duplicates (in-batch or by the recent-message cache).
  [[nodiscard]] std::uint64_t duplicates_dropped() const noexcept { return duplicates_dropped_.load(); }
  /// Delivery receipts handed out (sent or, without a sender, counted).
  [[nodiscard]] std::uint64_t receipts_sent() const noexcept { return receipts_sent_.load(); }
  /// Receipts held back until the drain batch they belong to is durable.
  [[nodiscard]] std::size_t buffered_receipts() const;

 private:
  CommitBatch(std::weak_ptr<ferrule::client::Client> client, CommitHooks hooks);

  struct Taken {
    std::vector<InboundEntry> entries;
    CommitFlagPtr flag;
  };
  Taken take();
  /// Puts `entries` back in front of what arrived meanwhile.
  void restore(std::vector<InboundEntry> entries, CommitFlagPtr flag);
  void queue_receipts(const std::vector<InboundEntry>& entries);
  void send_receipts(std::vector<std::shared_ptr<const MessageInfo>> receipts);
  void set_drain_mode(bool active);
  void start_retry(std::uint64_t generation);

  std::weak_ptr<ferrule::client::Client> client_;
  CommitHooks hooks_;

  mutable std::mutex mutex_;
  std::vector<InboundEntry> entries_;
  CommitFlagPtr commit_flag_;
  std::uint64_t encoded_bytes_ = 0;
  bool flush_scheduled_ = false;
  std::vector<std::shared_ptr<const MessageInfo>> buffered_receipts_;

  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<bool> drain_active_{true};
  std::atomic<bool> live_transition_deferred_{false};
  std::atomic<std::uint64_t> duplicates_dropped_{0};
  std::atomic<std::uint64_t> receipts_sent_{0};
  /// Held by a drain-batch commit while it writes the batch's rows.
  ferrule::ferrobase::support::AsyncMutex commit_lock_;
};

}  // namespace ferrule::message::commit_batch

#endif  // FERRULE_SRC_MESSAGE_COMMIT_BATCH_COMMIT_BATCH_H

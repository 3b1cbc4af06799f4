// client_teardown.cpp - retiring a connection: everything made for it is
// ended or reset before the run loop connects again, and the inbound
// messages that were decrypted but not yet durably committed are either
// committed together with the Signal state they advanced or dropped with it.
//
// Order (locks are never held across a wait; listeners are woken after a
// lock is let go):
//   generation raised -> per-connection state of other parts -> flags ->
//   call table -> transport taken out and closed (bounded) -> teardown_lock
//   { every message-processing permit, drain settlement, Signal flush and
//   idle drop (bounded together), or the discard } -> drain_transition_lock
//   { activity record, offline records, late drain entries, device sync
//   queue } -> response waiters, repairs and chat queues -> late resets.
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/connection_tasks.h"
#include "ferrule/src/client/lifecycle_log.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

namespace {

std::shared_ptr<spdlog::logger> commit_log() {
  return support::logger_for("ferrule::message::commit_batch");
}

/// How the settlement of the inbound drain ended, short of a time-out.
enum class Settlement : std::uint8_t {
  /// Committed with its Signal state (or nothing was pending); the cache is
  /// flushed and its idle sessions dropped.
  Settled,
  /// The Signal flush failed: the cache keeps its unflushed state.
  FlushFailed,
  /// Messages were still being processed when the limit passed.
  StillProcessing,
  /// The pending entries were not committed.
  NotCommitted,
  /// Entries arrived while the commit ran.
  LateEntries,
};

/// The flush the teardown uses: the configured one, else the cache over the
/// client's store; an error text when neither can run.
/// The settlement: waits until no received message is still being processed
/// (every permit of the pool), commits what the drain holds, checks for
/// late entries, then flushes the Signal cache and drops its idle sessions.
/// Whether the running task was cancelled (its time limit passed): a step
/// that ignores cancellation and completes anyway must not be built upon.
support::Task<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

support::Task<Settlement> settle_drain(std::shared_ptr<Client> client, TeardownSteps steps,
                                       std::shared_ptr<std::optional<permits::Permit>> all_permits) {
  auto all = co_await client->message_permits().acquire_all(Client::kDrainSettleLimit);
  if (!all) {
    commit_log()->warn("Teardown: {}; treating the drain as not settled", all.error().message());
    co_return Settlement::StillProcessing;
  }
  const bool abandoned_after_permits = co_await cancelled();
  if (abandoned_after_permits) co_return Settlement::StillProcessing;
  // Held until the teardown lets go of the drain, so no message is
  // processed on the state being settled.
  all_permits->emplace(std::move(*all));
  if (steps.drain) {
    auto committing = steps.drain->commit_pending();
    const auto commit = co_await std::move(committing);
    const bool abandoned_after_commit = co_await cancelled();
    if (abandoned_after_commit) co_return Settlement::NotCommitted;
    if (commit == DrainCommit::NotCommitted) co_return Settlement::NotCommitted;
    if (steps.drain->has_pending()) co_return Settlement::LateEntries;
  }
  const bool abandoned_before_flush = co_await cancelled();
  if (abandoned_before_flush) co_return Settlement::NotCommitted;
  const auto flushed = co_await client->write_signal_state();
  if (!flushed) {
    commit_log()->error(
        "cleanup_connection_state: signal cache flush failed, keeping cache to avoid dropping Signal state: {}",
        flushed.error());
    co_return Settlement::FlushFailed;
  }
  if (steps.drain) steps.drain->flush_buffered_offline_receipts();
  if (client->signal_cache()) co_await client->signal_cache()->drop_idle();
  co_return Settlement::Settled;
}

}  // namespace

support::Task<std::expected<void, std::string>> Client::write_signal_state() {
  std::function<support::Task<std::expected<void, std::string>>()> writer;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    writer = teardown_steps_.flush_signal_cache;
  }
  if (writer) co_return co_await writer();
  if (!signal_cache_ || !store_) co_return std::unexpected(std::string("no store to flush to"));
  auto flushed = co_await signal_cache_->flush(*store_);
  if (!flushed) co_return std::unexpected(flushed.error().message());
  co_return std::expected<void, std::string>{};
}

/// A sending chain or a sender key whose next counter crossed its stored
/// reservation has a new reservation waiting for its prompt write; dropping
/// it would let the stored record move the chain back to the old
/// reservation, and the next message would reuse a counter (an iteration)
/// that may already have been sent. Such state is written instead: at worst
/// a message the server redelivers no longer decrypts and is asked for
/// again, where a reused counter would reuse a message key. A failed write
/// keeps the cache as it is (the next flush writes it).
support::Task<void> Client::drop_unsaved_signal_state(std::string_view occasion) {
  const std::string label(occasion);
  if (!signal_cache_) co_return;
  // Put-backs still waiting for the cache's lock are let in first, so their
  // reservations are seen.
  if (signal_cache_->put_backs_waiting()) static_cast<void>(co_await signal_cache_->lock());
  if (!signal_cache_->sessions_need_prompt_write() && !signal_cache_->sender_keys_need_prompt_write()) {
    co_await signal_cache_->discard_unflushed();
    co_return;
  }
  commit_log()->warn(
      "{}: a sending-index reservation is not stored yet; writing the Signal state instead of dropping it so that "
      "no counter is used twice",
      label);
  const auto flushed = co_await write_signal_state();
  if (!flushed) {
    commit_log()->error("{}: writing the Signal state failed, keeping the cache unflushed: {}", label, flushed.error());
  }
}

void Client::set_teardown_steps(TeardownSteps steps) {
  if (!steps.note_offline_interrupted) {
    steps.note_offline_interrupted = [weak = weak_from_this()](std::uint64_t generation) {
      if (auto self = weak.lock()) self->note_offline_interrupted(generation);
    };
  }
  const std::lock_guard lock(answer_hooks_lock_);
  teardown_steps_ = std::move(steps);
}

support::Task<bool> InboundDrain::commit_on_teardown(std::shared_ptr<Client> client, support::Clock::Duration limit) {
  auto finishing = finish_drain(client, FinishRequest{});
  auto finished = co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), limit, std::move(finishing));
  co_return finished && *finished;
}

std::shared_ptr<InboundDrain> Client::inbound_drain() const {
  const std::lock_guard lock(answer_hooks_lock_);
  return teardown_steps_.drain;
}

support::Task<void> Client::commit_inbound_drain(Duration limit) {
  auto drain = inbound_drain();
  if (!drain) co_return;
  auto committing = drain->commit_on_teardown(shared_from_this(), limit);
  static_cast<void>(co_await std::move(committing));
}

void Client::set_inbound_drain(std::shared_ptr<InboundDrain> drain) {
  const std::lock_guard lock(answer_hooks_lock_);
  teardown_steps_.drain = std::move(drain);
}

support::Task<void> Client::teardown_connection() {
  const auto self = shared_from_this();
  TeardownSteps steps;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    steps = teardown_steps_;
  }

  // Work made for the old connection sees it is gone from here on.
  const auto retired = generation_->fetch_add(1);
  cancel_connection_tasks();
  reset_connection_maps();
  drop_pending_waiters();
  if (steps.early_resets) co_await steps.early_resets();

  is_logged_in_.store(false);
  connected_event_sent_.store(false);
  is_connected_.store(false);
  notify_state_changed();
  call_table_.clear();

  auto closer = take_closer();
  auto transport = take_connection();
  if (!closer && transport) closer = transport_closer(std::move(transport));
  transport.reset();
  if (closer) co_await close_transport(std::move(closer));

  {
    auto teardown_hold = co_await teardown_lock_.lock();
    auto all_permits = std::make_shared<std::optional<permits::Permit>>();
    auto settled = co_await ferrule::ferrobase::runtime::with_timeout(runtime_, kDrainSettleLimit,
                                                                      settle_drain(self, steps, all_permits));
    if (!settled) {
      commit_log()->warn(
          "Timed out settling the inbound drain during teardown; dropping the dirty Signal cache so no rowless "
          "ratchet advance can persist");
      co_await drop_unsaved_signal_state("Teardown");
    } else if (*settled == Settlement::StillProcessing || *settled == Settlement::NotCommitted ||
               *settled == Settlement::LateEntries) {
      commit_log()->warn(
          "cleanup_connection_state: dropping unflushed Signal state for uncommitted drain entries; the server "
          "redelivers them");
      co_await drop_unsaved_signal_state("Teardown");
    }

    auto transition_hold = co_await drain_transition_lock().lock();
    activity().reset();
    if (steps.note_offline_interrupted) {
      steps.note_offline_interrupted(retired);
    } else {
      note_offline_interrupted(retired);
    }
    offline_sync_done_.store(false);
    if (steps.drain) {
      steps.drain->drop_buffered_offline_receipts();
      if (steps.drain->drop_uncommitted()) {
        lifecycle_log()->warn(
            "cleanup_connection_state: dropping unflushed Signal state along with late uncommitted drain entries");
        co_await drop_unsaved_signal_state("Teardown");
      }
    }
    // The permits go back before the drain is let go.
    all_permits->reset();
    teardown_hold.release();
    resume_state().reset();
    offline_sync().reset();
    // The users waiting for a device sync belong to the connection that
    // ended; the next one queues them again when it needs them.
    device_sync_queue_->clear();
  }

  std::vector<ResponseWaiter> orphans;
  {
    const std::lock_guard lock(waiters_->mutex);
    orphans = waiters_->waiters.take_all();
  }
  if (!orphans.empty()) {
    lifecycle_log()->debug("Dropping {} orphaned IQ response waiter(s) on disconnect", orphans.size());
  }
  // Dropping the orphans closes their channels: their requests end now.
  orphans.clear();
  phash_repairs_->clear();
  // So are the per-chat processing queues; emptied once the locks above
  // are let go, so that no wait for the cache's lock happens under them.
  if (auto cache_set = caches()) {
    auto emptying = cache_set->chat_queues.clear();
    co_await std::move(emptying);
  }

  if (steps.late_resets) co_await steps.late_resets();
  notify_state_changed();
}

}  // namespace ferrule::client

// client_offline_sync.cpp - the end of a connection's offline sync: the
// completion (once per connection), the drain tail that commits what the
// offline delivery left and then publishes the end, and the bounded wait
// for that end.
//
// Every step carries the connection generation it belongs to: work of a
// connection that has ended changes nothing of the next one. The drain
// tail's generation check and its publication are one step with respect to
// the teardown, which takes the same lock (drain_transition_lock).
//
// There is one form of the tail: it commits the drain first, holding no
// lock of the client, and takes drain_transition_lock only afterwards to
// publish (publish_offline_sync_end runs under it and takes no lock
// itself). A tail that took the lock before committing would wait for
// itself wherever the commit needs that lock, and the teardown behind it
// for ever.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
namespace runtime = ferrule::ferrobase::runtime;

namespace {

constexpr std::string_view kOfflineSyncLogTarget = "Client/OfflineSync";
constexpr std::string_view kOfflineSyncSessionsTarget = "ferrule::client::sessions";

std::shared_ptr<spdlog::logger> offline_sync_log() { return support::logger_for(kOfflineSyncLogTarget); }

/// Which of the two waits ended first: 0 the done event, 1 the connection.
support::Task<std::size_t> offline_sync_first_of(std::shared_ptr<runtime::Event> done, std::shared_ptr<CancelToken> token) {
  const auto executor = co_await asio::this_coro::executor;
  auto done_wait = done->wait();
  auto token_wait = token->cancelled();
  auto [order, done_error, done_outcome, token_error, token_outcome] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(done_wait), asio::deferred),
                                                       asio::co_spawn(executor, std::move(token_wait), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (done_error) support::on_stray_exception("offline sync wait", done_error);
  if (token_error) support::on_stray_exception("offline sync connection watch", token_error);
  static_cast<void>(done_outcome);
  static_cast<void>(token_outcome);
  co_return order[0];
}

std::int32_t offline_sync_clamp(std::uint64_t count) noexcept {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(count, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

support::Task<void> Client::complete_offline_sync(std::uint64_t generation, std::int32_t count) {
  if (connection_generation() != generation) {
    offline_sync_log()->debug("Ignoring a completion for generation {} on a newer connection", generation);
    co_return;
  }
  offline_sync_->active.store(false);
  if (!OfflineSync::raise(offline_sync_->completion_marker, OfflineSync::marker_for(generation))) co_return;

  if (auto self = weak_from_this().lock()) {
    runtime_->spawn(finish_offline_sync(std::move(self), generation, count), "offline sync drain tail");
    co_return;
  }
  // Only reachable while the client is being destroyed: nothing may own it
  // any more, so the tail cannot run; the pending entries are left for the
  // server to redeliver and the end is published at once.
  support::logger_for(kOfflineSyncSessionsTarget)
      ->error(
          "complete_offline_sync: self_weak upgrade failed; dropping the drain tail and switching to live mode");
  std::shared_ptr<InboundDrain> drain;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    drain = teardown_steps_.drain;
  }
  if (drain) drain->drop_pending();
  auto hold = co_await drain_transition_lock_.lock();
  publish_offline_sync_end(count, OfflineTail::NoTail, generation);
}

support::Task<bool> InboundDrain::finish_drain(std::shared_ptr<Client> client, FinishRequest request) {
  // A call for a connection that has ended leaves the next one's drain alone.
  if (request.generation && *request.generation != client->connection_generation()) co_return true;
  const auto committed = co_await commit_pending();
  if (committed == DrainCommit::NotCommitted) co_return false;
  // The entries are stored; the Signal state that decrypted them must be
  // too before their receipts may go out.
  const auto flushed = co_await client->write_signal_state();
  if (!flushed) {
    support::logger_for(kOfflineSyncSessionsTarget)->warn("finish_offline_sync: Signal state flush failed: {}", flushed.error());
    co_return false;
  }
  flush_buffered_offline_receipts();
  co_return true;
}

support::Task<bool> Client::finish_drain(std::uint64_t generation) {
  std::shared_ptr<InboundDrain> drain;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    drain = teardown_steps_.drain;
  }
  if (!drain) co_return true;
  // The drain's end commits under the drain's own locks only: the
  // offline-sync lock is taken after it returns (finish_offline_sync), so
  // the tail never waits for a lock its own caller holds.
  auto finishing = drain->finish_drain(shared_from_this(), InboundDrain::FinishRequest{
                                                               .drain_token = std::nullopt,
                                                               .generation = generation,
                                                               .end_of_drain = true,
                                                           });
  co_return co_await std::move(finishing);
}

support::Task<void> Client::finish_offline_sync(std::shared_ptr<Client> client, std::uint64_t generation,
                                                std::int32_t count) {
  auto tail = client->finish_drain(generation);
  const bool durable = co_await std::move(tail);
  auto hold = co_await client->drain_transition_lock().lock();
  if (client->connection_generation() == generation) {
    client->publish_offline_sync_end(count, durable ? OfflineTail::Durable : OfflineTail::NotDurable, generation);
  } else {
    support::logger_for(kOfflineSyncSessionsTarget)
        ->debug(
            "finish_offline_sync: connection generation changed during the tail commit; leaving the new "
            "connection's state alone");
  }
}

void Client::publish_offline_sync_end(std::int32_t count, OfflineTail tail, std::uint64_t generation) {
  if (connection_generation() != generation) {
    offline_sync_log()->debug("Generation {} was retired before its drain could publish; leaving live state alone",
                      generation);
    return;
  }
  if (!OfflineSync::raise(offline_sync_->publication_marker, OfflineSync::marker_for(generation))) {
    offline_sync_log()->debug("Drain of generation {} was already ended by its teardown; leaving live state alone",
                      generation);
    return;
  }
  offline_sync_done_.store(true);
  if (tail == OfflineTail::NotDurable) {
    offline_sync_log()->warn(
        "finish_offline_sync: tail commit not durable; dropping buffered offline receipts so the server redelivers");
    std::shared_ptr<InboundDrain> drain;
    {
      const std::lock_guard lock(answer_hooks_lock_);
      drain = teardown_steps_.drain;
    }
    if (drain) drain->drop_buffered_offline_receipts();
  } else {
    // Live mode: stanzas are processed side by side again.
    message_permits().set_drain_active(false);
  }
  if (events_) events_->dispatch(ferrule::events::OfflineSyncCompleted{static_cast<std::uint32_t>(std::max(count, 0))});
  offline_sync_done_event_.notify_all();
  notify_state_changed();
}

void Client::note_offline_interrupted(std::uint64_t generation) {
  // Both marks are swapped, whatever the first one said, so a second note
  // for the same delivery finds them clear and stays silent.
  const bool counting = offline_sync_->active.exchange(false);
  const bool resuming = resume_state_->active.exchange(false);
  if (!counting && !resuming) return;
  if (offline_sync_done_.load()) return;
  if (!OfflineSync::raise(offline_sync_->publication_marker, OfflineSync::marker_for(generation))) return;
  const auto total = offline_sync_->expected_total.load();
  const auto processed = offline_sync_->processed.load();
  offline_sync_log()->warn(
      "Offline resume interrupted at {} of {} item(s); the undelivered backlog was never acked and the server "
      "redelivers it",
      processed, total);
  if (events_) {
    events_->dispatch(ferrule::events::OfflineResumeInterrupted{offline_sync_clamp(total), offline_sync_clamp(processed)});
  }
}

support::Task<void> Client::wait_for_offline_sync() {
  const auto self = shared_from_this();
  const auto start_generation = connection_generation();
  const Duration timeout = kOfflineSyncTimeout;
  const auto token = connection_stop_signal();
  // The listener is taken before the flag is read: a publication between
  // the two still wakes this wait.
  auto listener = offline_sync_done_event_.listen();
  if (offline_sync_done_.load()) co_return;

  auto first = offline_sync_first_of(std::move(listener), token);
  const auto ended = co_await runtime::with_timeout(runtime_, timeout, std::move(first));
  if (ended) {
    if (*ended == 1) {
      offline_sync_log()->debug(
          "Offline sync wait ended with its connection (generation {} -> {}); leaving the sync uncompleted",
          start_generation, connection_generation());
    }
    co_return;
  }
  if (connection_generation() != start_generation || expected_disconnect_.load()) {
    offline_sync_log()->debug("Offline sync timeout ignored: connection generation changed or disconnected");
    co_return;
  }
  const auto processed = offline_sync_->processed.load();
  offline_sync_log()->warn("Offline sync timed out after {} (processed {} of {} items); marking sync complete",
                   support::debug_duration(timeout), processed, offline_sync_->expected_total.load());
  co_await complete_offline_sync(start_generation, offline_sync_clamp(processed));

  // The drain tail publishes the end; wait for it, but not for ever.
  const auto now = clock_->now();
  const auto deadline =
      now > support::Clock::TimePoint::max() - timeout ? support::Clock::TimePoint::max() : now + timeout;
  while (true) {
    auto check = offline_sync_done_event_.listen();
    if (offline_sync_done_.load() || connection_generation() != start_generation || expected_disconnect_.load()) {
      co_return;
    }
    if (clock_->now() >= deadline) {
      offline_sync_log()->warn("Drain finisher still running {} after the offline sync timeout; proceeding without it",
                       support::debug_duration(timeout));
      co_return;
    }
    auto wake = check->wait();
    static_cast<void>(co_await runtime::with_timeout(runtime_, kDrainFinisherCheck, std::move(wake)));
  }
}

}  // namespace ferrule::client

// signal_flush.cpp - the request and the task of the coalesced flush.
//
// Every change of the word is a compare-and-swap, so a request that races
// the task's end either lands its run-again mark before the task reads it
// (the task flushes once more) or finds the running mark cleared and starts
// a new task: no request is lost, and no two tasks of one generation flush.
#include "ferrule/src/signal_flush/signal_flush.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/signal_flush/flush_state.h"

namespace ferrule::signal_flush {

namespace {

using ferrule::ferrobase::runtime::Duration;
using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

/// Claims the word for a new task of `generation`: true when this request
/// must start it, false when the request is stale or only marked the
/// running task to run again.
bool claim(FlushHost& host, std::atomic<std::uint64_t>& state, std::uint64_t generation) {
  for (;;) {
    if (host.connection_generation() != generation) return false;
    auto word = state.load();
    if (generation < generation_of(word)) return false;
    if (generation == generation_of(word) && is_running(word)) {
      if (state.compare_exchange_strong(word, word | kRunAgainBit)) return false;
      continue;
    }
    if (state.compare_exchange_strong(word, make_word(generation, false, true))) return true;
  }
}

/// Ends the pass's responsibility: the run-again mark moves into the running
/// mark. True when the task must flush once more; false when it ends (the
/// word now says idle, or belongs to another generation).
bool settle_after_success(std::atomic<std::uint64_t>& state, std::uint64_t generation) {
  auto word = state.load();
  for (;;) {
    if (generation_of(word) != generation) return false;
    if (state.compare_exchange_weak(word, after_success(word))) return runs_again(word);
  }
}

}  // namespace

void schedule(FlushHost& host, std::uint64_t generation) {
  auto& state = host.flush_slot().state;
  if (!claim(host, state, generation)) return;
  auto self = host.flush_self();
  if (self.expired()) {
    // Nobody can run a task yet: release the claim so the next request of
    // this generation starts one.
    state.store(make_word(generation, false, false));
    return;
  }
  auto runtime = host.flush_runtime();
  runtime->spawn(run(runtime, std::move(self), generation), "signal_flush");
}

Task<void> run(std::shared_ptr<AsyncRuntime> runtime, std::weak_ptr<FlushHost> host,
               std::uint64_t generation) {
  Duration delay = kPassDelay;
  for (;;) {
    const auto slept = co_await runtime->sleep(delay);
    if (slept == WaitOutcome::Cancelled) co_return;
    auto client = host.lock();
    if (!client) co_return;
    auto& slot = client->flush_slot();
    std::expected<void, InboundCommitError> outcome;
    {
      auto held = co_await slot.lock.lock();
      // A pass for an ended connection would write state the teardown has
      // already settled (or discarded): the task of that generation ends.
      if (client->connection_generation() != generation) co_return;
      outcome = co_await client->flush_pass();
    }
    if (!outcome) {
      if (generation_of(slot.state.load()) != generation) co_return;
      delay = std::min<Duration>(delay * 2, kMaxRetryDelay);
      const auto chain =
          ferrule::ferrobase::support::chain_text(*ferrule::ferrobase::support::box_error(outcome.error()));
      ferrule::ferrobase::support::logger_for("ferrule::signal_flush")
          ->error("Coalesced signal flush failed; retrying in {}: {}",
                  ferrule::ferrobase::support::debug_duration(delay), chain);
      client.reset();  // a sleeping task never keeps the client alive
      continue;
    }
    delay = kPassDelay;
    if (!settle_after_success(slot.state, generation)) co_return;
    client.reset();
  }
}

}  // namespace ferrule::signal_flush

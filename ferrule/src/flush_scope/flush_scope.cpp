// flush_scope.cpp - the share count, its wake-up and the bounded wait.
#include "ferrule/src/flush_scope/flush_scope.h"

#include <limits>

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::flush_scope {

namespace {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::Clock;
using ferrule::ferrobase::support::Task;

/// Waits for the listener; the time-out's cancellation ends the wait.
Task<void> wait_listener(ScopeListener listener) {
  (void)co_await listener->wait();
}

/// `now + timeout`, held at the clock's last point instead of overflowing.
Clock::TimePoint saturating_deadline(Clock::TimePoint now, Duration timeout) {
  if (timeout <= Duration::zero()) return now;
  if (Clock::TimePoint::max() - now < timeout) return Clock::TimePoint::max();
  return now + timeout;
}

Task<FlushOutcome> flush_until(std::shared_ptr<FlushScope> scope, std::shared_ptr<AsyncRuntime> runtime,
                               const Clock* clock, Clock::TimePoint deadline) {
  const auto timed_out = [&scope] {
    const auto left = scope->pending();
    ferrule::ferrobase::support::logger_for("ferrule::flush_scope")
        ->warn("FlushScope timed out with {} pending task(s)", left);
    return FlushOutcome{left};
  };
  for (;;) {
    auto listener = scope->listen();
    if (scope->pending() == 0) co_return FlushOutcome{};
    const auto now = clock->now();
    if (now >= deadline) co_return timed_out();
    const bool woke = co_await ferrule::ferrobase::runtime::with_timeout(runtime, deadline - now,
                                                                         wait_listener(std::move(listener)));
    if (!woke) co_return timed_out();
  }
}

}  // namespace

FlushShare::FlushShare(FlushShare&& other) noexcept : scope_(std::move(other.scope_)) {}

FlushShare& FlushShare::operator=(FlushShare&& other) noexcept {
  if (this != &other) {
    release();
    scope_ = std::move(other.scope_);
  }
  return *this;
}

FlushShare::~FlushShare() {
  release();
}

void FlushShare::release() noexcept {
  if (!scope_) return;
  auto scope = std::move(scope_);
  scope_.reset();
  scope->release_share();
}

std::shared_ptr<FlushScope> FlushScope::create(asio::any_io_executor executor) {
  return std::shared_ptr<FlushScope>(new FlushScope(std::move(executor)));
}

FlushScope::FlushScope(asio::any_io_executor executor)
    : executor_(std::move(executor)), listener_(std::make_shared<Event>(executor_)) {}

std::optional<FlushShare> FlushScope::track() {
  // Never adds to a closed word, so a flusher never sees a share that is
  // about to be refused.
  auto word = word_.load();
  do {
    if ((word & kClosedBit) != 0) return std::nullopt;
    // A count that one more share would overflow refuses too.
    if (word > std::numeric_limits<std::uint64_t>::max() - kShare) return std::nullopt;
  } while (!word_.compare_exchange_weak(word, word + kShare));
  return FlushShare(shared_from_this());
}

void FlushScope::close() noexcept {
  word_.fetch_or(kClosedBit);
}
void FlushScope::reopen() noexcept {
  word_.fetch_and(~kClosedBit);
}
bool FlushScope::is_closed() const noexcept {
  return (word_.load() & kClosedBit) != 0;
}
std::uint64_t FlushScope::pending() const noexcept {
  return word_.load() / kShare;
}

ScopeListener FlushScope::listen() {
  std::lock_guard lock(listeners_mutex_);
  listened_ = true;
  return listener_;
}

void FlushScope::release_share() noexcept {
  const auto before = word_.fetch_sub(kShare);
  if (before / kShare != 1) return;
  // The last share: ring the listeners taken so far. A listener taken after
  // this lock reads the count afterwards, so it sees zero (or a newer share
  // whose release will ring it).
  ScopeListener ringing;
  {
    std::lock_guard lock(listeners_mutex_);
    if (!listened_) return;
    ringing = std::exchange(listener_, std::make_shared<Event>(executor_));
    listened_ = false;
  }
  ringing->fire();
}

Task<FlushOutcome> flush(std::shared_ptr<FlushScope> scope, std::shared_ptr<AsyncRuntime> runtime,
                         const Clock& clock, Duration timeout) {
  // The deadline is fixed now, when the caller asks, not when the task
  // first runs.
  const auto deadline = saturating_deadline(clock.now(), timeout);
  return flush_until(std::move(scope), std::move(runtime), &clock, deadline);
}

}  // namespace ferrule::flush_scope

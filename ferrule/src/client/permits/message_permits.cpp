#include "ferrule/src/client/permits/message_permits.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::permits {

namespace support = ferrule::ferrobase::support;
namespace runtime = ferrule::ferrobase::runtime;

namespace {

/// Waits for `request` to be served; ends early only when cancelled.
support::Task<void> until_served(PermitRequest* request) {
  static_cast<void>(co_await request->wait());
}

}  // namespace

std::string PermitsStillHeld::message() const {
  return fmt::format("{} of {} message-processing permits still held after {}", held, size,
                     support::debug_duration(waited));
}

MessagePermits::MessagePermits(std::shared_ptr<runtime::AsyncRuntime> runtime, std::size_t size)
    : runtime_(std::move(runtime)), size_(size), pool_(PermitPool::create(runtime_->executor(), size_)) {}

MessagePermits::Snapshot MessagePermits::snapshot() const {
  const std::lock_guard lock(mutex_);
  return Snapshot{generation_, pool_};
}

std::uint64_t MessagePermits::replace() {
  auto fresh = PermitPool::create(runtime_->executor(), size_);
  const std::lock_guard lock(mutex_);
  pool_ = std::move(fresh);
  return ++generation_;
}

std::uint64_t MessagePermits::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

support::Task<Permit> MessagePermits::acquire() {
  for (;;) {
    const auto [generation, pool] = snapshot();
    auto permit = pool->try_acquire();
    if (!permit) {
      auto request = pool->request(1);
      const bool in_time =
          co_await runtime::with_timeout(runtime_, kSlowAcquireWarning, until_served(&request));
      if (!in_time && !request.is_served()) {
        support::logger_for("ferrule::client::node_io")
            ->warn(
                "Message-processing permit not acquired after {} (drain_active={}); a stanza worker or drain "
                "flush may be stalled",
                support::debug_duration(kSlowAcquireWarning), drain_active());
        co_await until_served(&request);
      }
      permit = request.take();
      // Not served after an unlimited wait: the waiting task was cancelled.
      if (!permit) co_return Permit{};
    }
    // A permit of a pool replaced meanwhile goes back to that pool.
    if (generation == this->generation()) co_return std::move(*permit);
  }
}

support::Task<std::expected<Permit, PermitsStillHeld>> MessagePermits::acquire_all(Duration limit) {
  const auto pool = snapshot().pool;
  auto request = pool->request(pool->size());
  const bool in_time = co_await runtime::with_timeout(runtime_, limit, until_served(&request));
  if (!in_time && !request.is_served()) {
    const auto held = pool->size() - request.collected();
    request.withdraw();
    co_return std::unexpected(PermitsStillHeld{held, pool->size(), limit});
  }
  auto all = request.take();
  if (!all) co_return std::unexpected(PermitsStillHeld{pool->size(), pool->size(), limit});
  co_return std::move(*all);
}

}  // namespace ferrule::client::permits

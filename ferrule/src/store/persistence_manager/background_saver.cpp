// background_saver.cpp - the device record's background saver.
#include "ferrule/src/store/persistence_manager/background_saver.h"

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include <utility>

namespace ferrule::store::persistence_manager {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::Clock;
using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

namespace {

const auto& saver_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::store::persistence_manager");
  return logger;
}

void log_gone() { saver_log()->debug("PersistenceManager dropped, exiting background saver."); }

/// Waits for the first of: the change event, the period, the shutdown.
Task<void> wait_for_reason(std::shared_ptr<ferrule::ferrobase::runtime::Event> change, std::shared_ptr<Clock> clock,
                           Clock::Duration period, std::shared_ptr<Event> shutdown) {
  using namespace asio::experimental::awaitable_operators;
  if (shutdown) {
    auto first = co_await (change->wait() || clock->wait_for(period) || shutdown->wait());
    (void)first;
  } else {
    auto first = co_await (change->wait() || clock->wait_for(period));
    (void)first;
  }
}

}  // namespace

Task<void> run_background_saver(std::weak_ptr<PersistenceManager> manager, std::shared_ptr<Clock> clock,
                                Clock::Duration period, std::shared_ptr<Event> shutdown) {
  std::uint32_t consecutive_failures = 0;
  {
    const auto strong = manager.lock();
    if (!strong) {
      log_gone();
      co_return;
    }
    const auto initial = co_await strong->flush();
    if (!initial) {
      saver_log()->error("Background saver: initial flush failed: {}", initial.error().message());
      consecutive_failures = 1;
    }
  }
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<ferrule::ferrobase::runtime::Event> change;
    bool changed_meanwhile = false;
    {
      const auto strong = manager.lock();
      if (!strong) {
        log_gone();
        co_return;
      }
      change = strong->listen_for_change(executor);
      // Read after listening: a change made while the last flush was
      // writing fired no listener of ours, and would otherwise wait for the
      // period. After a failure the record stays dirty and the retry waits
      // for the period (or a new change) instead of spinning.
      changed_meanwhile = consecutive_failures == 0 && strong->is_dirty();
    }
    if (!changed_meanwhile) co_await wait_for_reason(change, clock, period, shutdown);
    const bool shutting_down = shutdown && shutdown->is_fired();
    const auto strong = manager.lock();
    if (!strong) {
      log_gone();
      co_return;
    }
    const auto flushed = co_await strong->flush();
    if (shutting_down) {
      if (flushed) {
        saver_log()->debug("Background saver received shutdown; final flush complete.");
      } else {
        saver_log()->error("Background saver: final flush on shutdown failed: {}", flushed.error().message());
      }
      co_return;
    }
    if (flushed) {
      consecutive_failures = 0;
      continue;
    }
    ++consecutive_failures;
    if (consecutive_failures >= kSaverFailureLimit) {
      strong->mark_saver_halted();
      saver_log()->error(
          "Background saver: {} consecutive flush failures, halting to prevent silent data loss. Last error: {}",
          consecutive_failures, flushed.error().message());
      co_return;
    }
    saver_log()->error("Background saver flush failed ({}/{}): {}", consecutive_failures, kSaverFailureLimit,
                 flushed.error().message());
  }
}

std::shared_ptr<Event> start_background_saver(const std::shared_ptr<PersistenceManager>& manager,
                                              const asio::any_io_executor& executor, std::shared_ptr<Clock> clock,
                                              Clock::Duration period, std::shared_ptr<Event> shutdown) {
  saver_log()->debug("Background saver started (interval {})", ferrule::ferrobase::support::debug_duration(period));
  auto ended = std::make_shared<Event>(executor);
  auto task = run_background_saver(manager, std::move(clock), period, std::move(shutdown));
  asio::co_spawn(executor, std::move(task), [ended](std::exception_ptr error) {
    if (error) ferrule::ferrobase::support::on_stray_exception("device record background saver", error);
    ended->fire();
  });
  return ended;
}

}  // namespace ferrule::store::persistence_manager

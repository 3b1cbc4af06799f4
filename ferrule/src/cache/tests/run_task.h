// run_task.h - runs coroutines of the cache to completion in tests, and a
// clock the test moves by hand.
#ifndef FERRULE_SRC_CACHE_TESTS_RUN_TASK_H
#define FERRULE_SRC_CACHE_TESTS_RUN_TASK_H

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache_test {

template <class T>
T run(ferrule_support::Task<T> task) {
  asio::io_context io;
  std::optional<T> out;
  auto wrapper = [](ferrule_support::Task<T> t, std::optional<T>& slot) -> ferrule_support::Task<void> {
    slot.emplace(co_await std::move(t));
  };
  asio::co_spawn(io, wrapper(std::move(task), out), ferrule_support::log_stray_exception{"cache test"});
  io.run();
  return std::move(*out);
}

inline void run(ferrule_support::Task<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), ferrule_support::log_stray_exception{"cache test"});
  io.run();
}

/// A clock in nanoseconds that only moves when the test says so.
struct ManualClock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
  void set_secs(double secs) const { now->store(static_cast<std::uint64_t>(secs * 1e9 + 0.5)); }
  void set_nanos(std::uint64_t ns) const { now->store(ns); }
  [[nodiscard]] portable_cache::CacheClock clock() const {
    return [n = now] { return n->load(); };
  }
};

}  // namespace ferrule::cache_test

#endif  // FERRULE_SRC_CACHE_TESTS_RUN_TASK_H

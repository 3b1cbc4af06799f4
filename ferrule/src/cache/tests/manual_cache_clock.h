// manual_cache_clock.h - a cache clock (nanoseconds) that only moves when
// the test moves it.
#ifndef FERRULE_SRC_CACHE_TESTS_MANUAL_CACHE_CLOCK_H
#define FERRULE_SRC_CACHE_TESTS_MANUAL_CACHE_CLOCK_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache::testing {

/// Copies share one reading; the caches read it through clock().
struct ManualCacheClock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
  void set_secs(double secs) const { now->store(static_cast<std::uint64_t>(secs * 1e9 + 0.5)); }
  void set_nanos(std::uint64_t ns) const { now->store(ns); }
  [[nodiscard]] CacheClock clock() const {
    return [n = now] { return n->load(); };
  }
};

}  // namespace ferrule::cache::testing

#endif  // FERRULE_SRC_CACHE_TESTS_MANUAL_CACHE_CLOCK_H

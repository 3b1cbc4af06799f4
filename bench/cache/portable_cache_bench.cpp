// portable_cache_bench.cpp - the cost of one lookup in the client's generic
// cache (PortableCache) against a std::unordered_map behind a std::mutex,
// measured in the same run over the same keys.
//
// Rows (each iteration is one lookup of a text key, 1,024 keys present):
//   BM_LockedMapHit / BM_LockedMapMiss   the baseline: lock, find, copy the
//                                        shared value, unlock
//   BM_CacheHit/<mode>                   PortableCache::get of a present key
//                                        awaited inside one running task:
//                                        plain (unbounded), bounded (second-
//                                        chance mark), timed (bounded, time
//                                        to live and to idle: clock read and
//                                        expiry test)
//   BM_CacheMiss/<mode>                  the same for an absent key
//   BM_GetOrInitHit                      get_or_init of a present key (the
//                                        initialiser is never run)
// A hit is expected to cost well under a microsecond.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/portable_cache_impl.h"

namespace orvo_bench {
/// The cached record; outside the anonymous namespace so that the cache
/// type over it is instantiated once with external linkage.
struct BenchRecord {
  std::string text;
};
}  // namespace orvo_bench

template class ferrule::cache::PortableCache<std::string, std::shared_ptr<const orvo_bench::BenchRecord>>;

namespace {

using orvo_bench::BenchRecord;
using ferrule::cache::CacheDuration;
using ferrule::cache::PortableCache;
using ferrule::cache::PortableCacheOptions;
using Value = std::shared_ptr<const BenchRecord>;
using Cache = PortableCache<std::string, Value>;
using ferrule::ferrobase::support::Task;

constexpr int kKeys = 1'024;

std::vector<std::string> keys(const char* prefix) {
  std::vector<std::string> out;
  out.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) out.push_back(std::string(prefix) + std::to_string(15550000000 + i) + "@s.zaravuzu.net");
  return out;
}

enum Mode : std::int64_t { kPlain = 0, kBounded = 1, kTimed = 2 };

PortableCacheOptions<Value> options(std::int64_t mode) {
  PortableCacheOptions<Value> o;
  if (mode != kPlain) o.max_capacity = 20'000;
  if (mode == kTimed) {
    o.time_to_live = CacheDuration{3'600, 0};
    o.time_to_idle = CacheDuration{3'600, 0};
  }
  return o;
}

template <class F>
void run_in_task(F body) {
  asio::io_context io;
  asio::co_spawn(io, body(), ferrule::ferrobase::support::log_stray_exception{"bench"});
  io.run();
}

Task<void> fill(const Cache& cache, const std::vector<std::string>& present) {
  for (const auto& k : present) {
    auto value = std::make_shared<const BenchRecord>(BenchRecord{k});
    co_await cache.insert(k, std::move(value));
  }
}

Task<void> lookups(benchmark::State& state, const Cache& cache, const std::vector<std::string>& probe) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = co_await cache.get(probe[i++ & (kKeys - 1)]);
    benchmark::DoNotOptimize(found);
  }
}

void cache_lookup(benchmark::State& state, bool hit) {
  const Cache cache(options(state.range(0)));
  const auto present = keys("");
  const auto absent = keys("x");
  run_in_task([&] { return fill(cache, present); });
  run_in_task([&] { return lookups(state, cache, hit ? present : absent); });
}

void BM_CacheHit(benchmark::State& state) { cache_lookup(state, true); }
void BM_CacheMiss(benchmark::State& state) { cache_lookup(state, false); }

Task<void> init_lookups(benchmark::State& state, const Cache& cache, const std::vector<std::string>& probe) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto init = []() -> Task<Value> { co_return std::make_shared<const BenchRecord>(BenchRecord{"never"}); };
    auto found = co_await cache.get_or_init(probe[i++ & (kKeys - 1)], std::move(init));
    benchmark::DoNotOptimize(found);
  }
}

void BM_GetOrInitHit(benchmark::State& state) {
  const Cache cache(options(kBounded));
  const auto present = keys("");
  run_in_task([&] { return fill(cache, present); });
  run_in_task([&] { return init_lookups(state, cache, present); });
}

void locked_map_lookup(benchmark::State& state, bool hit) {
  std::mutex mutex;
  std::unordered_map<std::string, Value> map;
  const auto present = keys("");
  const auto absent = keys("x");
  for (const auto& k : present) map.emplace(k, std::make_shared<const BenchRecord>(BenchRecord{k}));
  const auto& probe = hit ? present : absent;
  std::size_t i = 0;
  for (auto _ : state) {
    Value found;
    {
      std::lock_guard g(mutex);
      auto it = map.find(probe[i++ & (kKeys - 1)]);
      if (it != map.end()) found = it->second;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_LockedMapHit(benchmark::State& state) { locked_map_lookup(state, true); }
void BM_LockedMapMiss(benchmark::State& state) { locked_map_lookup(state, false); }

}  // namespace

BENCHMARK(BM_LockedMapHit);
BENCHMARK(BM_LockedMapMiss);
BENCHMARK(BM_CacheHit)->Arg(kPlain)->Arg(kBounded)->Arg(kTimed);
BENCHMARK(BM_CacheMiss)->Arg(kPlain)->Arg(kBounded)->Arg(kTimed);
BENCHMARK(BM_GetOrInitHit);

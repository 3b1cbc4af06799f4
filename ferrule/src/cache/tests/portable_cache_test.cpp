#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/portable_cache_impl.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <list>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using testing::ManualCacheClock;
using testkit::support::run_task;
using Task = ferrule::ferrobase::support::Task<void>;
using StrCache = PortableCache<std::string, int>;

constexpr CacheDuration secs(std::uint64_t s, std::uint32_t ns = 0) {
  return CacheDuration{s, ns};
}

template <class V>
struct Opts {
  PortableCacheOptions<V> o;
  Opts& cap(std::uint64_t c) {
    o.max_capacity = c;
    return *this;
  }
  Opts& ttl(CacheDuration d) {
    o.time_to_live = d;
    return *this;
  }
  Opts& tti(CacheDuration d) {
    o.time_to_idle = d;
    return *this;
  }
  Opts& guard(bool (*g)(const V&)) {
    o.evict_guard = g;
    return *this;
  }
  Opts& clock(const ManualCacheClock& c) {
    o.clock = c.clock();
    return *this;
  }
  operator PortableCacheOptions<V>() const { return o; }  // NOLINT
};
using IntOpts = Opts<int>;
using PtrOpts = Opts<std::shared_ptr<int>>;

bool guard_fn(const std::shared_ptr<int>& v) {
  return only_cache_holds_value(v);
}

// Holds initialisers back until the test opens it.
struct Gate {
  ferrule::ferrobase::support::AsyncRwLock lock;
  std::optional<ferrule::ferrobase::support::AsyncHold> closed = lock.try_lock();
  Gate() { EXPECT_TRUE(closed.has_value()); }
  ferrule::ferrobase::support::Task<void> pass() { auto passing = co_await lock.lock_shared(); }
  void open() { closed.reset(); }
};

TEST(PortableCacheMode, FollowsBoundLimitsAndGuard) {
  struct Case {
    std::optional<std::uint64_t> cap;
    bool ttl;
    bool tti;
    bool guard;
    CacheMode mode;
  };
  const Case cases[] = {
      {std::nullopt, false, false, false, CacheMode::Plain},
      {kUnbounded, false, false, false, CacheMode::Plain},
      {kUnbounded, false, false, true, CacheMode::Unindexed},
      {std::nullopt, false, false, true, CacheMode::Unindexed},
      {10, false, false, false, CacheMode::Indexed},
      {10, false, false, true, CacheMode::Indexed},
      {0, false, false, false, CacheMode::Indexed},
      {std::nullopt, true, false, false, CacheMode::Indexed},
      {kUnbounded, false, true, false, CacheMode::Indexed},
  };
  for (const auto& c : cases) {
    PortableCacheOptions<std::shared_ptr<int>> o;
    o.max_capacity = c.cap;
    if (c.ttl) o.time_to_live = secs(5);
    if (c.tti) o.time_to_idle = secs(5);
    if (c.guard) o.evict_guard = &guard_fn;
    PortableCache<std::string, std::shared_ptr<int>> cache(o);
    EXPECT_EQ(cache.mode(), c.mode) << "cap " << c.cap.value_or(42) << " ttl " << c.ttl << " tti " << c.tti;
  }
}

TEST(PortableCacheDeathTest, GuardWithTimeLimitStops) {
  for (bool idle : {false, true}) {
    PortableCacheOptions<std::shared_ptr<int>> o;
    o.evict_guard = &guard_fn;
    (idle ? o.time_to_idle : o.time_to_live) = secs(1);
    auto build = [&o] { PortableCache<std::string, std::shared_ptr<int>> cache(o); };
    EXPECT_DEATH(build(),
                 "a cache with an evict_guard holds live coordination objects and must not expire by time");
  }
}

TEST(PortableCache, PlainCacheStoresReplacesTakesAndRemoves) {
  StrCache cache;
  run_task([&]() -> Task {
    co_await cache.insert("a", 1);
    co_await cache.insert("b", 2);
    co_await cache.insert("a", 3);
    EXPECT_EQ(co_await cache.get("a"), 3);
    EXPECT_EQ(co_await cache.take("a"), 3);
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
    co_await cache.remove("b");
    EXPECT_EQ(co_await cache.entry_count(), 0u);
  }());
}

TEST(PortableCache, CapacityZeroStoresNothing) {
  StrCache cache(IntOpts().cap(0));
  run_task([&]() -> Task {
    co_await cache.insert("a", 1);
    co_await cache.upsert_with("b", [](const int*) { return std::optional<int>(5); });
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
    EXPECT_EQ(co_await cache.get("b"), std::nullopt);
    EXPECT_EQ(co_await cache.entry_count(), 0u);
  }());
}

TEST(PortableCache, EntryExpiresWhenItsAgeEqualsTimeToLive) {
  ManualCacheClock clock;
  StrCache cache(IntOpts().ttl(secs(5)).clock(clock));
  run_task([&]() -> Task {
    co_await cache.insert("a", 1);
    co_await cache.insert("b", 2);
    clock.set_nanos(4'999'999'999);
    EXPECT_EQ(co_await cache.get("a"), 1);
    clock.set_secs(5);
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
    EXPECT_EQ(co_await cache.take("b"), std::nullopt);
    // Both expired entries were removed, not just hidden.
    EXPECT_EQ(co_await cache.entry_count(), 0u);
    auto snap = co_await cache.snapshot();
    EXPECT_TRUE(snap.empty());
  }());
}

TEST(PortableCache, RewriteRenewsTimeToLive) {
  ManualCacheClock clock;
  StrCache cache(IntOpts().ttl(secs(10)).clock(clock));
  run_task([&]() -> Task {
    co_await cache.insert("a", 1);
    clock.set_secs(8);
    co_await cache.insert("a", 2);
    clock.set_secs(15);
    EXPECT_EQ(co_await cache.get("a"), 2);
    clock.set_secs(18);
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
  }());
}

TEST(PortableCache, IdleRefreshHappensOnlyAfterASixteenthOfTimeToIdle) {
  ManualCacheClock clock;
  StrCache cache(IntOpts().tti(secs(16)).clock(clock));
  run_task([&]() -> Task {
    co_await cache.insert("near", 1);
    co_await cache.insert("far", 2);
    // A hit 0.5 s later is too soon to move accessed_at ...
    clock.set_secs(0.5);
    EXPECT_EQ(co_await cache.get("near"), 1);
    // ... a hit 1 s later moves it.
    clock.set_secs(1);
    EXPECT_EQ(co_await cache.get("far"), 2);
    clock.set_secs(16);
    EXPECT_EQ(co_await cache.get("near"), std::nullopt);
    EXPECT_EQ(co_await cache.get("far"), 2);
  }());
  EXPECT_EQ(sixteenth(secs(17, 16)), secs(1, 62'500'001));
}

TEST(PortableCache, SecondChanceEvictionSparesARecentlyHitEntry) {
  StrCache cache(IntOpts().cap(3));
  run_task([&]() -> Task {
    co_await cache.insert("A", 1);
    co_await cache.insert("B", 2);
    co_await cache.insert("C", 3);
    EXPECT_EQ(co_await cache.get("B"), 2);
    co_await cache.insert("D", 4);
    EXPECT_EQ((co_await cache.snapshot()).size(), 3u);
    co_await cache.insert("E", 5);
    std::map<std::string, int> left;
    for (auto& [k, v] : co_await cache.snapshot()) left[k] = v;
    EXPECT_EQ(left, (std::map<std::string, int>{{"B", 2}, {"D", 4}, {"E", 5}}));
    EXPECT_EQ(co_await cache.eviction_count(), 2u);
    EXPECT_EQ(co_await cache.overflow_count(), 0u);
  }());
}

// Least-recently-used order evicts by the last use, where second chance
// evicts by admission once every entry has been hit.
TEST(PortableCache, RecencyOrderEvictsTheLeastRecentlyUsed) {
  for (const auto order : {EvictionOrder::SecondChance, EvictionOrder::LeastRecentlyUsed}) {
    PortableCacheOptions<int> o;
    o.max_capacity = 3;
    o.eviction_order = order;
    StrCache cache(o);
    std::map<std::string, int> left;
    run_task([&]() -> Task {
      co_await cache.insert("A", 1);
      co_await cache.insert("B", 2);
      co_await cache.insert("C", 3);
      EXPECT_EQ(co_await cache.get("C"), 3);
      EXPECT_EQ(co_await cache.get("B"), 2);
      EXPECT_EQ(co_await cache.get("A"), 1);
      co_await cache.insert("D", 4);
      for (auto& [k, v] : co_await cache.snapshot()) left[k] = v;
    }());
    if (order == EvictionOrder::LeastRecentlyUsed) {
      EXPECT_EQ(left, (std::map<std::string, int>{{"A", 1}, {"B", 2}, {"D", 4}}));
    } else {
      EXPECT_EQ(left, (std::map<std::string, int>{{"B", 2}, {"C", 3}, {"D", 4}}));
    }
  }
}

// A long random run of reads, writes and removals against a plain list
// model of least-recently-used eviction: after every step the cache holds
// exactly the model's keys.
TEST(PortableCache, RecencyOrderMatchesAReferenceModel) {
  constexpr std::size_t kCapacity = 8;
  PortableCacheOptions<int> o;
  o.max_capacity = kCapacity;
  o.eviction_order = EvictionOrder::LeastRecentlyUsed;
  StrCache cache(o);
  std::list<std::string> model;  // most recently used first
  auto use = [&](const std::string& key) {
    model.remove(key);
    model.push_front(key);
  };
  std::mt19937 random(7);
  run_task([&]() -> Task {
    for (int step = 0; step < 4000; ++step) {
      const std::string key = "k" + std::to_string(random() % 20);
      const auto action = random() % 10;
      const bool cached = std::find(model.begin(), model.end(), key) != model.end();
      if (action < 5) {
        EXPECT_EQ((co_await cache.get(key)).has_value(), cached) << "step " << step;
        if (cached) use(key);
      } else if (action < 9) {
        co_await cache.insert(key, step);
        if (!cached && model.size() >= kCapacity) model.pop_back();
        use(key);
      } else {
        co_await cache.remove(key);
        model.remove(key);
      }
      std::set<std::string> held;
      for (auto& [k, v] : co_await cache.snapshot()) held.insert(k);
      if (held != std::set<std::string>(model.begin(), model.end())) {
        ADD_FAILURE() << "the cache and the model differ after step " << step;
        co_return;
      }
    }
  }());
}

TEST(PortableCacheDeathTest, GuardWithRecencyOrderStops) {
  PortableCacheOptions<std::shared_ptr<int>> o;
  o.max_capacity = 4;
  o.evict_guard = &guard_fn;
  o.eviction_order = EvictionOrder::LeastRecentlyUsed;
  auto build = [&o] { PortableCache<std::string, std::shared_ptr<int>> cache(o); };
  EXPECT_DEATH(build(), "a cache with an evict_guard passes over entries in use and cannot evict by recency");
}

// The table hash is SipHash-1-3 (whose rounds the store's SipHash tests pin
// against reference vectors) over the key's bytes.
TEST(PortableCacheHash, KeyedHashIsSipHash13OverTheKeyBytes) {
  const HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const std::pair<std::size_t, std::uint64_t> vectors[] = {{0, 0xabac0158050fc4dcULL},
                                                           {1, 0xc9f49bf37d57ca93ULL},
                                                           {8, 0x369095118d299a8eULL},
                                                           {15, 0xd320d86d2a519956ULL}};
  for (const auto& [length, expected] : vectors) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(keyed_hash(message, key), expected) << length;
    EXPECT_EQ(hash_key(message, key), expected) << length;
  }
  // Integral keys hash as their little-endian bytes.
  EXPECT_EQ(hash_key(std::uint32_t{0x03020100}, key), keyed_hash(std::string("\x00\x01\x02\x03", 4), key));
  EXPECT_NE(random_hash_key().k0, random_hash_key().k0);
}

// Replacing a value keeps the entry's place and its mark of a read: with
// capacity 2, a read of A and a rewrite of A still spare A, and B goes.
TEST(PortableCache, RewriteKeepsTheMarkOfAnEarlierRead) {
  StrCache cache(IntOpts().cap(2));
  run_task([&]() -> Task {
    co_await cache.insert("A", 1);
    co_await cache.insert("B", 2);
    EXPECT_EQ(co_await cache.get("A"), 1);
    co_await cache.insert("A", 10);
    co_await cache.insert("C", 3);
    EXPECT_EQ(co_await cache.get("A"), 10);
    EXPECT_EQ(co_await cache.get("B"), std::nullopt);
    EXPECT_EQ(co_await cache.get("C"), 3);
    EXPECT_EQ(co_await cache.eviction_count(), 1u);
  }());
}

// Expired entries that nobody reads stay until the maintenance sweep, which
// drops exactly those (by age or by idleness) and keeps the live ones.
TEST(PortableCache, PurgeExpiredDropsOnlyExpiredEntries) {
  ManualCacheClock clock;
  StrCache by_age(IntOpts().ttl(secs(10)).clock(clock));
  StrCache by_idleness(IntOpts().tti(secs(16)).clock(clock));
  run_task([&]() -> Task {
    co_await by_age.insert("old", 1);
    co_await by_idleness.insert("idle", 1);
    co_await by_idleness.insert("read", 2);
    clock.set_secs(5);
    co_await by_age.insert("new", 2);
    EXPECT_EQ(co_await by_idleness.get("read"), 2);  // refreshes: 5 s is past a sixteenth
    clock.set_secs(10);
    co_await by_age.purge_expired();
    EXPECT_EQ(co_await by_age.entry_count(), 1u);
    EXPECT_EQ(co_await by_age.get("new"), 2);
    clock.set_secs(16);
    co_await by_idleness.purge_expired();
    EXPECT_EQ(co_await by_idleness.entry_count(), 1u);
    EXPECT_EQ(co_await by_idleness.get("read"), 2);
  }());
}

TEST(PortableCache, PurgeExpiredLeavesUntimedCachesAndDropsIdleInitLocks) {
  StrCache cache(IntOpts().cap(10));
  Gate gate;
  asio::io_context io;
  int got = 0;
  auto call = [&]() -> Task {
    got = co_await cache.get_or_init("k", [&]() -> ferrule::ferrobase::support::Task<int> {
      co_await gate.pass();
      co_return 4;
    });
  };
  asio::co_spawn(io, call(), ferrule::ferrobase::support::log_stray_exception{"call"});
  io.poll();
  run_task(cache.insert("other", 1));
  run_task(cache.purge_expired());
  EXPECT_EQ(run_task(cache.init_lock_count()), 1u);  // still held by the call
  gate.open();
  io.run();
  EXPECT_EQ(got, 4);
  run_task(cache.purge_expired());
  EXPECT_EQ(run_task(cache.entry_count()), 2u);
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(PortableCache, ReinsertOnFullCacheKeepsPlaceAndRenewsStamps) {
  ManualCacheClock clock;
  StrCache cache(IntOpts().cap(2).ttl(secs(10)).clock(clock));
  run_task([&]() -> Task {
    co_await cache.insert("A", 1);
    clock.set_secs(1);
    co_await cache.insert("B", 2);
    clock.set_secs(5);
    co_await cache.insert("A", 10);
    EXPECT_EQ(co_await cache.eviction_count(), 0u);
    EXPECT_EQ(co_await cache.entry_count(), 2u);
    clock.set_secs(6);
    co_await cache.insert("C", 3);  // A is still the oldest admission
    EXPECT_EQ(co_await cache.get("A"), std::nullopt);
    clock.set_secs(10.5);
    EXPECT_EQ(co_await cache.get("B"), 2);
  }());
}

TEST(PortableCache, GuardedCacheRefusesANewKeyWhileEveryValueIsHeld) {
  PortableCache<std::string, std::shared_ptr<int>> cache(PtrOpts().cap(2).guard(&guard_fn));
  run_task([&]() -> Task {
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    co_await cache.insert("a", a);
    co_await cache.insert("b", b);
    // Both values are in use: the bound holds, the third key is refused.
    for (int i = 0; i < 100; ++i) co_await cache.insert("c" + std::to_string(i), std::make_shared<int>(3));
    co_await cache.upsert_with("u", [](const std::shared_ptr<int>*) { return std::optional(std::make_shared<int>(9)); });
    EXPECT_EQ(co_await cache.entry_count(), 2u);
    EXPECT_EQ(co_await cache.get("c0"), std::nullopt);
    EXPECT_EQ(co_await cache.get("u"), std::nullopt);
    EXPECT_EQ(co_await cache.overflow_count(), 101u);
    EXPECT_EQ(co_await cache.eviction_count(), 0u);
    // A rewrite of a present key is not an admission and is never refused.
    co_await cache.insert("a", a);
    EXPECT_EQ(co_await cache.get("a"), a);
    // Once "a" is let go, the next admission evicts it and is stored.
    a.reset();
    co_await cache.insert("d", std::make_shared<int>(4));
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
    EXPECT_EQ(*(co_await cache.get("d")).value(), 4);
    EXPECT_EQ(*(co_await cache.get("b")).value(), 2);
    EXPECT_EQ(co_await cache.entry_count(), 2u);
    EXPECT_EQ(co_await cache.eviction_count(), 1u);
    // clear drops held entries too; the holder keeps its reference.
    co_await cache.clear();
    EXPECT_EQ(co_await cache.get("b"), std::nullopt);
    EXPECT_EQ(*b, 2);
  }());
}

TEST(PortableCache, GuardedRefusalLooksBeyondTheVisitBudgetForAnIdleEntry) {
  // 200 entries in use and one idle entry far past the cursor: the 64-row
  // budget alone would miss it; the admission still finds and evicts it.
  PortableCache<std::string, std::shared_ptr<int>> cache(PtrOpts().cap(201).guard(&guard_fn));
  std::vector<std::shared_ptr<int>> held;
  run_task([&]() -> Task {
    for (int i = 0; i < 200; ++i) {
      held.push_back(std::make_shared<int>(i));
      co_await cache.insert("held" + std::to_string(i), held.back());
    }
    co_await cache.insert("idle", std::make_shared<int>(-1));
    co_await cache.insert("new", std::make_shared<int>(7));
    EXPECT_EQ(co_await cache.get("idle"), std::nullopt);
    EXPECT_EQ(*(co_await cache.get("new")).value(), 7);
    EXPECT_EQ(co_await cache.entry_count(), 201u);
    EXPECT_EQ(co_await cache.overflow_count(), 0u);
    // Now every entry is in use: the next key is refused.
    auto kept = co_await cache.get("new");
    co_await cache.insert("more", std::make_shared<int>(8));
    EXPECT_EQ(co_await cache.entry_count(), 201u);
    EXPECT_EQ(co_await cache.overflow_count(), 1u);
  }());
}

TEST(PortableCache, UpsertWithMergesAndTreatsExpiredAsAbsent) {
  ManualCacheClock clock;
  StrCache cache(IntOpts().cap(10).ttl(secs(3)).clock(clock));
  auto bump = [](const int* current) { return std::optional<int>(current ? *current + 1 : 1); };
  run_task([&]() -> Task {
    co_await cache.upsert_with("n", bump);
    co_await cache.upsert_with("n", bump);
    EXPECT_EQ(co_await cache.get("n"), 2);
    co_await cache.upsert_with("n", [](const int*) { return std::optional<int>(); });
    EXPECT_EQ(co_await cache.get("n"), 2);
    clock.set_secs(3);
    co_await cache.upsert_with("n", bump);
    EXPECT_EQ(co_await cache.get("n"), 1);
  }());
}

TEST(AsyncRwLock, ReadersShareAndAWaitingWriterComesBeforeLaterReaders) {
  ferrule::ferrobase::support::AsyncRwLock lock;
  asio::io_context io;
  std::vector<std::string> events;
  auto reader = [&](std::string name) -> Task {
    auto hold = co_await lock.lock_shared();
    events.push_back(name + "+");
    co_await asio::post(io, asio::use_awaitable);
    events.push_back(name + "-");
  };
  auto writer = [&]() -> Task {
    auto hold = co_await lock.lock();
    events.push_back("w");
  };
  asio::co_spawn(io, reader("r1"), ferrule::ferrobase::support::log_stray_exception{"r1"});
  asio::co_spawn(io, reader("r2"), ferrule::ferrobase::support::log_stray_exception{"r2"});
  asio::co_spawn(io, writer(), ferrule::ferrobase::support::log_stray_exception{"w"});
  asio::co_spawn(io, reader("r3"), ferrule::ferrobase::support::log_stray_exception{"r3"});
  io.run();
  const std::vector<std::string> expected = {"r1+", "r2+", "r1-", "r2-", "w", "r3+", "r3-"};
  EXPECT_EQ(events, expected);
  auto exclusive = lock.try_lock();
  EXPECT_TRUE(exclusive.has_value());
  EXPECT_FALSE(lock.try_lock().has_value());
}

// ---- single-flight initialisation ----

TEST(PortableCacheInit, ConcurrentMissesRunOneInitialiser) {
  PortableCache<std::string, std::shared_ptr<int>> cache(PtrOpts().cap(10).guard(&guard_fn));
  Gate gate;
  int runs = 0;
  std::shared_ptr<int> first, second;
  asio::io_context io;
  auto call = [&](std::shared_ptr<int>& out, int value) -> Task {
    auto init = [&, value]() -> ferrule::ferrobase::support::Task<std::shared_ptr<int>> {
      ++runs;
      co_await gate.pass();
      co_return std::make_shared<int>(value);
    };
    out = co_await cache.get_or_init("k", std::move(init));
  };
  std::shared_ptr<int> third;
  asio::co_spawn(io, call(first, 1), ferrule::ferrobase::support::log_stray_exception{"first"});
  asio::co_spawn(io, call(second, 2), ferrule::ferrobase::support::log_stray_exception{"second"});
  asio::co_spawn(io, call(third, 3), ferrule::ferrobase::support::log_stray_exception{"third"});
  io.poll();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(run_task(cache.init_lock_count()), 1u);
  gate.open();
  io.run();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first, second);  // the same stored object
  EXPECT_EQ(first, third);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(PortableCacheInit, HitTouchesNeitherInitialiserNorLockTable) {
  StrCache cache(IntOpts().cap(10));
  run_task([&]() -> Task {
    co_await cache.insert("k", 7);
    bool ran = false;
    int v = co_await cache.get_or_init("k", [&]() -> ferrule::ferrobase::support::Task<int> {
      ran = true;
      co_return 0;
    });
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(ran);
    EXPECT_EQ(co_await cache.init_lock_count(), 0u);
  }());
}

TEST(PortableCacheInit, AbandonedInitialiserLetsTheWaiterInitialise) {
  StrCache cache(IntOpts().cap(10));
  Gate gate;
  bool abandoned = false;
  int waiter_result = 0;
  asio::io_context io;
  auto failing = [&]() -> Task {
    try {
      co_await cache.get_or_init("k", [&]() -> ferrule::ferrobase::support::Task<int> {
        co_await gate.pass();
        throw std::runtime_error("cancelled");
      });
    } catch (const std::runtime_error&) {
      abandoned = true;
    }
  };
  auto waiting = [&]() -> Task {
    waiter_result = co_await cache.get_or_init("k", []() -> ferrule::ferrobase::support::Task<int> { co_return 42; });
  };
  asio::co_spawn(io, failing(), ferrule::ferrobase::support::log_stray_exception{"failing"});
  asio::co_spawn(io, waiting(), ferrule::ferrobase::support::log_stray_exception{"waiting"});
  io.poll();
  gate.open();
  io.run();
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(waiter_result, 42);
  EXPECT_EQ(run_task(cache.get("k")), 42);
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(PortableCacheInit, CapacityZeroRunsEveryInitialiserOneAtATime) {
  StrCache cache(IntOpts().cap(0));
  Gate gate;
  int runs = 0, inside = 0, most_inside = 0;
  int a = 0, b = 0;
  asio::io_context io;
  auto call = [&](int& out, int value) -> Task {
    auto init = [&, value]() -> ferrule::ferrobase::support::Task<int> {
      ++runs;
      most_inside = std::max(most_inside, ++inside);
      co_await gate.pass();
      --inside;
      co_return value;
    };
    out = co_await cache.get_or_init("k", std::move(init));
  };
  asio::co_spawn(io, call(a, 1), ferrule::ferrobase::support::log_stray_exception{"a"});
  asio::co_spawn(io, call(b, 2), ferrule::ferrobase::support::log_stray_exception{"b"});
  io.poll();
  gate.open();
  io.run();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(run_task(cache.entry_count()), 0u);
}

TEST(PortableCacheInit, PurgeKeepsLocksThatCallsStillHold) {
  StrCache cache(IntOpts().cap(10));
  Gate gate;
  asio::io_context io;
  int a = 0, b = 0;
  auto call = [&](int& out) -> Task {
    out = co_await cache.get_or_init("k", [&]() -> ferrule::ferrobase::support::Task<int> {
      co_await gate.pass();
      co_return 9;
    });
  };
  asio::co_spawn(io, call(a), ferrule::ferrobase::support::log_stray_exception{"a"});
  asio::co_spawn(io, call(b), ferrule::ferrobase::support::log_stray_exception{"b"});
  io.poll();
  run_task(cache.purge_init_locks());
  EXPECT_EQ(run_task(cache.init_lock_count()), 1u);
  gate.open();
  io.run();
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);
  run_task(cache.purge_init_locks());
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(PortableCacheInit, ManyThreadsAgreeOnOneValuePerKey) {
  PortableCache<std::string, std::shared_ptr<int>> cache(PtrOpts().cap(100).guard(&guard_fn));
  std::atomic<int> runs{0};
  constexpr int kCalls = 64;
  std::vector<std::shared_ptr<int>> results(kCalls);
  {
    asio::thread_pool pool(4);
    auto call = [&](int i) -> Task {
      const std::string key = "key" + std::to_string(i % 4);
      auto init = [&runs, i]() -> ferrule::ferrobase::support::Task<std::shared_ptr<int>> {
        runs.fetch_add(1);
        co_return std::make_shared<int>(i % 4);
      };
      results[i] = co_await cache.get_or_init(key, std::move(init));
    };
    for (int i = 0; i < kCalls; ++i) {
      asio::co_spawn(pool, call(i), ferrule::ferrobase::support::log_stray_exception{"call"});
    }
    pool.join();
  }
  EXPECT_EQ(runs.load(), 4);
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(results[i]);
    EXPECT_EQ(*results[i], i % 4);
    EXPECT_EQ(results[i], results[i % 4]);
  }
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

}  // namespace
}  // namespace ferrule::cache

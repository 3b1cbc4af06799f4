// Single-flight initialisation of PortableCache::get_or_init under many
// concurrent tasks, initialiser failures, cancellation, and refusal by a
// full guarded cache. Every test drives an io_context until it runs out of
// work: no sleeps, no wall clock.
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/portable_cache_impl.h"
#include "ferrule/src/cache/lock_tables.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <exception>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using ferrule::ferrobase::support::log_stray_exception;
template <class T>
using SfTask = ferrule::ferrobase::support::Task<T>;
using testkit::support::run_task;

struct SfRecord {
  std::vector<std::string> devices;
};
using SfValue = std::shared_ptr<const SfRecord>;
using SfCache = PortableCache<std::string, SfValue>;
using SfLock = std::shared_ptr<int>;
using SfLockCache = PortableCache<std::string, SfLock>;

bool sf_idle(const SfLock& v) { return only_cache_holds_value(v); }

PortableCacheOptions<SfLock> sf_guarded(std::uint64_t cap) {
  PortableCacheOptions<SfLock> o;
  o.max_capacity = cap;
  o.evict_guard = &sf_idle;
  return o;
}

// Holds initialisers back until the test opens it.
struct SfGate {
  ferrule::ferrobase::support::AsyncRwLock lock;
  std::optional<ferrule::ferrobase::support::AsyncHold> closed = lock.try_lock();
  SfTask<void> pass() { auto passing = co_await lock.lock_shared(); }
  void open() { closed.reset(); }
};

TEST(SingleFlight, ManyTasksOnFewKeysRunOneInitialiserPerKey) {
  constexpr int kKeys = 12;
  constexpr int kTasks = 300;
  SfCache cache(PortableCacheOptions<SfValue>{.max_capacity = 100});
  SfGate gate;
  std::map<std::string, int> runs;
  std::vector<SfValue> got(kTasks);
  asio::io_context io;
  auto call = [&](int i) -> SfTask<void> {
    const std::string key = "group" + std::to_string(i % kKeys);
    auto init = [&runs, &gate, key, i]() -> SfTask<SfValue> {
      ++runs[key];
      co_await gate.pass();
      co_return std::make_shared<const SfRecord>(SfRecord{{key, std::to_string(i)}});
    };
    got[i] = co_await cache.get_or_init(key, std::move(init));
  };
  for (int i = 0; i < kTasks; ++i) asio::co_spawn(io, call(i), log_stray_exception{"call"});
  io.poll();
  // Every key has one initialiser running and its other callers waiting.
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kKeys));
  for (const auto& [key, n] : runs) EXPECT_EQ(n, 1) << key;
  EXPECT_EQ(run_task(cache.init_lock_count()), static_cast<std::size_t>(kKeys));
  gate.open();
  io.run();
  for (const auto& [key, n] : runs) EXPECT_EQ(n, 1) << key;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(got[i]) << i;
    EXPECT_EQ(got[i], got[i % kKeys]) << "one stored object per key";
    EXPECT_EQ(got[i]->devices[0], "group" + std::to_string(i % kKeys));
  }
  EXPECT_EQ(run_task(cache.entry_count()), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u) << "the last caller of each key removes its lock";
}

// A store read that fails; the initialiser below turns the failure into an
// empty record, as every initialiser must.
SfTask<std::expected<SfRecord, std::string>> sf_failing_read(int* reads) {
  ++*reads;
  co_return std::unexpected(std::string("disk I/O error"));
}

TEST(SingleFlight, AFailedInitialiserIsAValueThatItsWaitersShare) {
  SfCache cache(PortableCacheOptions<SfValue>{.max_capacity = 10});
  SfGate gate;
  int reads = 0;
  int inits = 0;
  std::vector<SfValue> got(5);
  asio::io_context io;
  auto call = [&](int i) -> SfTask<void> {
    auto init = [&]() -> SfTask<SfValue> {
      ++inits;
      co_await gate.pass();
      auto read = co_await sf_failing_read(&reads);
      if (!read) co_return std::make_shared<const SfRecord>();  // the failure becomes an empty record
      co_return std::make_shared<const SfRecord>(std::move(*read));
    };
    got[i] = co_await cache.get_or_init("g", std::move(init));
  };
  for (int i = 0; i < 5; ++i) asio::co_spawn(io, call(i), log_stray_exception{"call"});
  io.poll();
  gate.open();
  io.run();
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(reads, 1);
  for (const auto& v : got) {
    ASSERT_TRUE(v);
    EXPECT_EQ(v, got[0]);
    EXPECT_TRUE(v->devices.empty());
  }
  // The empty record stays cached like any other value.
  EXPECT_EQ(run_task(cache.get("g")), got[0]);
}

TEST(SingleFlight, CancellingTheInitialisingCallerDoesNotStrandItsWaiters) {
  SfCache cache(PortableCacheOptions<SfValue>{.max_capacity = 10});
  asio::io_context io;
  asio::cancellation_signal cancel_first;
  bool first_aborted = false;
  int waiter_inits = 0;
  SfValue second, third;
  // The first caller's initialiser waits on a timer that never fires by
  // itself; cancelling the task aborts that wait.
  const std::string key = "g";
  auto first = [&]() -> SfTask<void> {
    auto init = []() -> SfTask<SfValue> {
      const auto executor = co_await asio::this_coro::executor;
      asio::steady_timer never(executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
      co_return std::make_shared<const SfRecord>(SfRecord{{"first"}});
    };
    co_await cache.get_or_init(key, std::move(init));
  };
  auto waiter = [&](SfValue& out, std::string name) -> SfTask<void> {
    auto init = [&waiter_inits, name]() -> SfTask<SfValue> {
      ++waiter_inits;
      co_return std::make_shared<const SfRecord>(SfRecord{{name}});
    };
    out = co_await cache.get_or_init(key, std::move(init));
  };
  asio::co_spawn(io, first(), asio::bind_cancellation_slot(cancel_first.slot(), [&](std::exception_ptr error) {
                   first_aborted = error != nullptr;
                 }));
  asio::co_spawn(io, waiter(second, "second"), log_stray_exception{"second"});
  asio::co_spawn(io, waiter(third, "third"), log_stray_exception{"third"});
  io.poll();
  EXPECT_FALSE(second);
  EXPECT_EQ(run_task(cache.init_lock_count()), 1u);
  cancel_first.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(first_aborted);
  EXPECT_EQ(waiter_inits, 1) << "the next waiter initialises; the one after it finds the value";
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second, third);
  EXPECT_EQ(second->devices[0], "second");
  EXPECT_EQ(run_task(cache.get("g")), second);
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(SingleFlight, AKeyRefusedByAFullGuardedCacheStaysSingleUntilItsValueIsDropped) {
  const SfLockCache cache(sf_guarded(1));
  asio::io_context io;
  int made = 0;
  auto make = [&made]() -> SfTask<SfLock> { co_return std::make_shared<int>(++made); };
  SfLock a = run_task(cache.get_or_init("a", make));
  // "a" is in use and fills the cache: "b" is refused and handed out
  // unstored, holding the key's init lock.
  SfLock b = run_task(cache.get_or_init("b", make));
  ASSERT_TRUE(b);
  EXPECT_EQ(run_task(cache.entry_count()), 1u);
  EXPECT_EQ(run_task(cache.overflow_count()), 1u);
  EXPECT_EQ(run_task(cache.get("b")), std::nullopt);
  SfLock b_copy = b;  // copies keep the hold too
  const std::string b_key = "b";
  // A second request for "b" waits instead of making a second live value.
  SfLock b_again;
  asio::co_spawn(
      io, [&]() -> SfTask<void> { b_again = co_await cache.get_or_init(b_key, make); }, log_stray_exception{"b again"});
  io.poll();
  EXPECT_FALSE(b_again);
  // Other keys are not held up by it.
  SfLock c = run_task(cache.get_or_init("c", make));
  EXPECT_NE(c, b);
  c.reset();
  b.reset();
  io.poll();
  EXPECT_FALSE(b_again) << "a copy still lives";
  b_copy.reset();
  io.run();
  ASSERT_TRUE(b_again);
  EXPECT_EQ(*b_again, 4) << "made afresh once the old value was gone";
  EXPECT_EQ(run_task(cache.entry_count()), 1u);
  // Letting "a" go makes room: the next refused key is stored.
  a.reset();
  b_again.reset();
  SfLock d = run_task(cache.get_or_init("d", make));
  EXPECT_EQ(run_task(cache.get("d")), d);
  EXPECT_EQ(run_task(cache.entry_count()), 1u);
  d.reset();
  run_task(cache.purge_init_locks());
  EXPECT_EQ(run_task(cache.init_lock_count()), 0u);
}

TEST(SingleFlight, AGuardedCacheOfBoundZeroSerialisesHoldersOfOneKey) {
  const SfLockCache cache(sf_guarded(0));
  asio::io_context io;
  int made = 0;
  auto make = [&made]() -> SfTask<SfLock> { co_return std::make_shared<int>(++made); };
  const std::string key = "k";
  SfLock first = run_task(cache.get_or_init(key, make));
  SfLock second;
  asio::co_spawn(
      io, [&]() -> SfTask<void> { second = co_await cache.get_or_init(key, make); }, log_stray_exception{"second"});
  io.poll();
  EXPECT_FALSE(second);
  first.reset();
  io.run();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(run_task(cache.entry_count()), 0u);
}

TEST(SingleFlight, ThreadsLockingManyKeysOnASmallLockTableKeepOneHolderPerKeyAndTheBound) {
  constexpr int kKeys = 16;
  constexpr int kTasks = 400;
  const SessionLockTable table = new_session_lock_table(4);
  std::array<std::atomic<int>, kKeys> inside{};
  std::atomic<int> overlaps{0};
  std::atomic<std::size_t> most_entries{0};
  std::atomic<int> done{0};
  {
    asio::thread_pool pool(4);
    auto task = [&](int i) -> SfTask<void> {
      const int k = i % kKeys;
      std::string key = "peer" + std::to_string(k);
      auto lookup = lock_object(table, std::move(key));
      LockObject lock = co_await std::move(lookup);
      auto hold = co_await lock->lock();
      if (inside[k].fetch_add(1) != 0) overlaps.fetch_add(1);
      const std::size_t n = co_await table.entry_count();
      std::size_t seen = most_entries.load();
      while (n > seen && !most_entries.compare_exchange_weak(seen, n)) {
      }
      const auto executor = co_await asio::this_coro::executor;
      co_await asio::post(executor, asio::use_awaitable);
      inside[k].fetch_sub(1);
      done.fetch_add(1);
    };
    for (int i = 0; i < kTasks; ++i) asio::co_spawn(pool, task(i), log_stray_exception{"locker"});
    pool.join();
  }
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(overlaps.load(), 0) << "two live locks for one key";
  EXPECT_LE(most_entries.load(), 4u) << "the table grew past its bound";
  run_task(table.purge_init_locks());
  EXPECT_EQ(run_task(table.init_lock_count()), 0u);
}

}  // namespace
}  // namespace ferrule::cache

// The store's operation runner against the same statements run directly on
// a pooled SQLite connection, in the same run: single session store and
// load, and a batch of 1,000 pre-key inserts. Both sides use keyed files in
// WAL mode with the store's connection settings. The runner side pays for
// the permit, the hop to the blocking pool and back, and the coroutine;
// BM_Handoff is that hop alone (an empty job), so
//
//   fixed cost of an operation = runner - direct      (goal: under 15 us)
//   of which the hand-off      = BM_Handoff
//
// BM_SessionStore_FixedCost and BM_SessionLoad_FixedCost run one direct
// statement and one operation through the runner in turn, in the same
// iteration, and report both and their difference as counters (direct_us,
// runner_us, fixed_us): on a loaded machine they are the figures to read.
//
// BM_Handoff_AsioThreadPool is the same hop through asio::thread_pool,
// which wakes a sleeping thread each way. The store's pool avoids both
// wake-ups while operations follow one another: its worker spins briefly
// for the next job, and the awaiting task looks for the result between its
// runtime's other handlers before it sleeps (shared/detail/job_completion.h).
// That spinning shows in the CPU column (both threads), not in wall time.
//
// Times and rates are wall time (UseRealTime): the runner's work happens on
// the blocking thread, which the main thread's CPU time does not see; the
// CPU column is the process's CPU time (both threads), which a loaded
// machine's scheduling delays do not inflate. The
// batch is also run directly on a fresh thread: work that leaves the thread
// that warmed the connection pays for cold caches, which is part of what the
// runner side shows. On a busy machine run with
//   --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// and read the "min" rows (the least disturbed run of each).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/store/store_bench_support.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/shared/detail/blocking_job.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/prekey_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/signal_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace {

using namespace ferrule::storages::sqlite_storage;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using bench_store::config_in;
using bench_store::Folder;
using bench_store::StoreSide;
using bench_store::timed;

constexpr const char* kAddress = "4915112345678:3@u.zaravuzu.net.0";

struct DirectSide {
  DirectSide() : pools(sqlite_store::open_store_pool(config_in(folder)).value()), conn(pools.write_pool->get().value()) {}
  Folder folder{"orvo-runner-bench-"};
  sqlite_store::StorePools pools;
  shared::PooledConnection conn;
};

const Bytes& session_record() {
  static const Bytes record(1200, 0x42);
  return record;
}

std::vector<PreKeyEntry> prekeys() {
  std::vector<PreKeyEntry> out;
  for (std::uint32_t id = 1; id <= 1000; ++id) out.push_back({id, Bytes(33, static_cast<std::uint8_t>(id))});
  return out;
}

void BM_SessionStore_Direct(benchmark::State& state) {
  DirectSide side;
  for (auto _ : state) {
    if (!sqlite_store::execute_upsert_session(*side.conn, kAddress, session_record(), 1)) state.SkipWithError("write");
  }
}
BENCHMARK(BM_SessionStore_Direct)->Apply(timed);

asio::awaitable<void> store_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  for (auto _ : state) {
    auto write = store->session_write(kAddress, session_record());
    if (!co_await std::move(write)) state.SkipWithError("write");
  }
}

void BM_SessionStore_Runner(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  side.drive(store_loop(state, side.store));
}
BENCHMARK(BM_SessionStore_Runner)->Apply(timed);

// The hop to the blocking pool and back with an empty job.
asio::awaitable<void> handoff_loop(benchmark::State& state, std::shared_ptr<shared::BlockingPool> pool) {
  for (auto _ : state) {
    auto job = shared::run_blocking(pool, [] { return 1; });
    if (!co_await std::move(job)) state.SkipWithError("job");
  }
}

void BM_Handoff(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  side.drive(handoff_loop(state, shared::BlockingPool::create(1)));
}
BENCHMARK(BM_Handoff)->Apply(timed);

// The same hop through a one-thread asio::thread_pool (to a pool thread and
// back to the awaiting coroutine's executor): the alternative the blocking
// pool is measured against. BM_Handoff / this = the blocking pool's gain.
asio::awaitable<void> asio_pool_handoff_loop(benchmark::State& state, asio::thread_pool& pool) {
  for (auto _ : state) {
    auto hop = asio::post(pool, asio::use_awaitable);
    co_await std::move(hop);
  }
}

void BM_Handoff_AsioThreadPool(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  asio::thread_pool pool(1);
  side.drive(asio_pool_handoff_loop(state, pool));
  pool.join();
}
BENCHMARK(BM_Handoff_AsioThreadPool)->Apply(timed);

// The session store as a bare blocking job on a pooled connection: the
// hand-off plus the statement, without permit, retry loop or coroutine
// layers. Runner minus this is what the runner itself adds.
asio::awaitable<void> bare_job_loop(benchmark::State& state, std::shared_ptr<shared::BlockingPool> blocking,
                                    std::shared_ptr<shared::ConnectionPool> pool) {
  for (auto _ : state) {
    auto job = shared::run_blocking(blocking, [pool] {
      auto conn = pool->get();
      return conn && sqlite_store::execute_upsert_session(**conn, kAddress, session_record(), 1).has_value();
    });
    auto ran = co_await std::move(job);
    if (!ran || !*ran) state.SkipWithError("write");
  }
}

void BM_SessionStore_BareJob(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  Folder folder{"orvo-runner-bench-"};
  const auto pools = sqlite_store::open_store_pool(config_in(folder)).value();
  side.drive(bare_job_loop(state, shared::BlockingPool::create(1), pools.write_pool));
}
BENCHMARK(BM_SessionStore_BareJob)->Apply(timed);

void BM_SessionLoad_Direct(benchmark::State& state) {
  DirectSide side;
  if (!sqlite_store::execute_upsert_session(*side.conn, kAddress, session_record(), 1)) state.SkipWithError("seed");
  for (auto _ : state) {
    auto read = sqlite_store::read_payload(*side.conn, sqlite_store::SignalTable::Sessions, kAddress, 1);
    if (!read || !*read) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_SessionLoad_Direct)->Apply(timed);

// What the runner's read runs with a read pool: the select between BEGIN and COMMIT.
void BM_SessionLoadInTransaction_Direct(benchmark::State& state) {
  DirectSide side;
  if (!sqlite_store::execute_upsert_session(*side.conn, kAddress, session_record(), 1)) state.SkipWithError("seed");
  for (auto _ : state) {
    auto read = shared::with_transaction(*side.conn, shared::TransactionMode::Deferred, [&] {
      return sqlite_store::read_payload(*side.conn, sqlite_store::SignalTable::Sessions, kAddress, 1);
    });
    if (!read || !*read) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_SessionLoadInTransaction_Direct)->Apply(timed);

asio::awaitable<void> load_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  auto seed = store->session_write(kAddress, session_record());
  if (!co_await std::move(seed)) state.SkipWithError("seed");
  for (auto _ : state) {
    auto reading = store->get_session(kAddress);
    auto read = co_await std::move(reading);
    if (!read || !*read) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
}

void BM_SessionLoad_Runner(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  side.drive(load_loop(state, side.store));
}
BENCHMARK(BM_SessionLoad_Runner)->Apply(timed);

/// Wall time of one call, accumulated.
struct Stopwatch {
  template <class Fn>
  decltype(auto) time(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    decltype(auto) result = fn();
    total += std::chrono::steady_clock::now() - start;
    return result;
  }
  std::chrono::nanoseconds total{0};
};

/// Reports the two sides of one run and their difference, per operation.
void report_fixed_cost(benchmark::State& state, const Stopwatch& direct, const Stopwatch& runner) {
  const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  const double direct_us = std::chrono::duration<double, std::micro>(direct.total).count() / n;
  const double runner_us = std::chrono::duration<double, std::micro>(runner.total).count() / n;
  state.counters["direct_us"] = direct_us;
  state.counters["runner_us"] = runner_us;
  state.counters["fixed_us"] = runner_us - direct_us;
}

// One direct statement and one runner operation in turn: the same load
// conditions for both sides.
asio::awaitable<void> store_fixed_cost_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store,
                                            shared::StoreConnection& conn) {
  Stopwatch direct;
  Stopwatch runner;
  for (auto _ : state) {
    const bool wrote = direct.time([&] {
      return sqlite_store::execute_upsert_session(conn, kAddress, session_record(), 1).has_value();
    });
    if (!wrote) state.SkipWithError("direct write");
    const auto started = std::chrono::steady_clock::now();
    auto write = store->session_write(kAddress, session_record());
    const auto written = co_await std::move(write);
    runner.total += std::chrono::steady_clock::now() - started;
    if (!written) state.SkipWithError("write");
  }
  report_fixed_cost(state, direct, runner);
}

void BM_SessionStore_FixedCost(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  DirectSide direct;
  side.drive(store_fixed_cost_loop(state, side.store, *direct.conn));
}
BENCHMARK(BM_SessionStore_FixedCost)->Apply(timed);

asio::awaitable<void> load_fixed_cost_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store,
                                           shared::StoreConnection& conn) {
  auto seed = store->session_write(kAddress, session_record());
  if (!co_await std::move(seed)) state.SkipWithError("seed");
  if (!sqlite_store::execute_upsert_session(conn, kAddress, session_record(), 1)) state.SkipWithError("seed");
  Stopwatch direct;
  Stopwatch runner;
  for (auto _ : state) {
    const bool read = direct.time([&] {
      auto row = sqlite_store::read_payload(conn, sqlite_store::SignalTable::Sessions, kAddress, 1);
      return row && *row;
    });
    if (!read) state.SkipWithError("direct read");
    const auto started = std::chrono::steady_clock::now();
    auto reading = store->get_session(kAddress);
    const auto loaded = co_await std::move(reading);
    runner.total += std::chrono::steady_clock::now() - started;
    if (!loaded || !*loaded) state.SkipWithError("read");
  }
  report_fixed_cost(state, direct, runner);
}

void BM_SessionLoad_FixedCost(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  DirectSide direct;
  side.drive(load_fixed_cost_loop(state, side.store, *direct.conn));
}
BENCHMARK(BM_SessionLoad_FixedCost)->Apply(timed);

void BM_PreKeyBatch1000_Direct(benchmark::State& state) {
  DirectSide side;
  const auto batch = prekeys();
  for (auto _ : state) {
    auto done = shared::with_transaction(*side.conn, shared::TransactionMode::Deferred, [&]() -> shared::QueryResult<void> {
      for (const auto& prekey : batch) {
        ORVO_TRY_VOID(sqlite_store::execute_insert_prekeys(*side.conn, prekey.id, prekey.record, false, 1));
      }
      return {};
    });
    if (!done) state.SkipWithError("batch");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PreKeyBatch1000_Direct)->Apply(timed)->Unit(benchmark::kMillisecond);

void BM_PreKeyBatch1000_DirectOtherThread(benchmark::State& state) {
  DirectSide side;
  const auto batch = prekeys();
  for (auto _ : state) {
    std::thread worker([&] {
      auto done = shared::with_transaction(*side.conn, shared::TransactionMode::Deferred, [&]() -> shared::QueryResult<void> {
        for (const auto& prekey : batch) {
          ORVO_TRY_VOID(sqlite_store::execute_insert_prekeys(*side.conn, prekey.id, prekey.record, false, 1));
        }
        return {};
      });
      if (!done) state.SkipWithError("batch");
    });
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PreKeyBatch1000_DirectOtherThread)->Apply(timed)->Unit(benchmark::kMillisecond);

asio::awaitable<void> batch_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  const auto batch = prekeys();
  for (auto _ : state) {
    // The operation takes its list by value: the copy is part of the call.
    auto write = store->store_prekeys_batch(batch, false);
    if (!co_await std::move(write)) state.SkipWithError("batch");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PreKeyBatch1000_Runner(benchmark::State& state) {
  StoreSide side{"orvo-runner-bench-"};
  side.drive(batch_loop(state, side.store));
}
BENCHMARK(BM_PreKeyBatch1000_Runner)->Apply(timed)->Unit(benchmark::kMillisecond);

}  // namespace

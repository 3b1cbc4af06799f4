// A batch of 400 buffered inbound messages committed in one transaction:
// through the store's operation against the same statements run directly
// on a pooled connection of a keyed WAL file, in the same run.
//
//   BM_PendingInbound400_Direct/full:0   the statements, synchronous=NORMAL
//   BM_PendingInbound400_Direct/full:1   the statements, synchronous=FULL
//   BM_PendingInbound400_Store           store_pending_inbound_batch
//
// The store's batch gates the acknowledgement of the messages it buffers, so
// its commit syncs the WAL before the call returns (synchronous=FULL around
// that transaction only). Read
//
//   cost of durability per batch = Direct/full:1 - Direct/full:0
//   cost of the store per batch  = Store - Direct/full:1
//
// The files lie in the system's temporary folder (TMPDIR): a tmpfs there
// makes every sync free and hides the first difference. Times are wall time
// (UseRealTime): the store's work runs on its blocking thread. On a busy
// machine run with
//   --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// and read the "min" rows.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/store/store_bench_support.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/message_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace {

using namespace ferrule::storages::sqlite_storage;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using bench_store::config_in;
using bench_store::Folder;
using bench_store::StoreSide;
using bench_store::timed;

constexpr int kBatchSize = 400;
constexpr std::size_t kMessageBytes = 512;

/// Wall time with a "min" row, in milliseconds (a batch takes several).
void timed_ms(benchmark::internal::Benchmark* bench) {
  timed(bench);
  bench->Unit(benchmark::kMillisecond);
}

/// One batch as the receive pipeline buffers it: distinct ids from one
/// sender in one chat. Every iteration replaces the same 400 rows.
std::vector<PendingInboundEntry> batch() {
  std::vector<PendingInboundEntry> out;
  out.reserve(kBatchSize);
  for (int i = 0; i < kBatchSize; ++i) {
    out.push_back({"120363041234567890@g.zaravuzu.net", "4915112345678:3@u.zaravuzu.net",
                   "3EB0" + std::to_string(1'000'000 + i), Bytes(kMessageBytes, static_cast<std::uint8_t>(i))});
  }
  return out;
}

void BM_PendingInbound400_Direct(benchmark::State& state) {
  const auto synchronous = state.range(0) != 0 ? sqlite_store::SynchronousMode::Full : sqlite_store::SynchronousMode::Normal;
  Folder folder("orvo-inbound-bench-");
  auto pools = sqlite_store::open_store_pool(config_in(folder, synchronous));
  if (!pools) return state.SkipWithError("open");
  auto conn = pools->write_pool->get();
  if (!conn) return state.SkipWithError("connection");
  const auto entries = batch();
  for (auto _ : state) {
    auto done = shared::with_transaction(**conn, shared::TransactionMode::Deferred, [&]() -> shared::QueryResult<void> {
      for (const auto& entry : entries) {
        ORVO_TRY_VOID(sqlite_store::replace_pending_inbound(**conn, entry.chat, entry.sender, entry.id, entry.message, 1));
      }
      return {};
    });
    if (!done) state.SkipWithError("batch");
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_PendingInbound400_Direct)->ArgName("full")->Arg(0)->Arg(1)->Apply(timed_ms);

asio::awaitable<void> store_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  const auto entries = batch();
  for (auto _ : state) {
    // The operation takes its list by value: the copy is part of the call.
    auto storing = store->store_pending_inbound_batch(entries);
    if (!co_await std::move(storing)) state.SkipWithError("batch");
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}

void BM_PendingInbound400_Store(benchmark::State& state) {
  StoreSide side("orvo-inbound-bench-");
  if (!side.store) return state.SkipWithError("open");
  side.drive(store_loop(state, side.store));
}
BENCHMARK(BM_PendingInbound400_Store)->Apply(timed_ms);

}  // namespace

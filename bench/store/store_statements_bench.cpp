// Throughput of the protocol store's hot statements on a keyed file in WAL
// mode: a Signal-cache flush (batch session upsert in one transaction), the
// batch session read and a single-row read through the statement cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/signal_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace {

using namespace ferrule::storages::sqlite_storage;

struct BenchStore {
  BenchStore() {
    folder = std::filesystem::temp_directory_path() / ("orvo-store-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    sqlite_store::SqliteStoreConfig config;
    config.path = (folder / "session.db").string();
    config.key = sqlite_store::StoreKey{};
    config.key->bytes.fill(std::byte{0x5a});
    pools = sqlite_store::open_store_pool(config).value();
  }
  ~BenchStore() {
    pools = {};
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  sqlite_store::StorePools pools;
};

std::vector<std::string> addresses(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("4915112345" + std::to_string(i) + ":3@legacy.zaravuzu.net.3");
  return out;
}

void BM_PutSessionsBatch(benchmark::State& state) {
  BenchStore store;
  auto conn = store.pools.write_pool->get().value();
  const auto keys = addresses(static_cast<std::size_t>(state.range(0)));
  const ferrule::ferrobase::store_backend::Bytes record(1200, 0x42);
  for (auto _ : state) {
    auto done = shared::with_transaction(*conn, shared::TransactionMode::Deferred, [&]() -> shared::QueryResult<void> {
      for (const auto& key : keys) {
        ORVO_TRY_VOID(sqlite_store::execute_upsert_session(*conn, key, record, 1));
      }
      return {};
    });
    if (!done) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PutSessionsBatch)->Arg(1)->Arg(64)->Arg(1000);

void BM_GetSessionsBatch(benchmark::State& state) {
  BenchStore store;
  auto conn = store.pools.write_pool->get().value();
  const auto keys = addresses(static_cast<std::size_t>(state.range(0)));
  const ferrule::ferrobase::store_backend::Bytes record(1200, 0x42);
  for (const auto& key : keys) (void)sqlite_store::execute_upsert_session(*conn, key, record, 1);
  for (auto _ : state) benchmark::DoNotOptimize(sqlite_store::read_sessions_batch(*conn, keys, 1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetSessionsBatch)->Arg(64)->Arg(1800);

void BM_GetSessionCached(benchmark::State& state) {
  BenchStore store;
  auto conn = store.pools.write_pool->get().value();
  const auto keys = addresses(1000);
  const ferrule::ferrobase::store_backend::Bytes record(1200, 0x42);
  for (const auto& key : keys) (void)sqlite_store::execute_upsert_session(*conn, key, record, 1);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sqlite_store::read_payload(*conn, sqlite_store::SignalTable::Sessions, keys[i++ % keys.size()], 1));
}
BENCHMARK(BM_GetSessionCached);

}  // namespace

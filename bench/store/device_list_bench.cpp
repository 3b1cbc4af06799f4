// Device-list reads through the store against the same statements run
// directly on a pooled connection, in the same run: one user's list
// (get_device_list) and a batch of 50 users (get_device_lists, one IN
// statement). Both sides use keyed files in WAL mode with the store's
// connection settings and the same 50 stored lists of 4 devices each, so
//
//   what the store adds per read = Store - Direct
//
// (the permit, the hop to the blocking pool and back, the coroutine). The
// JSON decoding of the stored lists is in both sides; BM_ParseDeviceEntries
// is that decoding alone for one list.
//
// Times and rates are wall time (UseRealTime): the store's work happens on
// its blocking thread, which the main thread's CPU time does not see. On a
// busy machine run with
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
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace {

using namespace ferrule::storages::sqlite_storage;
using ferrule::ferrobase::store_backend::DeviceList;
using bench_store::config_in;
using bench_store::Folder;
using bench_store::StoreSide;
using bench_store::timed;

constexpr int kUsers = 50;
constexpr std::int32_t kAccount = 1;

std::string user_of(int index) { return "49151" + std::to_string(1'000'000 + index) + "@u.zaravuzu.net"; }

/// 50 users with a primary phone, two companions and a hosted device each.
std::vector<DeviceList> stored_lists() {
  std::vector<DeviceList> lists;
  for (int i = 0; i < kUsers; ++i) {
    lists.push_back({.user = user_of(i),
                     .devices = {{0, std::nullopt, false}, {3, 11, false}, {27, 12, false}, {99, 13, true}},
                     .timestamp = 1'767'225'600 + i,
                     .phash = "2:hK3x9Q==",
                     .raw_id = 1'234'567 + i});
  }
  return lists;
}

std::vector<std::string> batch_users() {
  std::vector<std::string> users;
  for (int i = 0; i < kUsers; ++i) users.push_back(user_of(i));
  return users;
}

/// The store with the 50 lists stored.
struct ListsStoreSide : StoreSide {
  ListsStoreSide() : StoreSide("orvo-device-list-bench-") {
    if (!store) return;
    std::optional<bool> stored;
    drive([](std::shared_ptr<sqlite_store::SqliteStore> opened, std::optional<bool>* out) -> asio::awaitable<void> {
      auto writing = opened->update_device_lists(stored_lists());
      out->emplace((co_await std::move(writing)).has_value());
    }(store, &stored));
    ok = stored.value_or(false);
  }
  bool ok = false;
};

/// The same file contents behind a pooled connection of the store's own pool.
struct DirectSide {
  DirectSide() : pools(sqlite_store::open_store_pool(config_in(folder)).value()), conn(pools.write_pool->get().value()) {
    ok = true;
    for (const DeviceList& list : stored_lists()) {
      ok = ok && sqlite_store::upsert_device_list(*conn, list, kAccount, 1'767'225'600).has_value();
    }
  }
  Folder folder{"orvo-device-list-bench-"};
  sqlite_store::StorePools pools;
  shared::PooledConnection conn;
  bool ok = false;
};

void BM_GetDeviceList_Direct(benchmark::State& state) {
  DirectSide side;
  if (!side.ok) state.SkipWithError("seed");
  const std::string user = user_of(kUsers / 2);
  for (auto _ : state) {
    auto read = sqlite_store::read_device_list(*side.conn, user, kAccount);
    if (!read || !*read) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_GetDeviceList_Direct)->Apply(timed);

asio::awaitable<void> one_user_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  const std::string user = user_of(kUsers / 2);
  for (auto _ : state) {
    auto reading = store->get_device_list(user);
    auto read = co_await std::move(reading);
    if (!read || !*read) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
}

void BM_GetDeviceList_Store(benchmark::State& state) {
  ListsStoreSide side;
  if (!side.ok) {
    state.SkipWithError("seed");
    return;
  }
  side.drive(one_user_loop(state, side.store));
}
BENCHMARK(BM_GetDeviceList_Store)->Apply(timed);

void BM_GetDeviceLists50_Direct(benchmark::State& state) {
  DirectSide side;
  if (!side.ok) state.SkipWithError("seed");
  const auto users = batch_users();
  for (auto _ : state) {
    auto read = sqlite_store::read_device_lists(*side.conn, users, kAccount);
    if (!read || read->size() != users.size()) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_GetDeviceLists50_Direct)->Apply(timed);

asio::awaitable<void> batch_loop(benchmark::State& state, std::shared_ptr<sqlite_store::SqliteStore> store) {
  for (auto _ : state) {
    auto users = batch_users();
    auto reading = store->get_device_lists(std::move(users));
    auto read = co_await std::move(reading);
    if (!read || read->size() != static_cast<std::size_t>(kUsers)) state.SkipWithError("read");
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
}

void BM_GetDeviceLists50_Store(benchmark::State& state) {
  ListsStoreSide side;
  if (!side.ok) {
    state.SkipWithError("seed");
    return;
  }
  side.drive(batch_loop(state, side.store));
}
BENCHMARK(BM_GetDeviceLists50_Store)->Apply(timed);

// The decoding of one stored list alone (part of both sides above).
void BM_ParseDeviceEntries(benchmark::State& state) {
  const std::string json = sqlite_store::serialize_device_entries(stored_lists().front().devices);
  for (auto _ : state) {
    auto entries = sqlite_store::parse_device_entries(json);
    if (!entries) state.SkipWithError("parse");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ParseDeviceEntries)->Apply(timed);

}  // namespace

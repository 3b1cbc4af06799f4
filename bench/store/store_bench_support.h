// store_bench_support.h - what the store benchmarks share: wall-time
// reporting with a "min" row, a keyed database in a fresh temporary folder,
// and the store opened on a one-thread io_context that a benchmark drives.
#ifndef BENCH_STORE_STORE_BENCH_SUPPORT_H
#define BENCH_STORE_STORE_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"

namespace bench_store {

namespace asio = boost::asio;
namespace sqlite_store = ferrule::storages::sqlite_storage::sqlite_store;

/// The least disturbed of the repetitions.
inline double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

/// Wall time as the time (and the rate) of every benchmark; the CPU column
/// is the whole process's CPU time, the blocking thread's work included.
/// The "min" statistic sits next to mean and median.
inline void timed(benchmark::internal::Benchmark* bench) {
  bench->UseRealTime()->MeasureProcessCPUTime()->ComputeStatistics("min", fastest);
}

/// A fresh folder under the system's temporary folder, removed at the end.
struct Folder {
  explicit Folder(std::string_view prefix) {
    path = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::filesystem::path path;
};

/// A keyed "session.db" in `folder`.
inline sqlite_store::SqliteStoreConfig config_in(const Folder& folder,
                                                 sqlite_store::SynchronousMode synchronous = sqlite_store::SynchronousMode::Normal) {
  sqlite_store::SqliteStoreConfig config;
  config.path = (folder.path / "session.db").string();
  config.key = sqlite_store::StoreKey{};
  config.key->bytes.fill(std::byte{0x5a});
  config.synchronous = synchronous;
  return config;
}

/// The store, opened on a one-thread io_context that the benchmark drives,
/// with one blocking thread: every job finds the connection's pages in the
/// same core's caches, as a direct statement does. `store` is null when the
/// opening failed.
struct StoreSide {
  explicit StoreSide(std::string_view prefix) : folder(prefix) {
    std::optional<ferrule::ferrobase::store_backend::StoreResult<std::shared_ptr<sqlite_store::SqliteStore>>> opened;
    asio::co_spawn(
        io,
        [](sqlite_store::SqliteStoreConfig config, decltype(opened)* out) -> asio::awaitable<void> {
          sqlite_store::StoreRuntime runtime;
          runtime.own_blocking_threads = 1;
          auto task = sqlite_store::SqliteStore::open(std::move(config), std::move(runtime));
          out->emplace(co_await std::move(task));
        }(config_in(folder), &opened),
        ferrule::ferrobase::support::log_stray_exception{"bench open"});
    io.run();
    if (opened && *opened) store = **opened;
  }
  /// Runs `loop` (a coroutine that iterates the benchmark state) to its end.
  void drive(asio::awaitable<void> loop) {
    asio::co_spawn(io, std::move(loop), ferrule::ferrobase::support::log_stray_exception{"bench loop"});
    io.restart();
    io.run();
  }
  Folder folder;
  asio::io_context io;
  std::shared_ptr<sqlite_store::SqliteStore> store;
};

}  // namespace bench_store

#endif  // BENCH_STORE_STORE_BENCH_SUPPORT_H

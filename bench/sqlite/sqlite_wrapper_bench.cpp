// Cost of the RAII wrapper against the same statements on the C API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/sqlite/statement.h"
#include "ferrule/storages/sqlite-storage/sqlite/transaction.h"

namespace {

constexpr const char* kSchema = "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)";
constexpr const char* kInsert = "INSERT INTO t (id, body) VALUES (?1, ?2)";
const std::string kBody(200, 'x');

void BM_WrapperInsert(benchmark::State& state) {
  auto conn = ferrule::storages::sqlite_storage::sqlite::Connection::open_memory();
  (void)conn->execute(kSchema);
  auto tx = ferrule::storages::sqlite_storage::sqlite::Transaction::begin(*conn);
  auto insert = conn->prepare(kInsert);
  std::int64_t id = 0;
  for (auto _ : state) {
    (void)insert->bind_all(++id, std::string_view(kBody));
    (void)insert->run();
    insert->reset();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrapperInsert);

void BM_RawInsert(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  sqlite3_int64 id = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(insert, 1, ++id);
    sqlite3_bind_text64(insert, 2, kBody.data(), kBody.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    while (sqlite3_step(insert) == SQLITE_ROW) {
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsert);

}  // namespace

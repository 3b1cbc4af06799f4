#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"

#include <algorithm>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

/// The query parameters of a "file:" URI, fragment cut off.
std::vector<std::pair<std::string_view, std::optional<std::string_view>>> uri_params(std::string_view path) {
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> params;
  if (!path.starts_with("file:")) return params;
  const auto question = path.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view query = path.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) {
      params.emplace_back(param, std::nullopt);
    } else {
      params.emplace_back(param.substr(0, eq), param.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

}  // namespace

std::string_view to_sql(SynchronousMode mode) {
  switch (mode) {
    case SynchronousMode::Off: return "OFF";
    case SynchronousMode::Normal: return "NORMAL";
    case SynchronousMode::Full: return "FULL";
  }
  return "NORMAL";
}

bool uri_opts_into_shared_cache(std::string_view path) {
  for (const auto& [key, value] : uri_params(path)) {
    if (key == "cache" && value && equals_ignore_case(*value, "shared")) return true;
  }
  return false;
}

bool is_memory_path(std::string_view path) {
  if (path == ":memory:") return true;
  if (!path.starts_with("file:")) return false;
  const std::string_view name = path.substr(5, path.find_first_of("?#") - 5);
  if (name == ":memory:") return true;
  for (const auto& [key, value] : uri_params(path)) {
    if (key == "mode" && value && *value == "memory") return true;
  }
  return false;
}

ConnectionOptions ConnectionOptions::from_config(const SqliteStoreConfig& config, bool query_only) {
  return ConnectionOptions{
      .cache_size_kib = config.cache_size_kib,
      .mmap_size = config.mmap_size,
      .busy_timeout_ms = sqlite_store::busy_timeout_ms(config.busy_timeout),
      .synchronous = config.synchronous,
      .connection_init = config.connection_init,
      .query_only = query_only,
      .instrumentation = config.instrumentation,
  };
}

std::vector<std::string> ConnectionOptions::pragmas() const {
  std::vector<std::string> batch = {
      "PRAGMA busy_timeout = " + std::to_string(busy_timeout_ms) + ";",
      "PRAGMA synchronous = " + std::string(to_sql(synchronous)) + ";",
      "PRAGMA cache_size = -" + std::to_string(cache_size_kib) + ";",
      "PRAGMA temp_store = memory;",
      "PRAGMA foreign_keys = ON;",
      "PRAGMA journal_size_limit = 33554432;",
  };
  if (mmap_size && *mmap_size != 0) batch.push_back("PRAGMA mmap_size = " + std::to_string(*mmap_size) + ";");
  if (query_only) batch.push_back("PRAGMA query_only = 1;");
  return batch;
}

shared::QueryResult<void> ConnectionOptions::apply(shared::StoreConnection& conn) const {
  if (instrumentation && *instrumentation) conn.set_instrumentation(*instrumentation);
  if (connection_init && *connection_init) {
    ORVO_TRY_VOID((*connection_init)(conn));
  }
  for (const std::string& pragma : pragmas()) {
    // Some PRAGMAs answer with a row; only failure matters here.
    ORVO_TRY_VOID(conn.query(shared::Sql{pragma, shared::Sql::kFresh}, {},
                             [](shared::RowReader&) -> shared::QueryResult<bool> { return true; }));
  }
  return {};
}

std::string ConnectionOptions::debug_string() const {
  return "ConnectionOptions { cache_size_kib: " + std::to_string(cache_size_kib) +
         ", mmap_size: " + ferrule::ferrobase::support::debug_optional(mmap_size, [](auto size) { return std::to_string(size); }) +
         ", busy_timeout_ms: " + std::to_string(busy_timeout_ms) + ", synchronous: " +
         (synchronous == SynchronousMode::Off ? "Off" : synchronous == SynchronousMode::Full ? "Full" : "Normal") +
         ", connection_init: " + ((connection_init && *connection_init) ? "true" : "false") + " }";
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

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

}  // namespace

std::string_view to_sql(SynchronousMode mode) {
  switch (mode) {
    case SynchronousMode::Off: return "OFF";
    case SynchronousMode::Normal: return "NORMAL";
    case SynchronousMode::Full: return "FULL";
  }
  return "NORMAL";
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<UriParameter> file_uri_parameters(std::string_view path) {
  std::vector<UriParameter> params;
  if (!path.starts_with("file:")) return params;
  const auto question = path.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view query = path.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    const auto eq = param.find('=');
    if (!param.empty()) {
      params.push_back(UriParameter{
          .key = percent_decode(param.substr(0, eq)),
          .value = eq == std::string_view::npos ? std::string() : percent_decode(param.substr(eq + 1)),
      });
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

bool uri_opts_into_shared_cache(std::string_view path) {
  return std::ranges::any_of(file_uri_parameters(path), [](const UriParameter& param) {
    return param.key == "cache" && equals_ignore_case(param.value, "shared");
  });
}

bool is_memory_path(std::string_view path) {
  if (path == ":memory:") return true;
  if (!path.starts_with("file:")) return false;
  const std::string name = percent_decode(path.substr(5, path.find_first_of("?#") - 5));
  if (name == ":memory:") return true;
  return std::ranges::any_of(file_uri_parameters(path), [](const UriParameter& param) {
    return param.key == "mode" && param.value == "memory";
  });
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

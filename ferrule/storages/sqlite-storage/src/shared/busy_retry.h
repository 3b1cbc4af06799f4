// busy_retry.h - the retry rule of the store's named writes.
//
// A named write runs at most six attempts (0 to 5). An attempt that fails
// busy or locked (QueryError::is_busy) and is numbered at most 4 is followed
// by a wait of 10 << attempt ms (10, 20, 40, 80, 160) and another attempt;
// from attempt 1 on, each wait is logged at warning level. Every other
// failure, and a busy failure of attempt 5, is final.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BUSY_RETRY_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BUSY_RETRY_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"

namespace ferrule_sqlite_storage::shared {

inline constexpr int kNamedWriteAttempts = 6;

/// The wait after a busy `attempt` (0 to 4): 10 << attempt milliseconds,
/// the exponent capped at 4.
[[nodiscard]] constexpr std::uint64_t retry_delay_ms(int attempt) {
  return std::uint64_t{10} << (attempt < 4 ? attempt : 4);
}

/// Whether a failure of `attempt` is followed by another attempt.
[[nodiscard]] inline bool should_retry(const QueryError& error, int attempt) {
  return error.is_busy() && attempt <= kNamedWriteAttempts - 2;
}

/// "{op} busy/locked, retry {attempt+1}/6 in {delay}ms: {error}".
[[nodiscard]] std::string retry_warning(std::string_view op, int attempt, std::uint64_t delay_ms,
                                        const QueryError& error);

/// Runs `attempt_work` with the retry rule in a blocking context, sleeping
/// through `sleep_ms` between attempts (a test passes one that records).
/// Final failures become StoreError::Database.
template <class T>
ferrobase::store::StoreResult<T> run_named_blocking(std::string_view op,
                                                    const std::function<QueryResult<T>()>& attempt_work,
                                                    const std::function<void(std::uint64_t)>& sleep_ms);

/// Logs the retry warning under the store's log target.
void log_retry_warning(std::string_view op, int attempt, std::uint64_t delay_ms, const QueryError& error);

template <class T>
ferrobase::store::StoreResult<T> run_named_blocking(std::string_view op,
                                                    const std::function<QueryResult<T>()>& attempt_work,
                                                    const std::function<void(std::uint64_t)>& sleep_ms) {
  for (int attempt = 0; attempt < kNamedWriteAttempts; ++attempt) {
    auto result = attempt_work();
    if (result) {
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(*result);
      }
    }
    if (!should_retry(result.error(), attempt)) return std::unexpected(to_store_error(std::move(result).error()));
    const std::uint64_t delay = retry_delay_ms(attempt);
    if (attempt >= 1) log_retry_warning(op, attempt, delay, result.error());
    sleep_ms(delay);
  }
  return std::unexpected(ferrobase::store::StoreError::retries_exhausted(std::string(op)));
}

}  // namespace ferrule_sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BUSY_RETRY_H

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
#include <string>
#include <string_view>

#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"

namespace ferrule::storages::sqlite_storage::shared {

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

/// Logs the retry warning under the store's log target.
void log_retry_warning(std::string_view op, int attempt, std::uint64_t delay_ms, const QueryError& error);

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BUSY_RETRY_H

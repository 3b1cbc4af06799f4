#include "ferrule/storages/sqlite-storage/src/shared/busy_retry.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::storages::sqlite_storage::shared {

std::string retry_warning(std::string_view op, int attempt, std::uint64_t delay_ms, const QueryError& error) {
  return std::string(op) + " busy/locked, retry " + std::to_string(attempt + 1) + "/" +
         std::to_string(kNamedWriteAttempts) + " in " + std::to_string(delay_ms) + "ms: " + error.to_string();
}

void log_retry_warning(std::string_view op, int attempt, std::uint64_t delay_ms, const QueryError& error) {
  const auto logger = ferrule::ferrobase::support::logger_for("ferrule_sqlite_storage::sqlite_store");
  // The text is built only when warnings are enabled.
  if (!logger->should_log(spdlog::level::warn)) return;
  logger->warn("{}", retry_warning(op, attempt, delay_ms, error));
}

}  // namespace ferrule::storages::sqlite_storage::shared

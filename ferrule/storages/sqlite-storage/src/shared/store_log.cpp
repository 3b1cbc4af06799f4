#include "ferrule/storages/sqlite-storage/src/shared/store_log.h"

#include <spdlog/spdlog.h>

#include <string>

namespace ferrule_sqlite_storage::shared {

std::shared_ptr<spdlog::logger> store_logger() {
  const std::string name(kStoreLogTarget);
  if (auto logger = spdlog::get(name)) return logger;
  auto logger = spdlog::default_logger()->clone(name);
  // Another thread may have registered it meanwhile; keep whichever won.
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

}  // namespace ferrule_sqlite_storage::shared

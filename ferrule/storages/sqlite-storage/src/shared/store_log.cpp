#include "ferrule/storages/sqlite-storage/src/shared/store_log.h"
#include "ferrule/ferrobase/support/logger.h"

#include <spdlog/spdlog.h>

#include <string>

namespace ferrule::storages::sqlite_storage::shared {

std::shared_ptr<spdlog::logger> store_logger() { return ferrule::ferrobase::support::logger_for(kStoreLogTarget); }

}  // namespace ferrule::storages::sqlite_storage::shared

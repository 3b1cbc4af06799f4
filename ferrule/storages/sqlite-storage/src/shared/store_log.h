// store_log.h - the store's logger (target "ferrule_sqlite_storage::sqlite_store").
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_LOG_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_LOG_H

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace ferrule::storages::sqlite_storage::shared {

inline constexpr std::string_view kStoreLogTarget = "ferrule_sqlite_storage::sqlite_store";

/// The logger of the store: the registered one of that name, or a clone of
/// the default logger registered under it.
[[nodiscard]] std::shared_ptr<spdlog::logger> store_logger();

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_LOG_H

// PLACEHOLDER: replaced by the real operations.
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
using ferrule::ferrobase::store_backend::StoreError;
StoreTask<std::string> SqliteStore::create_snapshot(std::string, std::optional<std::string>) {
  co_return std::unexpected(StoreError::validation("not built"));
}
StoreTask<ferrule::ferrobase::store_backend::StorageStats> SqliteStore::storage_stats() {
  co_return std::unexpected(StoreError::validation("not built"));
}
StoreTask<void> SqliteStore::maintenance() { co_return std::unexpected(StoreError::validation("not built")); }
}  // namespace ferrule::storages::sqlite_storage::sqlite_store

// PLACEHOLDER: replaced by the real operations.
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
using ferrule::ferrobase::store_backend::StoreError;
StoreTask<void> SqliteStore::save_device_data(ferrule::ferrobase::store_backend::Device) {
  co_return std::unexpected(StoreError::validation("not built"));
}
StoreTask<std::optional<ferrule::ferrobase::store_backend::Device>> SqliteStore::load_device_data() {
  co_return std::unexpected(StoreError::validation("not built"));
}
StoreTask<bool> SqliteStore::device_exists() { co_return std::unexpected(StoreError::validation("not built")); }
StoreTask<std::int32_t> SqliteStore::create_new_device() {
  co_return std::unexpected(StoreError::validation("not built"));
}
}  // namespace ferrule::storages::sqlite_storage::sqlite_store

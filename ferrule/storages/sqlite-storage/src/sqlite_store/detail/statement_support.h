// statement_support.h - what the store's statement files share: the names
// they use and the adapters of a statement's changed-row count. Internal to
// the store library; included only by its statement and operation files.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STATEMENT_SUPPORT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STATEMENT_SUPPORT_H

#include <cstdint>
#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::Bytes;
using shared::Blob;
using shared::QueryResult;
using shared::RowReader;
using shared::Sql;
using shared::SqlValue;
using shared::StoreConnection;

namespace detail {

/// A statement's changed-row count dropped: success or the query error.
[[nodiscard]] inline QueryResult<void> discard_count(QueryResult<std::int64_t>&& changed) {
  ORVO_TRY_VOID(std::move(changed));
  return {};
}

/// A statement's changed-row count as the unsigned 32-bit count the
/// store's sweeps report.
[[nodiscard]] inline QueryResult<std::uint32_t> count_of(QueryResult<std::int64_t>&& changed) {
  ORVO_TRY(count, std::move(changed));
  return static_cast<std::uint32_t>(count);
}

}  // namespace detail

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STATEMENT_SUPPORT_H

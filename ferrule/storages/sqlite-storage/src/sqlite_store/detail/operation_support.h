// operation_support.h - what the store's operation files share: the names
// they use, shared immutable inputs and the small adapters between the
// statements' results and the runners' bodies. Internal to the store
// library; included only by its operation files.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_OPERATION_SUPPORT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_OPERATION_SUPPORT_H

#include <cstdint>
#include <memory>
#include <utility>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/store_runners.h"

namespace ferrule::storages::sqlite_storage::sqlite_store::detail {

/// An input that every attempt of a named write reads without copying it.
template <class T>
using Shared = std::shared_ptr<const T>;

/// Moves `value` into a shared immutable buffer.
template <class T>
[[nodiscard]] Shared<T> share(T value) {
  return std::make_shared<const T>(std::move(value));
}

/// A body maker whose every attempt runs the same copyable body (which
/// holds its inputs as Shared handles).
template <class T, class Fn>
[[nodiscard]] SqliteStore::BodyMaker<T> every_attempt(Fn body) {
  return [body]() -> SqliteStore::NamedBody<T> { return body; };
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store::detail

// The names every operation file uses (this header is included by those
// files only).
namespace ferrule::storages::sqlite_storage::sqlite_store {

using detail::discard_count;
using detail::every_attempt;
using detail::lift;
using detail::share;
using detail::Shared;
using ferrule::ferrobase::store_backend::StoreError;
using shared::TransactionMode;

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_OPERATION_SUPPORT_H

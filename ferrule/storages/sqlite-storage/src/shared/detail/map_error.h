// map_error.h - converts the error of a std::expected from one layer's type
// into the next one's, or its value (GCC 12's std::expected has neither
// transform_error nor transform):
//
//   ORVO_TRY(conn, map_error(sqlite::Connection::open(path), QueryError::from_sqlite));
//   return map_value(conn.execute(sql, params), [](std::int64_t n) { return n > 0; });
//
// Internal to the store library.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_MAP_ERROR_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_MAP_ERROR_H

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace ferrule::storages::sqlite_storage::shared {

/// `result` with its error passed through `convert`; the value moves as is.
template <class T, class E, class Convert>
[[nodiscard]] auto map_error(std::expected<T, E> result, Convert&& convert)
    -> std::expected<T, std::remove_cvref_t<std::invoke_result_t<Convert, E>>> {
  if (!result) return std::unexpected(std::invoke(std::forward<Convert>(convert), std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// `result` with its value passed through `convert` (which may return void);
/// the error moves as is.
template <class T, class E, class Convert>
[[nodiscard]] auto map_value(std::expected<T, E>&& result, Convert&& convert)
    -> std::expected<std::remove_cvref_t<std::invoke_result_t<Convert, T>>, E> {
  using U = std::remove_cvref_t<std::invoke_result_t<Convert, T>>;
  if (!result.has_value()) return std::unexpected(std::move(result).error());
  if constexpr (std::is_void_v<U>) {
    std::invoke(std::forward<Convert>(convert), std::move(*result));
    return {};
  } else {
    return std::expected<U, E>(std::in_place, std::invoke(std::forward<Convert>(convert), std::move(*result)));
  }
}

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_MAP_ERROR_H

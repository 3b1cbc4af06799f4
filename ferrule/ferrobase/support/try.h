// try.h - early return on a failed std::expected.
//
// Every fallible function of the project returns std::expected<T, E>. These
// macros unwrap one and return its error to the caller when it holds none:
//
//   ORVO_TRY(conn, Connection::open(path));        // declares `conn`
//   ORVO_TRY_VOID(conn.execute("VACUUM"));
//   ORVO_CO_TRY(frame, co_await read_frame());     // inside a coroutine
//
// The error is returned as it is. A layer that turns a lower layer's error
// into its own uses the _MAP forms, which return `map(error)` instead
// (GCC 12's std::expected has no transform_error()):
//
//   ORVO_TRY_MAP(row, statement.step(), to_store_error);
#ifndef FERRULE_FERROBASE_SUPPORT_TRY_H
#define FERRULE_FERROBASE_SUPPORT_TRY_H

#include <expected>
#include <utility>

#define ORVO_TRY_CONCAT_INNER(a, b) a##b
#define ORVO_TRY_CONCAT(a, b) ORVO_TRY_CONCAT_INNER(a, b)
#define ORVO_TRY_TMP ORVO_TRY_CONCAT(orvo_try_result_, __LINE__)

#define ORVO_TRY_IMPL(tmp, var, expr, ret)                 \
  auto tmp = (expr);                                       \
  if (!tmp.has_value()) ret std::unexpected(std::move(tmp).error()); \
  auto var = std::move(tmp).value()

#define ORVO_TRY_MAP_IMPL(tmp, var, expr, map, ret)                \
  auto tmp = (expr);                                               \
  if (!tmp.has_value()) ret std::unexpected((map)(std::move(tmp).error())); \
  auto var = std::move(tmp).value()

/// Declares `var` from `expr`, or returns the error of `expr`.
#define ORVO_TRY(var, expr) ORVO_TRY_IMPL(ORVO_TRY_TMP, var, expr, return)

/// Evaluates `expr` (an expected<void, E>), or returns its error.
#define ORVO_TRY_VOID(expr)                                          \
  do {                                                               \
    auto orvo_try_void_result = (expr);                              \
    if (!orvo_try_void_result.has_value())                           \
      return std::unexpected(std::move(orvo_try_void_result).error()); \
  } while (false)

/// ORVO_TRY for coroutines: co_returns the error.
#define ORVO_CO_TRY(var, expr) ORVO_TRY_IMPL(ORVO_TRY_TMP, var, expr, co_return)

/// ORVO_TRY_VOID for coroutines.
#define ORVO_CO_TRY_VOID(expr)                                          \
  do {                                                                  \
    auto orvo_try_void_result = (expr);                                 \
    if (!orvo_try_void_result.has_value())                              \
      co_return std::unexpected(std::move(orvo_try_void_result).error()); \
  } while (false)

/// Declares `var` from `expr`, or returns `map(error)`.
#define ORVO_TRY_MAP(var, expr, map) ORVO_TRY_MAP_IMPL(ORVO_TRY_TMP, var, expr, map, return)

/// Evaluates `expr` (an expected<void, E>), or returns `map(error)`.
#define ORVO_TRY_VOID_MAP(expr, map)                                           \
  do {                                                                         \
    auto orvo_try_void_result = (expr);                                        \
    if (!orvo_try_void_result.has_value())                                     \
      return std::unexpected((map)(std::move(orvo_try_void_result).error()));  \
  } while (false)

/// ORVO_TRY_MAP for coroutines.
#define ORVO_CO_TRY_MAP(var, expr, map) ORVO_TRY_MAP_IMPL(ORVO_TRY_TMP, var, expr, map, co_return)

/// ORVO_TRY_VOID_MAP for coroutines.
#define ORVO_CO_TRY_VOID_MAP(expr, map)                                           \
  do {                                                                            \
    auto orvo_try_void_result = (expr);                                           \
    if (!orvo_try_void_result.has_value())                                        \
      co_return std::unexpected((map)(std::move(orvo_try_void_result).error()));  \
  } while (false)

#endif  // FERRULE_FERROBASE_SUPPORT_TRY_H

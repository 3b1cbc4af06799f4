// try.h - early return on a failed std::expected.
//
// Every fallible function of the project returns std::expected<T, E>. These
// macros unwrap one and return its error to the caller when it holds none:
//
//   ORVO_TRY(conn, Connection::open(path));        // declares `conn`
//   ORVO_TRY_VOID(conn.execute("VACUUM"));
//   ORVO_CO_TRY(frame, co_await read_frame());     // inside a coroutine
//
// The error is returned as it is; a layer that maps errors does so with
// transform_error() on the expression first.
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

#endif  // FERRULE_FERROBASE_SUPPORT_TRY_H

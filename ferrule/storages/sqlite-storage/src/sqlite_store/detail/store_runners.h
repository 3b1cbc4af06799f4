// store_runners.h - the bodies of the store's runner templates. Internal:
// included only by the store's operation files (pulls in Asio).
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STORE_RUNNERS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STORE_RUNNERS_H

#include <optional>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/busy_retry.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/shared/detail/blocking_job.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"

namespace ferrule::storages::sqlite_storage::sqlite_store::detail {

using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::support::AsyncHold;

/// The store's error for a permit asked of a closed store: Database
/// carrying "semaphore closed".
[[nodiscard]] StoreError permits_closed(ferrule::ferrobase::support::SemaphoreClosed closed);

/// A body's result as a StoreResult (query errors boxed into Database).
template <class T>
[[nodiscard]] StoreResult<T> lift(shared::QueryResult<T>&& result) {
  return shared::to_store_result(std::move(result));
}

/// Runs `body` between BEGIN and COMMIT (ROLLBACK when it fails), as the
/// shared-reader path of run_read does.
template <class T>
[[nodiscard]] StoreResult<T> in_read_transaction(shared::StoreConnection& conn, const SqliteStore::Body<T>& body) {
  ORVO_TRY_VOID_MAP(conn.begin_transaction(), shared::to_store_error);
  auto result = body(conn);
  if (!result) {
    auto rolled_back = conn.rollback_transaction();
    if (!rolled_back && rolled_back.error().kind() != shared::QueryError::Kind::BrokenTransactionManager) {
      return std::unexpected(shared::to_store_error(std::move(rolled_back).error()));
    }
    return result;
  }
  ORVO_TRY_VOID_MAP(conn.commit_transaction(), shared::to_store_error);
  return result;
}

/// What one attempt of a named runner hands back: the pool's failure or the
/// body's raw outcome, and the permit.
template <class T>
struct NamedOutcome {
  StoreResult<shared::QueryResult<T>> outcome;
  AsyncHold permit;
};

}  // namespace ferrule::storages::sqlite_storage::sqlite_store::detail

namespace ferrule::storages::sqlite_storage::sqlite_store {

template <class T>
[[nodiscard]] StoreTask<T> SqliteStore::run_read(Body<T> body) {
  auto pool = pool_;
  auto semaphore = permits_;
  bool shared_reader = false;
  if (read_pool_) {
    pool = read_pool_;
    semaphore = read_permits_;
    shared_reader = true;
  } else if (wal_readers_ && pool_->max_size() > 1) {
    shared_reader = true;
  } else if (pool_->max_size() <= 1) {
    semaphore = nullptr;  // one connection: wait for it inside the pool
  }
  detail::AsyncHold permit;
  if (semaphore) {
    auto acquiring = semaphore->acquire();
    ORVO_CO_TRY_MAP(taken, co_await std::move(acquiring), detail::permits_closed);
    permit = std::move(taken);
  }
  auto job = [pool, body = std::move(body), permit = std::move(permit), shared_reader]() mutable -> StoreResult<T> {
    auto outcome = [&]() -> StoreResult<T> {
      ORVO_TRY(conn, pool->get());
      return shared_reader ? detail::in_read_transaction<T>(*conn, body) : body(*conn);
    }();
    permit.release();
    return outcome;
  };
  auto running = shared::run_blocking(blocking_pool(), std::move(job));
  ORVO_CO_TRY(outcome, co_await std::move(running));
  co_return outcome;
}

template <class T>
[[nodiscard]] StoreTask<T> SqliteStore::run_plain_read(PlainBody<T> body) {
  auto acquiring = permits_->acquire();
  ORVO_CO_TRY_MAP(permit, co_await std::move(acquiring), detail::permits_closed);
  auto job = [body = std::move(body), permit = std::move(permit)]() mutable -> StoreResult<T> {
    auto outcome = body();
    permit.release();
    return outcome;
  };
  auto running = shared::run_blocking(blocking_pool(), std::move(job));
  ORVO_CO_TRY(outcome, co_await std::move(running));
  co_return outcome;
}

template <class T>
[[nodiscard]] StoreTask<T> SqliteStore::run_named(std::string_view name, BodyMaker<T> make_body, bool with_barrier) {
  for (int attempt = 0;; ++attempt) {
    auto acquiring = write_permit();
    ORVO_CO_TRY_MAP(permit, co_await std::move(acquiring), detail::permits_closed);
    auto job = [pool = pool_, body = make_body(), permit = std::move(permit)]() mutable -> detail::NamedOutcome<T> {
      auto conn = pool->get();
      if (!conn) return {std::unexpected(std::move(conn).error()), std::move(permit)};
      auto outcome = body(**conn);
      return {std::move(outcome), std::move(permit)};
    };
    auto running = shared::run_blocking(blocking_pool(), std::move(job));
    ORVO_CO_TRY(ran, co_await std::move(running));
    auto held = std::move(ran.permit);
    ORVO_CO_TRY(result, std::move(ran.outcome));
    if (result) {
      // The barrier is awaited while the permit is still held.
      if (with_barrier && commit_barrier_) {
        auto barrier = await_commit_barrier();
        ORVO_CO_TRY_VOID(co_await std::move(barrier));
      }
      held.release();
      co_return shared::to_store_result(std::move(result));
    }
    held.release();
    if (!shared::should_retry(result.error(), attempt)) {
      co_return std::unexpected(shared::to_store_error(std::move(result).error()));
    }
    const auto delay = shared::retry_delay_ms(attempt);
    if (attempt >= 1) shared::log_retry_warning(name, attempt, delay, result.error());
    auto sleeping = retry_sleep(delay);
    co_await std::move(sleeping);
  }
}

template <class T>
[[nodiscard]] StoreTask<T> SqliteStore::run_named_write(std::string_view name, BodyMaker<T> make_body) {
  return run_named<T>(name, std::move(make_body), /*with_barrier=*/true);
}

template <class T>
[[nodiscard]] StoreTask<T> SqliteStore::run_named_read(std::string_view name, BodyMaker<T> make_body) {
  return run_named<T>(name, std::move(make_body), /*with_barrier=*/false);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_STORE_RUNNERS_H

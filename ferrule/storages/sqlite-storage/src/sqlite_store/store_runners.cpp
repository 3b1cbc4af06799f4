#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/store_runners.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::CommitBarrierError;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::support::AsyncHold;
using ferrule::ferrobase::support::SemaphoreClosed;

namespace detail {

StoreError permits_closed(SemaphoreClosed closed) {
  return StoreError::database(ferrule::ferrobase::store_backend::make_text_error(closed.message(), "AcquireError"));
}

}  // namespace detail

SqliteStore::SqliteStore(StoreParts parts, StoreRuntime runtime)
    : pool_(std::move(parts.pool)),
      permits_(ferrule::ferrobase::support::AsyncSemaphore::create(std::max<std::uint32_t>(pool_->max_size(), 1))),
      wal_readers_(parts.wal_readers),
      commit_barrier_(std::move(parts.commit_barrier)),
      device_id_(parts.device_id),
      path_(std::move(parts.path)),
      use_incremental_vacuum_(parts.use_incremental_vacuum),
      incremental_vacuum_pages_(parts.incremental_vacuum_pages),
      runtime_(std::move(runtime)) {
  if (parts.read_pool && parts.read_pool_size > 0) {
    read_pool_ = std::move(parts.read_pool);
    read_permits_ = ferrule::ferrobase::support::AsyncSemaphore::create(parts.read_pool_size);
  }
  if (!runtime_.blocking) runtime_.blocking = shared::BlockingPool::create(runtime_.own_blocking_threads);
}

SqliteStore::~SqliteStore() = default;

std::shared_ptr<SqliteStore> SqliteStore::create(StoreParts parts, StoreRuntime runtime) {
  return std::shared_ptr<SqliteStore>(new SqliteStore(std::move(parts), std::move(runtime)));
}

ferrule::ferrobase::support::Task<StoreResult<std::shared_ptr<SqliteStore>>> SqliteStore::open(SqliteStoreConfig config,
                                                                                StoreRuntime runtime) {
  if (!runtime.blocking) runtime.blocking = shared::BlockingPool::create(runtime.own_blocking_threads);
  auto opening = shared::run_blocking(runtime.blocking, [config]() { return open_store_files(config); });
  ORVO_CO_TRY(opened, co_await std::move(opening));
  ORVO_CO_TRY(pools, std::move(opened));
  StoreParts parts{
      .pool = std::move(pools.write_pool),
      .read_pool = std::move(pools.read_pool),
      .read_pool_size = config.read_pool_size,
      .wal_readers = pools.wal_readers,
      .commit_barrier = config.commit_barrier,
      .device_id = config.device_id,
      .path = config.path,
      .use_incremental_vacuum = config.incremental_vacuum,
      .incremental_vacuum_pages = config.incremental_vacuum_pages,
  };
  auto store = create(std::move(parts), std::move(runtime));
  auto barrier = store->await_commit_barrier();
  ORVO_CO_TRY_VOID(co_await std::move(barrier));
  co_return store;
}

void SqliteStore::close() {
  permits_->close();
  if (read_permits_) read_permits_->close();
}

ferrule::ferrobase::support::Task<std::expected<AsyncHold, SemaphoreClosed>> SqliteStore::write_permit() {
  return permits_->acquire();
}

StoreTask<void> SqliteStore::await_commit_barrier() {
  if (!commit_barrier_) co_return StoreResult<void>{};
  auto waiting = commit_barrier_->wait();
  const auto barrier_failed = [](StoreError error) {
    return StoreError::database(std::make_shared<CommitBarrierError>(std::move(error)));
  };
  ORVO_CO_TRY_VOID_MAP(co_await std::move(waiting), barrier_failed);
  co_return StoreResult<void>{};
}

ferrule::ferrobase::support::Task<void> SqliteStore::retry_sleep(std::uint64_t milliseconds) {
  const auto wait = runtime_.retry_wait ? runtime_.retry_wait(milliseconds)
                                        : std::chrono::nanoseconds(std::chrono::milliseconds(milliseconds));
  if (wait <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);
  // A cancelled wait ends the delay early; the attempt after it decides.
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::int64_t SqliteStore::now_secs() const {
  const auto now = runtime_.clock ? runtime_.clock->system_now() : std::chrono::system_clock::now();
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return millis / 1000;  // C++ division rounds toward zero
}

namespace {

/// What the job of run_write hands back: its outcome, and the permit when
/// the body succeeded (the barrier is awaited while it is held).
using WriteOutcome = std::pair<StoreResult<void>, AsyncHold>;

/// Starts the blocking job of run_write. Not a coroutine: the job lives in
/// the blocking pool's queue, not in the frame of run_write().
[[nodiscard]] ferrule::ferrobase::support::Task<StoreResult<WriteOutcome>> start_write_job(
    std::shared_ptr<shared::BlockingPool> blocking, std::shared_ptr<shared::ConnectionPool> pool,
    SqliteStore::Body<void> body, AsyncHold permit) {
  auto job = [pool = std::move(pool), body = std::move(body), permit = std::move(permit)]() mutable -> WriteOutcome {
    auto outcome = [&]() -> StoreResult<void> {
      ORVO_TRY(conn, pool->get());
      return body(*conn);
    }();
    if (!outcome) {
      permit.release();
      return {std::move(outcome), AsyncHold()};
    }
    return {StoreResult<void>{}, std::move(permit)};
  };
  return shared::run_blocking(std::move(blocking), std::move(job));
}

}  // namespace

StoreTask<void> SqliteStore::run_write(Body<void> body) {
  auto acquiring = write_permit();
  ORVO_CO_TRY_MAP(permit, co_await std::move(acquiring), detail::permits_closed);
  auto running = start_write_job(blocking_pool(), pool_, std::move(body), std::move(permit));
  ORVO_CO_TRY(ran, co_await std::move(running));
  auto [outcome, held] = std::move(ran);
  if (!outcome || !commit_barrier_) co_return outcome;
  // The barrier is awaited while the permit is still held.
  auto barrier = await_commit_barrier();
  auto waited = co_await std::move(barrier);
  held.release();
  co_return waited;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

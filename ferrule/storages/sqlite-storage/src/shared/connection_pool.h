// connection_pool.h - a blocking pool of store connections.
//
// Connections are opened on demand up to the pool's size by the factory the
// pool is given (which opens, keys and sets up each one). A checkout waits
// at most `connection_timeout` and then fails with "timed out waiting for
// connection", followed by ": " and the last factory error when there was
// one. A connection older than `max_lifetime` is retired when it comes back,
// one idle longer than `idle_timeout` at the next checkout.
//
// A factory failure is logged at error level (once per distinct text) and
// the connection discarded. Only a busy or locked database is tried again
// within the checkout's wait; any other failure (a wrong key, a file that is
// not a database) cannot clear up by waiting and fails the checkout at once
// with the factory's own error.
//
// Thread-safe; checkouts are meant for blocking-pool threads.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_CONNECTION_POOL_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_CONNECTION_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::shared {

struct PoolSettings {
  std::uint32_t max_size = 1;
  std::chrono::milliseconds connection_timeout{30'000};
  std::chrono::milliseconds max_lifetime{30 * 60 * 1000};
  std::chrono::milliseconds idle_timeout{10 * 60 * 1000};
};

/// The pool's checkout error.
class PoolError final : public ferrule::ferrobase::store_backend::ErrorObject {
 public:
  explicit PoolError(std::optional<std::string> last_error) : last_error_(std::move(last_error)) {}
  [[nodiscard]] std::string to_string() const override;
  [[nodiscard]] std::string debug_string(bool pretty = false) const override;

 private:
  std::optional<std::string> last_error_;
};

/// Whether an open failure may clear up by waiting: a Database error whose
/// query error is busy or locked.
[[nodiscard]] bool is_transient_open_failure(const ferrule::ferrobase::store_backend::StoreError& error);

/// Opens one ready connection, or reports why it could not.
using ConnectionFactory = std::function<std::expected<StoreConnection, ferrule::ferrobase::store_backend::StoreError>()>;

class ConnectionPool;

/// A checked-out connection; goes back to its pool when destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();
  StoreConnection& operator*() { return *connection_; }
  StoreConnection* operator->() { return connection_.get(); }

 private:
  friend class ConnectionPool;
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<StoreConnection> connection,
                   std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<StoreConnection> connection_;
  std::chrono::steady_clock::time_point created_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  [[nodiscard]] static std::shared_ptr<ConnectionPool> create(PoolSettings settings, ConnectionFactory factory);

  /// Checks a connection out, waiting at most the connection timeout.
  /// Failure: StoreError::Connection carrying a PoolError, or at once the
  /// factory's error when opening fails for good.
  [[nodiscard]] std::expected<PooledConnection, ferrule::ferrobase::store_backend::StoreError> get();

  /// An idle connection, or none at once when every open connection is in
  /// use or none is open yet (never waits, never opens one).
  [[nodiscard]] std::optional<PooledConnection> try_get();
  /// Connections the pool holds now: idle, checked out or being opened.
  [[nodiscard]] std::uint32_t open_count();

  [[nodiscard]] std::uint32_t max_size() const { return settings_.max_size; }

 private:
  struct Idle {
    std::unique_ptr<StoreConnection> connection;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point returned;
  };
  ConnectionPool(PoolSettings settings, ConnectionFactory factory)
      : settings_(settings), factory_(std::move(factory)) {}
  friend class PooledConnection;
  void give_back(std::unique_ptr<StoreConnection> connection, std::chrono::steady_clock::time_point created);

  PoolSettings settings_;
  ConnectionFactory factory_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Idle> idle_;
  std::uint32_t open_ = 0;  ///< checked out, idle or being opened
  std::optional<std::string> last_error_;
};

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_CONNECTION_POOL_H

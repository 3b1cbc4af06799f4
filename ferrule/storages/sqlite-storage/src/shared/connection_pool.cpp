#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::storages::sqlite_storage::shared {

using ferrule::ferrobase::store_backend::StoreError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kReopenInterval{100};

}  // namespace

bool is_transient_open_failure(const StoreError& error) {
  const auto* query_error = dynamic_cast<const QueryError*>(error.source());
  return query_error != nullptr && query_error->is_busy();
}

std::string PoolError::to_string() const {
  std::string text = "timed out waiting for connection";
  if (last_error_) text.append(": ").append(*last_error_);
  return text;
}

std::string PoolError::debug_string(bool) const {
  return ferrule::ferrobase::support::debug_tuple("Error", ferrule::ferrobase::support::debug_quoted(to_string()));
}

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(PoolSettings settings, ConnectionFactory factory) {
  settings.max_size = std::max<std::uint32_t>(settings.max_size, 1);
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(settings, std::move(factory)));
}

void ConnectionPool::give_back(std::unique_ptr<StoreConnection> connection, Clock::time_point created) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    // A connection left inside a transaction (or with a broken manager) is
    // not handed out again.
    const bool reusable = now - created < settings_.max_lifetime && !connection->transaction_depth() &&
                          !connection->is_transaction_manager_broken() && !connection->raw().in_transaction();
    if (reusable) {
      idle_.push_back(Idle{std::move(connection), created, now});
    } else {
      --open_;
    }
  }
  available_.notify_one();
}

std::expected<PooledConnection, StoreError> ConnectionPool::get() {
  const auto deadline = Clock::now() + settings_.connection_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    // Retire idle connections past their idle time or lifetime.
    std::erase_if(idle_, [&](const Idle& idle) {
      const bool expired = now - idle.returned >= settings_.idle_timeout || now - idle.created >= settings_.max_lifetime;
      if (expired) --open_;
      return expired;
    });
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
    }
    if (open_ < settings_.max_size) {
      ++open_;
      lock.unlock();
      auto opened = factory_();
      lock.lock();
      if (opened) {
        return PooledConnection(shared_from_this(), std::make_unique<StoreConnection>(std::move(*opened)), Clock::now());
      }
      --open_;
      const ferrule::ferrobase::store_backend::ErrorObject* cause = opened.error().source();
      std::string text = cause != nullptr ? cause->to_string() : opened.error().to_string();
      // One line per distinct failure, not one per attempt.
      if (text != last_error_) ferrule::ferrobase::support::logger_for("ferrule_sqlite_storage::sqlite_store")->error("sqlite-storage: opening a pooled connection failed: {}", text);
      last_error_ = std::move(text);
      // Only a busy or locked database can clear up by waiting; a wrong
      // key, a file that is not a database or a missing folder cannot.
      if (!is_transient_open_failure(opened.error())) return std::unexpected(std::move(opened).error());
      if (Clock::now() >= deadline) break;
      // Try again shortly, unless a connection comes back first.
      available_.wait_until(lock, std::min(deadline, Clock::now() + kReopenInterval));
      continue;
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty()) break;
  }
  return std::unexpected(StoreError::connection(std::make_shared<PoolError>(last_error_)));
}

std::optional<PooledConnection> ConnectionPool::try_get() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return std::nullopt;
  Idle idle = std::move(idle_.back());
  idle_.pop_back();
  return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
}

std::uint32_t ConnectionPool::open_count() {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace ferrule::storages::sqlite_storage::shared

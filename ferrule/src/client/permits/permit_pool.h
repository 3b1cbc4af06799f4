// permit_pool.h - a pool of message-processing permits.
//
// Whoever processes a received stanza holds a permit of the client's pool;
// the end of an inbound drain and the connection teardown ask for every
// permit of the pool at once, which they get only when nothing is being
// processed any more:
//
//   auto pool = PermitPool::create(executor, PermitPool::kMessagePermits);
//   if (auto permit = pool->try_acquire()) { ... }     // one permit, no wait
//   auto request = pool->request(pool->size());        // all of them
//   co_await request.wait();                           // cancellable
//   if (auto all = request.take()) { ... }             // given back when dropped
//
// Requests are served strictly in the order they were made: a request for
// all permits at the front of the queue collects permits as they come back,
// and requests behind it wait, so a steady stream of newcomers cannot keep
// it waiting forever. Dropping a request that is not yet served takes it out
// of the queue and gives back what it had collected. Thread-safe; no lock is
// held while a waiter is woken.
#ifndef FERRULE_SRC_CLIENT_PERMITS_PERMIT_POOL_H
#define FERRULE_SRC_CLIENT_PERMITS_PERMIT_POOL_H

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::client::permits {

using ferrule::ferrobase::support::WaitOutcome;

class PermitPool;

namespace detail {
struct Ticket;
}  // namespace detail

/// Holds `count` permits of one pool and gives them back when dropped or
/// released. Move-only; may be dropped on any thread.
class [[nodiscard]] Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

  /// Gives the permits back now; later calls do nothing.
  void release() noexcept;
  /// How many permits this holds (0 once released).
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  /// The pool the permits came from (null once released).
  [[nodiscard]] const std::shared_ptr<PermitPool>& pool() const noexcept { return pool_; }
  explicit operator bool() const noexcept { return count_ != 0; }

 private:
  friend class PermitPool;
  Permit(std::shared_ptr<PermitPool> pool, std::size_t count) noexcept
      : pool_(std::move(pool)), count_(count) {}

  std::shared_ptr<PermitPool> pool_;
  std::size_t count_ = 0;
};

/// A queued request for permits. Dropping it before its permits are taken
/// withdraws it and gives back whatever it had collected. Move-only.
class [[nodiscard]] PermitRequest {
 public:
  PermitRequest() = default;
  PermitRequest(PermitRequest&& other) noexcept = default;
  PermitRequest& operator=(PermitRequest&& other) noexcept;
  PermitRequest(const PermitRequest&) = delete;
  PermitRequest& operator=(const PermitRequest&) = delete;
  ~PermitRequest();

  /// Reached once the request is served (at once when it already is);
  /// Cancelled when the waiting task is cancelled first, in which case the
  /// request keeps its place in the queue.
  [[nodiscard]] ferrule::ferrobase::support::Task<WaitOutcome> wait() const;
  /// Whether every permit asked for has been collected.
  [[nodiscard]] bool is_served() const;
  /// How many permits the request has collected so far.
  [[nodiscard]] std::size_t collected() const;
  /// The permits once served (once); none before that.
  [[nodiscard]] std::optional<Permit> take();
  /// Withdraws the request now (as dropping it does).
  void withdraw() noexcept;

 private:
  friend class PermitPool;
  PermitRequest(std::shared_ptr<PermitPool> pool, std::shared_ptr<detail::Ticket> ticket) noexcept
      : pool_(std::move(pool)), ticket_(std::move(ticket)) {}

  std::shared_ptr<PermitPool> pool_;
  std::shared_ptr<detail::Ticket> ticket_;
};

class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  /// The size of the client's message-processing pool.
  static constexpr std::size_t kMessagePermits = 64;

  /// A pool of `size` free permits (at least 1). `executor` runs the
  /// bookkeeping of the waiters' wake-ups.
  [[nodiscard]] static std::shared_ptr<PermitPool> create(const asio::any_io_executor& executor,
                                                          std::size_t size);
  ~PermitPool();
  PermitPool(const PermitPool&) = delete;
  PermitPool& operator=(const PermitPool&) = delete;

  /// One permit when one is free and no request is queued; none otherwise.
  [[nodiscard]] std::optional<Permit> try_acquire();
  /// Queues a request for `count` permits (clamped to 1..size()). It is
  /// served at once when the queue is empty and enough permits are free.
  [[nodiscard]] PermitRequest request(std::size_t count);

  /// The number of permits of the pool.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// Permits neither held nor collected by a queued request.
  [[nodiscard]] std::size_t available() const;
  /// Requests waiting in the queue.
  [[nodiscard]] std::size_t queued() const;

 private:
  friend class Permit;
  friend class PermitRequest;
  PermitPool(asio::any_io_executor executor, std::size_t size);

  /// Returns `count` permits: the oldest requests collect them first.
  void give_back(std::size_t count) noexcept;
  /// Takes `ticket` out of the queue and gives back what it collected.
  void withdraw(const std::shared_ptr<detail::Ticket>& ticket) noexcept;
  [[nodiscard]] bool is_served(const detail::Ticket& ticket) const;
  [[nodiscard]] std::size_t collected(const detail::Ticket& ticket) const;
  [[nodiscard]] std::optional<Permit> take(detail::Ticket& ticket);

  asio::any_io_executor executor_;
  std::size_t size_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::shared_ptr<detail::Ticket>> queue_;
};

}  // namespace ferrule::client::permits

#endif  // FERRULE_SRC_CLIENT_PERMITS_PERMIT_POOL_H

#include "ferrule/src/client/permits/permit_pool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::client::permits {

namespace support = ferrule::ferrobase::support;

namespace detail {

/// One request: how many permits it wants, how many it has collected, and
/// the event fired when it has them all. Fields other than `served` are
/// guarded by the pool's mutex.
struct Ticket {
  Ticket(const asio::any_io_executor& executor, std::size_t count) : wanted(count), served(executor) {}

  std::size_t wanted;
  std::size_t collected = 0;
  bool taken = false;
  bool withdrawn = false;
  ferrule::ferrobase::runtime::Event served;
};

}  // namespace detail

// [SECTION] Permit

Permit::Permit(Permit&& other) noexcept
    : pool_(std::move(other.pool_)), count_(std::exchange(other.count_, 0)) {}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() noexcept {
  const auto count = std::exchange(count_, 0);
  auto pool = std::move(pool_);
  if (pool && count != 0) pool->give_back(count);
}

// [SECTION] PermitRequest

PermitRequest& PermitRequest::operator=(PermitRequest&& other) noexcept {
  if (this != &other) {
    withdraw();
    pool_ = std::move(other.pool_);
    ticket_ = std::move(other.ticket_);
  }
  return *this;
}

PermitRequest::~PermitRequest() { withdraw(); }

support::Task<WaitOutcome> PermitRequest::wait() const {
  // Copies: the request may move while its task waits.
  const auto ticket = ticket_;
  if (!ticket) co_return WaitOutcome::Reached;
  co_return co_await ticket->served.wait();
}

bool PermitRequest::is_served() const { return pool_ && ticket_ && pool_->is_served(*ticket_); }

std::size_t PermitRequest::collected() const { return pool_ && ticket_ ? pool_->collected(*ticket_) : 0; }

std::optional<Permit> PermitRequest::take() {
  if (!pool_ || !ticket_) return std::nullopt;
  return pool_->take(*ticket_);
}

void PermitRequest::withdraw() noexcept {
  auto pool = std::move(pool_);
  auto ticket = std::move(ticket_);
  if (pool && ticket) pool->withdraw(ticket);
}

// [SECTION] PermitPool

PermitPool::PermitPool(asio::any_io_executor executor, std::size_t size)
    : executor_(std::move(executor)), size_(std::max<std::size_t>(size, 1)), available_(size_) {}

PermitPool::~PermitPool() = default;

std::shared_ptr<PermitPool> PermitPool::create(const asio::any_io_executor& executor, std::size_t size) {
  return std::shared_ptr<PermitPool>(new PermitPool(executor, size));
}

std::optional<Permit> PermitPool::try_acquire() {
  const std::lock_guard lock(mutex_);
  if (available_ == 0 || !queue_.empty()) return std::nullopt;
  --available_;
  return Permit(shared_from_this(), 1);
}

PermitRequest PermitPool::request(std::size_t count) {
  auto ticket = std::make_shared<detail::Ticket>(executor_, std::clamp<std::size_t>(count, 1, size_));
  bool served = false;
  {
    const std::lock_guard lock(mutex_);
    // Free permits exist only while nobody is queued, so a new request
    // takes what is free and, when that is not enough, queues for the rest.
    if (queue_.empty()) {
      const auto taken = std::min(available_, ticket->wanted);
      available_ -= taken;
      ticket->collected = taken;
    }
    served = ticket->collected == ticket->wanted;
    if (!served) queue_.push_back(ticket);
  }
  if (served) ticket->served.fire();
  return PermitRequest(shared_from_this(), std::move(ticket));
}

void PermitPool::give_back(std::size_t count) noexcept {
  std::vector<std::shared_ptr<detail::Ticket>> woken;
  {
    const std::lock_guard lock(mutex_);
    while (count != 0 && !queue_.empty()) {
      auto& front = queue_.front();
      const auto share = std::min(count, front->wanted - front->collected);
      front->collected += share;
      count -= share;
      if (front->collected == front->wanted) {
        woken.push_back(std::move(front));
        queue_.pop_front();
      }
    }
    available_ += count;
  }
  for (const auto& ticket : woken) ticket->served.fire();
}

void PermitPool::withdraw(const std::shared_ptr<detail::Ticket>& ticket) noexcept {
  std::size_t returned = 0;
  {
    const std::lock_guard lock(mutex_);
    if (ticket->withdrawn) return;
    ticket->withdrawn = true;
    if (const auto queued = std::find(queue_.begin(), queue_.end(), ticket); queued != queue_.end()) {
      queue_.erase(queued);
    }
    if (!ticket->taken) returned = std::exchange(ticket->collected, 0);
  }
  if (returned != 0) give_back(returned);
}

bool PermitPool::is_served(const detail::Ticket& ticket) const {
  const std::lock_guard lock(mutex_);
  return !ticket.withdrawn && ticket.collected == ticket.wanted;
}

std::size_t PermitPool::collected(const detail::Ticket& ticket) const {
  const std::lock_guard lock(mutex_);
  return ticket.collected;
}

std::optional<Permit> PermitPool::take(detail::Ticket& ticket) {
  const std::lock_guard lock(mutex_);
  if (ticket.withdrawn || ticket.taken || ticket.collected != ticket.wanted) return std::nullopt;
  ticket.taken = true;
  return Permit(shared_from_this(), ticket.collected);
}

std::size_t PermitPool::available() const {
  const std::lock_guard lock(mutex_);
  return available_;
}

std::size_t PermitPool::queued() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ferrule::client::permits

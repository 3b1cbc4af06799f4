#include "ferrule/src/retry/handling/retry_services.h"

#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::retry::handling {

RetryState::RetryState(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock, RetryServices services)
    : clock_(std::move(clock)), services_(std::move(services)), limiter_(clock_, services_.resend_limits) {
  if (services_.recreation_history_capacity == 0) services_.recreation_history_capacity = 1;
}

std::shared_ptr<RetryState> RetryState::create(const ferrule::client::Client& client, RetryServices services) {
  return std::make_shared<RetryState>(client.clock(), std::move(services));
}

bool RetryState::begin_retry(const std::string& key) {
  const std::lock_guard lock(mutex_);
  return in_flight_.insert(key).second;
}

void RetryState::end_retry(const std::string& key) {
  const std::lock_guard lock(mutex_);
  in_flight_.erase(key);
}

std::size_t RetryState::retries_in_flight() const {
  const std::lock_guard lock(mutex_);
  return in_flight_.size();
}

std::optional<ferrule::ferrobase::support::Clock::TimePoint> RetryState::last_recreation(
    const std::string& device) const {
  const std::lock_guard lock(mutex_);
  const auto found = recreations_.find(device);
  if (found == recreations_.end()) return std::nullopt;
  return found->second;
}

void RetryState::record_recreation(const std::string& device, ferrule::ferrobase::support::Clock::TimePoint at) {
  const std::lock_guard lock(mutex_);
  const auto [entry, inserted] = recreations_.insert_or_assign(device, at);
  static_cast<void>(entry);
  if (!inserted) return;
  recreation_order_.push_back(device);
  while (recreations_.size() > services_.recreation_history_capacity && !recreation_order_.empty()) {
    recreations_.erase(recreation_order_.front());
    recreation_order_.pop_front();
  }
}

}  // namespace ferrule::retry::handling

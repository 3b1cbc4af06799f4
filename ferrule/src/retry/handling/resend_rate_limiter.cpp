#include "ferrule/src/retry/handling/resend_rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ferrule::retry::handling {

ResendRateLimiter::ResendRateLimiter(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock,
                                     ResendLimits limits)
    : clock_(std::move(clock)), limits_(limits) {
  if (limits_.max_chats == 0) limits_.max_chats = 1;
}

bool ResendRateLimiter::try_acquire(const ferrule::ferrobase::binary::Jid& chat) {
  if (limits_.capacity == 0) return true;
  const double maximum = static_cast<double>(limits_.capacity);
  const double per_minute = static_cast<double>(limits_.refill_per_minute);
  const auto now = clock_->now();
  auto key = chat.to_string();
  bool allowed = false;
  {
    const std::lock_guard lock(mutex_);
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
      if (buckets_.size() >= limits_.max_chats && !order_.empty()) {
        buckets_.erase(order_.front());
        order_.pop_front();
      }
      order_.push_back(key);
      found = buckets_.emplace(std::move(key), Bucket{maximum, now, std::prev(order_.end())}).first;
    } else {
      order_.splice(order_.end(), order_, found->second.order);
    }
    Bucket& bucket = found->second;
    double elapsed = 0;
    if (now > bucket.last_refill) {
      elapsed = std::chrono::duration<double>(now - bucket.last_refill).count();
    }
    bucket.tokens = std::min(maximum, bucket.tokens + elapsed * per_minute / 60.0);
    bucket.last_refill = now;
    if (bucket.tokens >= 1.0) {
      bucket.tokens -= 1.0;
      allowed = true;
    }
  }
  if (!allowed) throttled_.fetch_add(1);
  return allowed;
}

std::size_t ResendRateLimiter::bucket_count() const {
  const std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace ferrule::retry::handling

// resend_rate_limiter.h - how many retry resends may go to one group chat:
// a token bucket per chat (20 tokens, refilled at 10 a minute), refilled
// from the elapsed time at each request; no timer runs.
//
//   ResendRateLimiter limiter(client->clock());
//   if (!limiter.try_acquire(group)) ... throttle this resend ...
//
// The buckets are bounded (4,096 chats by default): a full table forgets
// the chat asked about least recently, whose next request starts with a
// full bucket again.
#ifndef FERRULE_SRC_RETRY_HANDLING_RESEND_RATE_LIMITER_H
#define FERRULE_SRC_RETRY_HANDLING_RESEND_RATE_LIMITER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::retry::handling {

inline constexpr std::uint32_t kDefaultResendCapacity = 20;
inline constexpr std::uint32_t kDefaultResendRefillPerMinute = 10;
inline constexpr std::size_t kDefaultResendBuckets = 4'096;

struct ResendLimits {
  /// Bucket size and burst; 0 switches the limiter off.
  std::uint32_t capacity = kDefaultResendCapacity;
  std::uint32_t refill_per_minute = kDefaultResendRefillPerMinute;
  /// Chats with a bucket at most (0 is taken as 1).
  std::size_t max_chats = kDefaultResendBuckets;
};

class ResendRateLimiter {
 public:
  /// `clock` must not be null.
  explicit ResendRateLimiter(std::shared_ptr<const ferrule::ferrobase::support::Clock> clock, ResendLimits limits = {});

  /// One resend to `chat`: true when a token was taken. A clock reading
  /// earlier than the bucket's last refill adds nothing and becomes its
  /// last refill.
  [[nodiscard]] bool try_acquire(const ferrule::ferrobase::binary::Jid& chat);

  /// Requests refused so far.
  [[nodiscard]] std::uint64_t throttled() const noexcept { return throttled_.load(); }
  /// Chats with a bucket now.
  [[nodiscard]] std::size_t bucket_count() const;

 private:
  struct Bucket {
    double tokens = 0;
    ferrule::ferrobase::support::Clock::TimePoint last_refill;
    std::list<std::string>::iterator order;
  };

  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_;
  ResendLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  /// Least recently asked first.
  std::list<std::string> order_;
  std::atomic<std::uint64_t> throttled_{0};
};

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_RESEND_RATE_LIMITER_H

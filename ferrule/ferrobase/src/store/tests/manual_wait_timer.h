// manual_wait_timer.h - a checkout wait timer for the Signal cache's tests:
// its time-outs expire only when the test says so.
#ifndef FERRULE_FERROBASE_SRC_STORE_TESTS_MANUAL_WAIT_TIMER_H
#define FERRULE_FERROBASE_SRC_STORE_TESTS_MANUAL_WAIT_TIMER_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ferrule/ferrobase/src/store/checkout_wait_timer.h"

namespace ferrule::ferrobase::store::testing {

/// A wait timer whose time-outs only expire when the test says so.
class ManualWaitTimer final : public CheckoutWaitTimer {
 public:
  std::function<void()> start(const asio::any_io_executor&, std::chrono::milliseconds after,
                              std::function<void()> expire) override {
    std::lock_guard g(mutex_);
    auto armed = std::make_shared<Armed>(Armed{after, std::move(expire), false});
    armed_.push_back(armed);
    return [this, armed] {
      std::lock_guard lock(mutex_);
      armed->cancelled = true;
    };
  }
  /// Expires every armed time-out that was not cancelled; answers how many.
  std::size_t expire_all() {
    std::vector<std::shared_ptr<Armed>> due;
    {
      std::lock_guard g(mutex_);
      for (auto& a : armed_)
        if (!a->cancelled && !a->fired) due.push_back(a);
      for (auto& a : due) a->fired = true;
    }
    for (auto& a : due) a->expire();
    return due.size();
  }
  /// Expires the `index`-th time-out armed (counting from 0), if it is
  /// still pending; answers whether it was.
  bool expire(std::size_t index) {
    std::shared_ptr<Armed> due;
    {
      std::lock_guard g(mutex_);
      if (index >= armed_.size() || armed_[index]->cancelled || armed_[index]->fired) return false;
      due = armed_[index];
      due->fired = true;
    }
    due->expire();
    return true;
  }
  /// Time-outs armed and neither cancelled nor expired.
  std::size_t pending() {
    std::lock_guard g(mutex_);
    return static_cast<std::size_t>(std::count_if(armed_.begin(), armed_.end(),
                                                  [](const auto& a) { return !a->cancelled && !a->fired; }));
  }
  /// The limits the time-outs were armed with, in order.
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard g(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& a : armed_) out.push_back(a->after);
    return out;
  }

 private:
  struct Armed {
    std::chrono::milliseconds after;
    std::function<void()> expire;
    bool cancelled = false;
    bool fired = false;
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Armed>> armed_;
};

}  // namespace ferrule::ferrobase::store::testing

#endif  // FERRULE_FERROBASE_SRC_STORE_TESTS_MANUAL_WAIT_TIMER_H

#include "ferrule/ferrobase/src/store/checkout_wait_timer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ferrule::ferrobase::store {
namespace {

class SteadyCheckoutWaitTimer final : public CheckoutWaitTimer {
 public:
  std::function<void()> start(const asio::any_io_executor& executor, std::chrono::milliseconds after,
                              std::function<void()> expire) override {
    auto timer = std::make_shared<asio::steady_timer>(executor, after);
    // The handler keeps the timer alive until it has run (expired or cancelled).
    timer->async_wait([timer, expire = std::move(expire)](const boost::system::error_code& error) {
      if (!error) expire();
    });
    // A timer object is not safe to touch from two threads at once: cancel
    // it on its own executor.
    return [timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); };
  }
};

}  // namespace

std::shared_ptr<CheckoutWaitTimer> make_steady_checkout_wait_timer() {
  return std::make_shared<SteadyCheckoutWaitTimer>();
}

}  // namespace ferrule::ferrobase::store

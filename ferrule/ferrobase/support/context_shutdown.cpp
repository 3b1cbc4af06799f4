#include "ferrule/ferrobase/support/context_shutdown.h"

#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace ferrule::ferrobase::support {
namespace {

/// A service of each execution context an I/O object holder runs on. Services are
/// shut down before any of them is destroyed, so the listeners let go of
/// their sockets and channels while the services those need still exist.
class ShutdownNotifier final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ShutdownNotifier(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(std::weak_ptr<ContextShutdownListener> listener) {
    const std::lock_guard lock(mutex_);
    // Listeners that went before the context are pruned as the list grows,
    // so a long-lived context does not collect them.
    if (listeners_.size() >= prune_at_) {
      std::erase_if(listeners_, [](const auto& item) { return item.expired(); });
      prune_at_ = 2 * listeners_.size() + kFirstPrune;
    }
    listeners_.push_back(std::move(listener));
  }

 private:
  static constexpr std::size_t kFirstPrune = 16;

  void shutdown() override {
    std::vector<std::weak_ptr<ContextShutdownListener>> listeners;
    {
      const std::lock_guard lock(mutex_);
      listeners.swap(listeners_);
    }
    for (const auto& item : listeners) {
      if (const auto listener = item.lock()) listener->on_context_shutdown();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ContextShutdownListener>> listeners_;
  std::size_t prune_at_ = kFirstPrune;
};

}  // namespace

void notify_on_context_shutdown(const asio::any_io_executor& executor,
                                std::weak_ptr<ContextShutdownListener> listener) {
  auto& context = asio::query(executor, asio::execution::context);
  asio::use_service<ShutdownNotifier>(context).add(std::move(listener));
}

}  // namespace ferrule::ferrobase::support

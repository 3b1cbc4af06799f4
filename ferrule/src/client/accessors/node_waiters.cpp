// node_waiters.cpp - the filter match and the waiter lists.
#include "ferrule/src/client/accessors/node_waiters.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::client::accessors {

using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

struct NodeWaiter::State {
  explicit State(const asio::any_io_executor& executor) : done(executor) {}
  ferrule::ferrobase::runtime::Event done;
  std::mutex mutex;
  std::optional<NodePtr> node;
};

bool NodeFilter::matches(const Node& node) const {
  if (node.tag.view() != tag) return false;
  for (const auto& [key, value] : attrs) {
    const auto* present = node.attrs.find(key);
    if (present == nullptr || present->to_string() != value) return false;
  }
  return true;
}

Task<WaitOutcome> NodeWaiter::wait() const { return state_->done.wait(); }

std::optional<NodePtr> NodeWaiter::take() {
  const std::lock_guard guard(state_->mutex);
  return std::exchange(state_->node, std::nullopt);
}

bool NodeWaiter::is_done() const { return state_->done.is_fired(); }

NodeWaiter NodeWaiterList::add(NodeFilter filter, const asio::any_io_executor& executor) {
  auto state = std::make_shared<NodeWaiter::State>(executor);
  count_.fetch_add(1, std::memory_order_acq_rel);
  {
    const std::lock_guard guard(mutex_);
    entries_.push_back(Entry{std::move(filter), state});
  }
  return NodeWaiter(std::move(state));
}

std::size_t NodeWaiterList::dispatch(const NodePtr& node) {
  if (!node) return 0;
  std::vector<std::shared_ptr<NodeWaiter::State>> fired;
  {
    const std::lock_guard guard(mutex_);
    std::size_t i = 0;
    while (i < entries_.size()) {
      auto waiter = entries_[i].waiter.lock();
      const bool matched = waiter && entries_[i].filter.matches(*node);
      if (waiter && !matched) {
        ++i;
        continue;
      }
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      count_.fetch_sub(1, std::memory_order_acq_rel);
      if (matched) fired.push_back(std::move(waiter));
    }
  }
  for (const auto& waiter : fired) {
    {
      const std::lock_guard guard(waiter->mutex);
      waiter->node = node;
    }
    waiter->done.fire();
  }
  return fired.size();
}

std::size_t NodeWaiterList::drop_all() {
  std::vector<Entry> dropped;
  {
    const std::lock_guard guard(mutex_);
    dropped.swap(entries_);
    count_.fetch_sub(dropped.size(), std::memory_order_acq_rel);
  }
  for (const auto& entry : dropped) {
    if (auto waiter = entry.waiter.lock()) waiter->done.fire();
  }
  return dropped.size();
}

}  // namespace ferrule::client::accessors

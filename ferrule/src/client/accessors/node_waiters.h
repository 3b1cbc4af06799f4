// node_waiters.h - one-shot waiters for stanzas that match a filter: the
// client keeps one list for received stanzas (Client::wait_for_node) and
// one for stanzas on their way out (Client::observe_outgoing).
//
//   auto waiter = client->wait_for_node(NodeFilter::tag_only("notification").with("type", "mediaretry"));
//   co_await waiter.wait();                         // beside a time limit
//   if (auto node = waiter.take()) ...              // none: the list dropped it
//
// A node can satisfy several waiters; each fires at most once and leaves
// the list. A waiter whose receiving side was dropped is pruned the next
// time its list is walked. The list's lock is held only while it is walked;
// its count lets the hot paths skip the lock when nobody waits.
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_NODE_WAITERS_H
#define FERRULE_SRC_CLIENT_ACCESSORS_NODE_WAITERS_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::client::accessors {

using ferrule::ferrobase::binary::Node;
using NodePtr = std::shared_ptr<const Node>;

/// A tag and the attributes a node must carry, each with exactly this text
/// (a JID-valued attribute compares by its text form).
struct NodeFilter {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;

  [[nodiscard]] static NodeFilter tag_only(std::string tag_text) { return NodeFilter{std::move(tag_text), {}}; }
  /// A copy that also requires `key` = `value`.
  [[nodiscard]] NodeFilter with(std::string key, std::string value) && {
    attrs.emplace_back(std::move(key), std::move(value));
    return std::move(*this);
  }
  [[nodiscard]] bool matches(const Node& node) const;
};

/// The receiving side of one waiter. Dropping it withdraws the waiter.
class NodeWaiter {
 public:
  struct State;
  explicit NodeWaiter(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

  /// Reached once a node arrived or the list dropped the waiter; Cancelled
  /// when the waiting task is cancelled first.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::WaitOutcome> wait() const;
  /// The matching node (once); none before it arrives or when the waiter
  /// was dropped without one.
  [[nodiscard]] std::optional<NodePtr> take();
  /// Whether the waiter is done: fired with a node or dropped.
  [[nodiscard]] bool is_done() const;

 private:
  std::shared_ptr<State> state_;
};

class NodeWaiterList {
 public:
  NodeWaiterList() = default;
  NodeWaiterList(const NodeWaiterList&) = delete;
  NodeWaiterList& operator=(const NodeWaiterList&) = delete;

  /// Appends a waiter for `filter`; its wake-up runs on `executor`.
  [[nodiscard]] NodeWaiter add(NodeFilter filter, const asio::any_io_executor& executor);
  /// Walks the list from the front: withdrawn waiters leave, matching ones
  /// leave with `node`. The number of waiters that got it.
  std::size_t dispatch(const NodePtr& node);
  /// Drops every waiter; each sees its wait end without a node. The number
  /// dropped.
  std::size_t drop_all();
  /// Entries in the list (including withdrawn ones not yet pruned).
  [[nodiscard]] std::size_t count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    NodeFilter filter;
    std::weak_ptr<NodeWaiter::State> waiter;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_NODE_WAITERS_H

#include "ferrule/ferrobase/src/stats/stats_scope.h"

#include <exception>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::stats {
namespace {

/// Where this thread's stack is in its life. Trivially destructible, so it
/// can still be read after the stack itself has been destroyed.
enum class StackLife : unsigned char { Unused, Alive, TornDown };

constinit thread_local StackLife stack_life = StackLife::Unused;

/// The stack of one thread. Its destructor marks the thread's storage as
/// torn down before releasing the entries, so that a collector whose last
/// release calls the hooks finds them inert.
struct ScopeStack {
  std::vector<std::shared_ptr<StatsCollector>> entries;
  bool in_use = false;

  ScopeStack() noexcept { stack_life = StackLife::Alive; }
  ~ScopeStack() {
    stack_life = StackLife::TornDown;
    auto released = std::move(entries);
    released.clear();
  }
  ScopeStack(const ScopeStack&) = delete;
  ScopeStack& operator=(const ScopeStack&) = delete;
};

/// This thread's stack, created on first use; null once the thread's
/// storage is being torn down.
ScopeStack* this_thread_stack() noexcept {
  if (stack_life == StackLife::TornDown) return nullptr;
  thread_local ScopeStack stack;
  return &stack;
}

/// Exclusive use of the stack for one push or pop. Using the stack again
/// from inside such a use is a programming error that ends the process.
class StackUse {
 public:
  explicit StackUse(ScopeStack& stack) noexcept : stack_(stack) {
    if (stack_.in_use) std::terminate();
    stack_.in_use = true;
  }
  ~StackUse() { stack_.in_use = false; }
  StackUse(const StackUse&) = delete;
  StackUse& operator=(const StackUse&) = delete;

 private:
  ScopeStack& stack_;
};

}  // namespace

void StatsScopeHooks::enter() const {
  ScopeStack* stack = this_thread_stack();
  if (stack == nullptr) return;
  const StackUse use(*stack);
  stack->entries.push_back(collector_);
}

void StatsScopeHooks::exit() const noexcept {
  ScopeStack* stack = this_thread_stack();
  if (stack == nullptr) return;
  std::shared_ptr<StatsCollector> popped;
  {
    const StackUse use(*stack);
    if (stack->entries.empty()) return;
    popped = std::move(stack->entries.back());
    stack->entries.pop_back();
  }
  // Released outside the stack's use: a collector's destructor may itself
  // enter or leave a scope.
  popped.reset();
}

StatsCollector* current_collector() noexcept {
  ScopeStack* stack = this_thread_stack();
  if (stack == nullptr || stack->entries.empty()) return nullptr;
  return stack->entries.back().get();
}

std::size_t scope_depth() noexcept {
  ScopeStack* stack = this_thread_stack();
  return stack == nullptr ? 0 : stack->entries.size();
}

}  // namespace ferrule::ferrobase::stats

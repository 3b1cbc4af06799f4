// allocation_counter.h - counts operator new calls of the current thread
// while a scope is open (the replacement operator new lives in
// allocation_counter.cpp and serves the whole test binary).
#ifndef FERRULE_SRC_EVENTS_TESTS_ALLOCATION_COUNTER_H
#define FERRULE_SRC_EVENTS_TESTS_ALLOCATION_COUNTER_H

#include <cstddef>

namespace ferrule::events::testing {

/// Counts the allocations this thread makes between construction and
/// count(). Scopes do not nest.
class AllocationScope {
 public:
  AllocationScope() noexcept;
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  [[nodiscard]] std::size_t count() const noexcept;
};

}  // namespace ferrule::events::testing

#endif  // FERRULE_SRC_EVENTS_TESTS_ALLOCATION_COUNTER_H

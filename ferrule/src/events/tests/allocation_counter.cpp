#include "ferrule/src/events/tests/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tl_counting = false;
thread_local std::size_t tl_allocations = 0;

void* counted_malloc(std::size_t size) {
  if (tl_counting) ++tl_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace ferrule::events::testing {

AllocationScope::AllocationScope() noexcept {
  tl_allocations = 0;
  tl_counting = true;
}

AllocationScope::~AllocationScope() { tl_counting = false; }

std::size_t AllocationScope::count() const noexcept { return tl_allocations; }

}  // namespace ferrule::events::testing

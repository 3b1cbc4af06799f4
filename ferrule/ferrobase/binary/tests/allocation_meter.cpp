// allocation_meter.cpp - the replaced global operator new and delete behind
// AllocationMeter. Each block carries a small header with its size, so a
// free can be subtracted from the bytes alive.
#include "ferrule/ferrobase/binary/tests/allocation_meter.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace ferrule::ferrobase::binary::testing {
namespace {

struct MeterState {
  bool armed = false;
  std::size_t ceiling = 0;
  std::size_t alive = 0;  // bytes allocated while armed and not yet freed
  std::size_t peak = 0;
  std::size_t refused = 0;
};

thread_local MeterState tls_meter;

// Header in front of every block: its size and whether it was counted.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
  bool counted;
};

void* allocate(std::size_t size, bool nothrow) {
  MeterState& meter = tls_meter;
  const bool counted = meter.armed;
  if (counted && (size > meter.ceiling || meter.alive > meter.ceiling - size)) {
    ++meter.refused;
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->counted = counted;
  if (counted) {
    meter.alive += size;
    if (meter.alive > meter.peak) meter.peak = meter.alive;
  }
  return header + 1;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  MeterState& meter = tls_meter;
  // A block counted by this thread's meter and freed while it is armed.
  if (header->counted && meter.armed && meter.alive >= header->size) meter.alive -= header->size;
  std::free(header);
}

}  // namespace

AllocationMeter::AllocationMeter(std::size_t ceiling) noexcept { tls_meter = MeterState{true, ceiling, 0, 0, 0}; }

AllocationMeter::~AllocationMeter() { tls_meter.armed = false; }

std::size_t AllocationMeter::peak_bytes() const noexcept { return tls_meter.peak; }

std::size_t AllocationMeter::refused() const noexcept { return tls_meter.refused; }

}  // namespace ferrule::ferrobase::binary::testing

// The replaceable global allocation functions (the aligned forms keep their
// library definitions, which nothing in these tests uses).
void* operator new(std::size_t size) { return ferrule::ferrobase::binary::testing::allocate(size, false); }
void* operator new[](std::size_t size) { return ferrule::ferrobase::binary::testing::allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ferrule::ferrobase::binary::testing::allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ferrule::ferrobase::binary::testing::allocate(size, true);
}
void operator delete(void* block) noexcept { ferrule::ferrobase::binary::testing::release(block); }
void operator delete[](void* block) noexcept { ferrule::ferrobase::binary::testing::release(block); }
void operator delete(void* block, std::size_t) noexcept { ferrule::ferrobase::binary::testing::release(block); }
void operator delete[](void* block, std::size_t) noexcept { ferrule::ferrobase::binary::testing::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ferrule::ferrobase::binary::testing::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ferrule::ferrobase::binary::testing::release(block); }

// allocation_meter.h - measures the heap use of a piece of code in tests.
//
// The test binary replaces the global operator new and delete (see
// allocation_meter.cpp) so that, while a meter is armed on the calling
// thread, every allocation is counted: the bytes alive, their peak, and an
// optional ceiling above which operator new throws std::bad_alloc, as it
// would under a memory limit. Other threads and unarmed code are not counted.
//
//   AllocationMeter meter(/*ceiling=*/64 * 1024);
//   auto node = unmarshal_ref(payload);
//   EXPECT_LE(meter.peak_bytes(), limit);
#ifndef FERRULE_FERROBASE_BINARY_TESTS_ALLOCATION_METER_H
#define FERRULE_FERROBASE_BINARY_TESTS_ALLOCATION_METER_H

#include <cstddef>
#include <limits>

namespace ferrule::ferrobase::binary::testing {

class AllocationMeter {
 public:
  /// Arms the meter on this thread; allocations that would take the bytes
  /// alive since arming above `ceiling` throw std::bad_alloc.
  explicit AllocationMeter(std::size_t ceiling = std::numeric_limits<std::size_t>::max()) noexcept;
  /// Disarms it.
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  /// The most bytes alive at once since arming (allocated since arming and
  /// not yet freed).
  [[nodiscard]] std::size_t peak_bytes() const noexcept;
  /// How many allocations were refused for passing the ceiling.
  [[nodiscard]] std::size_t refused() const noexcept;
};

}  // namespace ferrule::ferrobase::binary::testing

#endif  // FERRULE_FERROBASE_BINARY_TESTS_ALLOCATION_METER_H

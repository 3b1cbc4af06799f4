// lazy_random.h - a random source slot that is filled with a generator
// seeded from the operating system only when a draw is first needed.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_LAZY_RANDOM_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_LAZY_RANDOM_H

#include <optional>

#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::ferrobase::libsignal::core {

class LazyRandom final : public RandomSource {
 public:
  void fill(std::uint8_t* out, std::size_t size) override {
    if (!slot_) slot_.emplace(ChaChaRandom::seeded_from_thread_rng());
    slot_->fill(out, size);
  }
  [[nodiscard]] bool is_filled() const noexcept { return slot_.has_value(); }

 private:
  std::optional<ChaChaRandom> slot_;
};

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_LAZY_RANDOM_H

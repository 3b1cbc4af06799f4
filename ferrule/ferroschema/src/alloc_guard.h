// alloc_guard.h - keeps allocation failures inside the schema's decoders.
//
// The decoders of received records return every failure as a value. Their
// allocations are bounded by the input and the element budget, but under a
// memory limit one can still fail; `guard_allocation` turns std::bad_alloc
// (and std::length_error, a request beyond what a container can hold) into
// the caller's error value instead of letting the exception leave the decoder.
#ifndef FERRULE_FERROSCHEMA_SRC_ALLOC_GUARD_H
#define FERRULE_FERROSCHEMA_SRC_ALLOC_GUARD_H

#include <expected>
#include <new>
#include <stdexcept>

namespace ferrule::ferroschema::detail {

/// Runs `body` (returning a std::expected) and returns its result, or
/// `std::unexpected(on_failure())` when it ran out of memory.
template <typename Body, typename OnFailure>
[[nodiscard]] auto guard_allocation(Body&& body, OnFailure&& on_failure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(on_failure());
  } catch (const std::length_error&) {
    return std::unexpected(on_failure());
  }
}

}  // namespace ferrule::ferroschema::detail

#endif  // FERRULE_FERROSCHEMA_SRC_ALLOC_GUARD_H

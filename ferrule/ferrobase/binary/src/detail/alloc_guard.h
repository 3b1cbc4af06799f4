// alloc_guard.h - keeps allocation failures inside the decoders.
//
// The decoders of received frames return every failure as a value. Their
// allocations are bounded by the input, but under a memory limit an
// allocation can still fail; `guard_allocation` turns std::bad_alloc (and
// std::length_error, a request beyond what a vector can hold) into the
// caller's error value instead of letting the exception leave the decoder.
#ifndef FERRULE_FERROBASE_BINARY_SRC_DETAIL_ALLOC_GUARD_H
#define FERRULE_FERROBASE_BINARY_SRC_DETAIL_ALLOC_GUARD_H

#include <expected>
#include <new>
#include <stdexcept>

namespace ferrule::ferrobase::binary::detail {

/// Runs `body` (returning a std::expected) and returns its result, or
/// `std::unexpected(on_failure())` when it ran out of memory.
template <typename Body, typename OnFailure>
auto guard_allocation(Body&& body, OnFailure&& on_failure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(on_failure());
  } catch (const std::length_error&) {
    return std::unexpected(on_failure());
  }
}

}  // namespace ferrule::ferrobase::binary::detail

#endif  // FERRULE_FERROBASE_BINARY_SRC_DETAIL_ALLOC_GUARD_H
